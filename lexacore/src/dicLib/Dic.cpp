/*
 * Implements the exported C functions on top of the Lexa engine. A process-wide map holds one
 * SharedDic per canonical path; handles that open the same file share it, and the last one to
 * close it closes the engine. An export typically checks its handle, runs its body inside Guard
 * and turns the engine's return code into the C result through Result or SetErr. Texts and objects
 * given to the caller live in the handle, so later calls on that handle replace them.
 */
#include "Dic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Bocu1.h"
#include "commonLib/prgcommon.h"

using namespace lexa;

// The magic is the first member of all three record types, which lets Valid reject a pointer of
// another kind passed by mistake.
struct LXStringRec {
  static constexpr std::uint32_t kMagic = 0x4C585354;  // "LXST"
  std::uint32_t magic = kMagic;
  std::u16string text;
};

// Object layout inside the tagged field: type byte, 32-bit id, 16-bit title
// length in characters, the title (UTF-16LE), then the object's data.
struct LXObjectRec {
  static constexpr std::uint32_t kMagic = 0x4C584F42;  // "LXOB"
  std::uint32_t magic = kMagic;
  // Set on the objects FillData creates. The setters refuse such an object and LXDeleteObject
  // ignores it, because outObjs frees it.
  bool ownedByHandle = false;
  bool compressed = false;  // read from a file that stores it compressed
  int type = 0;
  std::uint32_t id = 0;
  std::u16string title;
  std::string data;
  std::string raw;  // the stored field as read, for objects this build cannot unpack
};

// State of one caller's handle. Access mode and incremental search text belong to the handle,
// while the engine behind dic may be shared with other handles.
struct LXHandleRec {
  static constexpr std::uint32_t kMagic = 0x4C584844;  // "LXHD"
  std::uint32_t magic = kMagic;
  // Null while no dictionary is open.
  std::shared_ptr<SharedDic> dic;
  // Access this handle asked for; it can be stricter than the mode the shared dictionary was
  // opened in.
  bool readOnly = false;
  // What LXGetErrorCode returns while dic is null; with a dictionary open, the engine's own last
  // error is returned instead.
  int err = 0;
  bool inc = false;
  std::u16string incText;
  // This and japa back the text pointers in LXWordData, so changing either one can invalidate what
  // the caller was given.
  std::u16string word;
  Japa japa;
  std::vector<std::unique_ptr<LXObjectRec>> outObjs;
  int codePage[4] = {};
  std::uint8_t header[kHeaderSize] = {};
  std::u16string fileName;
};

namespace {

// Guards the map and the openCount of its entries; held while a dictionary is opened, closed or
// flushed on close.
std::mutex g_mapMutex;
// Allocated once and never destroyed, so it can still be used while static objects are being torn
// down at exit.
std::map<std::string, std::shared_ptr<SharedDic>>& Map() {
  static auto* m = new std::map<std::string, std::shared_ptr<SharedDic>>();
  return *m;
}

constexpr int kObjBinary = 1, kObjFileLink = 2;

bool Valid(LXHandle h) { return h && h->magic == LXHandleRec::kMagic; }
bool Valid(LXObject o) { return o && o->magic == LXObjectRec::kMagic; }
bool Valid(LXString s) { return s && s->magic == LXStringRec::kMagic; }

// Turns a null text into an empty one, so the code behind it needs no null checks.
std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Runs an export body; no exception leaves the library.
template <class R, class F>
R Guard(LXHandle h, R fail, F&& fn) noexcept {
  try {
    return fn();
  } catch (const LexaError& e) {
    // The test also covers the null handle passed by exports that work without one; the error is
    // then dropped and the fail value alone reports it.
    if (Valid(h)) h->err = e.code;
  } catch (const std::bad_alloc&) {
    if (Valid(h)) h->err = kErrMemory;
  } catch (...) {
    if (Valid(h)) h->err = kErrSystem;
  }
  return fail;
}

// Sets the error where LXGetErrorCode will read it.
int SetErr(LXHandle h, int code) {
  // Written to both places: LXGetErrorCode asks the engine while a dictionary is open and the
  // handle otherwise. Handles sharing the dictionary therefore see this code too.
  if (h->dic) h->dic->lexa.SetError(code);
  h->err = code;
  return code;
}

// Maps an engine code to the C convention: 0 becomes 1, and any other code is recorded and becomes
// 0.
int Result(LXHandle h, int rc) {
  if (rc) {
    SetErr(h, rc);
    return 0;
  }
  return 1;
}

// False for a null or empty path and for one that does not convert completely, so a damaged name
// never reaches the file system.
bool PathToUtf8(const char16_t* path, std::string& out) {
  if (!path || !*path) return false;
  TConvResult r;
  out = WideToUtf8(path, &r);
  return r == TConvResult::Complete && !out.empty();
}

// "/a/b" gives "/a", "/a" gives "/" and a bare name gives ".".
std::string Dirname(const std::string& p) {
  const auto i = p.rfind('/');
  if (i == std::string::npos) return ".";
  return i == 0 ? "/" : p.substr(0, i);
}

std::string EncodeObject(const LXObjectRec& o) {
  // A field that was not unpacked goes back byte for byte, so rewriting an entry does not harm
  // objects this build cannot read.
  if (!o.raw.empty()) return o.raw;
  std::string s;
  s.push_back(static_cast<char>(o.type));
  std::uint8_t b[4];
  Put32(b, o.id);
  s.append(reinterpret_cast<char*>(b), 4);
  // The count and the loop below share the limit 0xFFFF, so the stored length matches the
  // characters written. Type 1, a two-character title and 3 data bytes make 1 + 4 + 2 + 4 + 3 = 14
  // bytes.
  Put16(b, static_cast<std::uint32_t>(std::min<std::size_t>(o.title.size(), 0xFFFF)));
  s.append(reinterpret_cast<char*>(b), 2);
  for (std::size_t i = 0; i < o.title.size() && i < 0xFFFF; ++i) {
    Put16(b, o.title[i]);
    s.append(reinterpret_cast<char*>(b), 2);
  }
  s += o.data;
  return s;
}

void DecodeObject(const JObject& j, LXObjectRec& o) {
  o.raw.clear();
  const auto* p = reinterpret_cast<const std::uint8_t*>(j.data.data());
  const std::size_t n = j.data.size();
  o.compressed = j.tag == kTagObjectZ;
  // A compressed object puts its header length before the type byte.
  const std::size_t typeAt = o.compressed ? 1 : 0;
  o.type = n > typeAt ? p[typeAt] : 0;
  // Type, id and title length take 7 bytes; a shorter field cannot be split up.
  if (o.compressed || n < 7) {
    o.raw = j.data;  // kept as stored; this build does not unpack it
    return;
  }
  o.id = Get32(p + 1);
  const std::size_t tl = Get16(p + 5);
  // The title must end inside the field. With n = 10 and a title length of 2 it would need 7 + 4 =
  // 11 bytes, so the field is kept raw.
  if (7 + 2 * tl > n) {
    o.raw = j.data;
    return;
  }
  o.title.clear();
  for (std::size_t i = 0; i < tl; ++i) o.title.push_back(static_cast<char16_t>(Get16(p + 7 + 2 * i)));
  o.data.assign(j.data, 7 + 2 * tl, std::string::npos);
}

// Points the caller's structure at the handle's own storage. The caller must have loaded h->word
// and h->japa first; a null d is allowed and leaves the earlier objects alive.
void FillData(LXHandle h, LXWordData* d) {
  if (!d) return;
  d->word = h->word.c_str();
  d->translation = h->japa.trans.c_str();
  d->example = h->japa.example.c_str();
  d->pronunciation = h->japa.pron.c_str();
  std::memset(d->reserved, 0, sizeof d->reserved);
  // Bit 7 and the kAttrExtended bit are masked out of the value the caller sees.
  d->attr = h->japa.attr & static_cast<std::uint8_t>(~kAttrExtended & 0x7F);
  // Frees the objects returned by the previous call; pointers the caller kept to them are dead
  // from here on.
  h->outObjs.clear();
  const std::size_t n = std::min<std::size_t>(h->japa.objects.size(), LX_MAX_OBJECTS);
  for (std::size_t i = 0; i < n; ++i) {
    auto o = std::make_unique<LXObjectRec>();
    o->ownedByHandle = true;
    DecodeObject(h->japa.objects[i], *o);
    h->outObjs.push_back(std::move(o));
  }
  d->objnum = static_cast<std::uint32_t>(n);
  // Unused slots are set to null, so nothing from an earlier use of the structure remains. Objects
  // past the sixteenth are not returned.
  for (std::size_t i = 0; i < LX_MAX_OBJECTS; ++i) d->obj[i] = i < n ? h->outObjs[i].get() : nullptr;
}

// Builds a record body from caller data; 0 or an error code.
int BuildJapa(const LXWordData* d, Japa& j) {
  // Texts and objects are copied into j, so a structure filled by an earlier LXFind on the same
  // handle can be passed back, and the caller may delete its own objects after the call.
  j.Clear();
  j.trans.assign(View(d->translation));
  j.example.assign(View(d->example));
  j.pron.assign(View(d->pronunciation));
  // Keeps the level in bits 0-3 and the marks in bits 5 and 6: 0xFF becomes 0x6F and 0x92 becomes
  // 0x02.
  j.attr = static_cast<std::uint8_t>(d->attr & 0x6F);
  // Checked before the loop, since a larger count would read past the end of obj.
  if (d->objnum > LX_MAX_OBJECTS) return kErrTooLarge;
  for (std::uint32_t i = 0; i < d->objnum; ++i) {
    if (!Valid(d->obj[i])) return kErrTooLarge;
    // The tag follows the compressed flag, so a field stored compressed is written back under the
    // tag it was read with.
    j.objects.push_back(JObject{d->obj[i]->compressed ? kTagObjectZ : kTagObject, EncodeObject(*d->obj[i])});
  }
  return 0;
}

Lexa* DicOf(LXHandle h) { return h->dic ? &h->dic->lexa : nullptr; }

// Writing through a handle that asked for read-only access is refused even
// when the dictionary it shares was opened for writing elsewhere.
Lexa* Writable(LXHandle h) {
  Lexa* d = DicOf(h);
  if (!d) {
    h->err = kErrNotOpen;
    return nullptr;
  }
  if (h->readOnly) {
    SetErr(h, kErrReadOnly);
    return nullptr;
  }
  return d;
}

void CloseHandleDic(LXHandle h, int* rcOut) {
  if (!h->dic) return;
  // The handle is detached before the engine is called, so it ends up without a dictionary even
  // when closing fails. The local pointer also keeps the object alive past its removal from the
  // map; it is released after the lock.
  std::shared_ptr<SharedDic> d = std::move(h->dic);
  h->dic.reset();
  std::lock_guard lk(g_mapMutex);
  int rc;
  if (--d->openCount <= 0) {
    rc = d->lexa.Close();
    auto it = Map().find(d->key);
    // The entry is compared first because OpenImpl may have replaced it with a newer dictionary
    // for the same path.
    if (it != Map().end() && it->second == d) Map().erase(it);
  } else {
    // Others still use the dictionary, so it is flushed instead; a write error then reaches the
    // handle that is closing.
    rc = d->lexa.Flush();
  }
  if (rcOut) *rcOut = rc;
}

// Shared body of the open and create exports. The current dictionary is closed first, so a failed
// open leaves the handle with none and the reason in h->err. dictId may be null, and is used by a
// fresh open but not when an open dictionary is joined.
int OpenImpl(LXHandle h, const char16_t* path, bool ro, const std::uint8_t* dictId, bool create) {
  int rc0 = 0;
  CloseHandleDic(h, &rc0);
  h->err = 0;
  h->inc = false;
  std::string p;
  if (!PathToUtf8(path, p)) {
    h->err = kErrBadName;
    return 0;
  }
  // Different spellings of one path must give one key, or the same file would be opened twice in
  // the process.
  const std::string key = CanonicalPath(p);
  // Another process may hold the file for a moment: retry a sharing
  // violation 30 more times, 100 ms apart. The map lock is held for each
  // attempt only, so other opens and closes in the process go on meanwhile,
  // and a dictionary another thread opened in between is shared.
  for (int attempt = 0;; ++attempt) {
    {
      std::lock_guard lk(g_mapMutex);
      auto it = Map().find(key);
      if (it != Map().end() && it->second->lexa.IsOpen()) {
        // Creating over a file that is open in this process is refused, as other handles are
        // working on it.
        if (create) {
          h->err = kErrCannotOpen;
          return 0;
        }
        // A dictionary opened read-only is not upgraded for a later writer. The reverse works: a
        // read-only handle may join a writable dictionary.
        if (it->second->readOnly && !ro) {
          h->err = kErrOpenReadOnly;
          return 0;
        }
        ++it->second->openCount;
        h->dic = it->second;
        h->readOnly = ro;
        return 1;
      }
      // A fresh object for each attempt, so a failed open leaves no state for the next one; it
      // enters the map on success.
      auto d = std::make_shared<SharedDic>();
      const int rc = create ? d->lexa.Create(p, u"", DefaultLangProc()->id) : d->lexa.Open(p, ro, dictId);
      if (rc == 0) {
        d->openCount = 1;
        d->readOnly = ro;
        d->key = key;
        // Overwrites an entry whose engine is no longer open.
        Map()[key] = d;
        h->dic = d;
        h->readOnly = ro;
        return 1;
      }
      // Errors other than a sharing violation end the loop at once. Attempt 30 is the 31st try, so
      // at most 3 seconds are spent sleeping.
      if (rc != kErrSharing || attempt >= 30) {
        h->err = rc;
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ParseDictId(const char16_t* s, std::uint8_t out[8]) {
  // Exactly 16 digits in either case; "0123456789ABCDEF" gives the bytes 0x01, 0x23 up to 0xEF. On
  // failure out may be partly written, so the caller must not use it then.
  std::u16string_view v = View(s);
  if (v.size() != 16) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    int b = 0;
    for (int k = 0; k < 2; ++k) {
      const char16_t c = v[2 * i + k];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      b = b * 16 + d;
    }
    out[i] = static_cast<std::uint8_t>(b);
  }
  return true;
}

// Reads and checks the header straight from the file, without the map or an engine, so no handle
// is needed. False also when the language processor named in the header is not known here.
bool ReadHeaderFile(const char16_t* path, DicHeader& h) {
  std::string p;
  if (!PathToUtf8(path, p)) return false;
  // Non-blocking, so that a FIFO or device does not hold the caller; only a
  // regular file can be a dictionary.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const ssize_t n = ::pread(fd, h.b, kHeaderSize, 0);
  ::close(fd);
  // A file shorter than a full header fails on the byte count before its content is looked at.
  return n == static_cast<ssize_t>(kHeaderSize) && h.Check(true) == 0 &&
         FindLangProc(h.u32(DicHeader::kLangProc)) != nullptr;
}

// Converts an item name and leaves through Fail when it cannot, so calls to it belong inside a
// Guard body.
std::string ExtName(const char16_t* name) {
  if (!name || !*name) Fail(kErrBadName);
  TConvResult r;
  std::string s = WideToAnsi(name, &r);
  if (r != TConvResult::Complete || s.empty()) Fail(kErrBadName);
  return s;
}

int CopyOut(const std::string& src, void* buf, int size) {
  // Without a buffer the full length is returned, so the caller can size one. Otherwise the result
  // is the number of bytes copied: 10 bytes into a buffer of 4 give 4.
  if (!buf || size < 0) return static_cast<int>(std::min<std::size_t>(src.size(), INT_MAX));
  const std::size_t n = std::min<std::size_t>(src.size(), static_cast<std::size_t>(size));
  std::memcpy(buf, src.data(), n);
  return static_cast<int>(n);
}

int CopyOutText(const std::u16string& src, char16_t* buf, int size) {
  if (!buf || size <= 0) return static_cast<int>(src.size());
  // size counts characters including the terminator: a text of 10 with size 4 copies 3, adds the
  // NUL and returns 3. The length returned for a null buffer leaves the terminator out, so the
  // caller allocates one more.
  const std::size_t n = std::min<std::size_t>(src.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buf, src.data(), n * sizeof(char16_t));
  buf[n] = 0;
  return static_cast<int>(n);
}

}  // namespace

std::string lexa::CanonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  // realpath fails for a file that does not exist yet, as when creating one. Its directory is
  // resolved instead and the name appended; if that fails too, the path is used as given.
  const std::string dir = Dirname(path);
  const auto i = path.rfind('/');
  const std::string base = i == std::string::npos ? path : path.substr(i + 1);
  if (::realpath(dir.c_str(), buf)) return std::string(buf) + "/" + base;
  return path;
}

extern "C" {

// ---- library and handle ---------------------------------------------------------

LX_API int LXGetVersion(void) { return 0x1000; }

LX_API int LXIsLexa(const char16_t* path) {
  return Guard(nullptr, 0, [&] {
    DicHeader h;
    return ReadHeaderFile(path, h) ? 1 : 0;
  });
}

LX_API LXHandle LXCreateHandle(void) {
  try {
    return new LXHandleRec();
  } catch (...) {
    return nullptr;
  }
}

LX_API void LXDeleteHandle(LXHandle h) {
  if (!Valid(h)) return;
  try {
    // A failure while closing has nowhere to go here; a caller who wants to know whether the last
    // writes succeeded calls LXClose first.
    CloseHandleDic(h, nullptr);
  } catch (...) {
  }
  h->magic = 0;
  delete h;
}

LX_API int LXSetCodePage(LXHandle h, int a, int b, int c, int d) {
  if (!Valid(h)) return 0;
  h->codePage[0] = a;
  h->codePage[1] = b;
  h->codePage[2] = c;
  h->codePage[3] = d;
  return 1;
}

LX_API int LXGetErrorCode(LXHandle h) {
  if (!Valid(h)) return kErrNotOpen;
  // The engine's error comes first while a dictionary is open, which is why SetErr writes there as
  // well.
  return h->dic ? h->dic->lexa.LastError() : h->err;
}

LX_API const char16_t* LXGetErrorMessage(int code) {
  // The library carries no message texts of its own.
  return code == 0 ? u"" : nullptr;
}

// ---- open and header -------------------------------------------------------------------

LX_API int LXOpen(LXHandle h, const char16_t* path, int read_only) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] { return OpenImpl(h, path, read_only != 0, nullptr, false); });
}

LX_API int LXOpenEx(LXHandle h, const char16_t* path, const LXOpenOptions* o) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    // No options means a plain open for writing.
    if (!o) return OpenImpl(h, path, false, nullptr, false);
    if (o->flags & (LXOPEN_NETLOCAL | LXOPEN_NETOPT)) {
      // Closes first, as OpenImpl does. Otherwise the old dictionary would stay attached and
      // LXGetErrorCode would return its error instead of this one.
      CloseHandleDic(h, nullptr);
      h->err = LXERR_NET;  // network shared dictionaries are not part of this build
      return 0;
    }
    std::uint8_t id[8];
    // Stays null when dict_id is null or empty, and the header's identifier is then left as it is.
    const std::uint8_t* idp = nullptr;
    if (o->dict_id && *o->dict_id) {
      if (!ParseDictId(o->dict_id, id)) {
        CloseHandleDic(h, nullptr);
        h->err = kErrBadName;
        return 0;
      }
      idp = id;
    }
    return OpenImpl(h, path, (o->flags & LXOPEN_READONLY) != 0, idp, false);
  });
}

LX_API int LXCreate(LXHandle h, const char16_t* path, const void* /*options*/) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] { return OpenImpl(h, path, false, nullptr, true); });
}

LX_API int LXClose(LXHandle h) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    // Closing a handle with nothing open returns 0 and leaves the stored error unchanged.
    if (!h->dic) return 0;
    int rc = 0;
    CloseHandleDic(h, &rc);
    // The dictionary is detached by now, so the handle is the place where LXGetErrorCode finds
    // this result.
    h->err = rc;
    return rc ? 0 : 1;
  });
}

LX_API int LXSetFastMode(LXHandle h, int on) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = DicOf(h);
    if (!d) return (h->err = kErrNotOpen), 0;
    // This asks the dictionary, not the handle. On a read-only dictionary the call succeeds
    // without doing anything; otherwise the mode changes for all handles that share it.
    if (d->IsReadOnly()) return 1;
    return Result(h, d->SetFastMode(on != 0));
  });
}

LX_API const uint8_t* LXGetHeader(LXHandle h) {
  if (!Valid(h)) return nullptr;
  return Guard(h, static_cast<const uint8_t*>(nullptr), [&]() -> const uint8_t* {
    Lexa* d = DicOf(h);
    if (!d) return nullptr;
    // The image is copied into the handle, so the pointer stays usable but shows the header as it
    // was at this call.
    d->HeaderImage(h->header);
    return h->header;
  });
}

LX_API const char16_t* LXGetFileName(LXHandle h) {
  if (!Valid(h)) return nullptr;
  return Guard(h, static_cast<const char16_t*>(nullptr), [&]() -> const char16_t* {
    Lexa* d = DicOf(h);
    if (!d) return nullptr;
    h->fileName = Utf8ToWide(d->Path());
    return h->fileName.c_str();
  });
}

LX_API int LXGetHeaderInfo(const char16_t* path, LXHeaderInfo* info) {
  return Guard(nullptr, 0, [&] {
    // Refuses a caller whose structure is smaller than this one, since the fields below would be
    // written past its end.
    if (!info || info->size < sizeof(LXHeaderInfo)) return 0;
    DicHeader h;
    if (!ReadHeaderFile(path, h)) return 0;
    info->version = h.u16(DicHeader::kVer);
    info->block_size = h.u16(DicHeader::kBlockSz);
    info->word_count = h.u32(DicHeader::kWordCount);
    info->index_count = h.u32(DicHeader::kIndexCount);
    info->index_blocks = h.u16(DicHeader::kIndexBlocks);
    info->data_blocks = h.u32(DicHeader::kDataBlocks);
    info->ext_header_size = h.u32(DicHeader::kExtSize);
    info->update_count = h.u32(DicHeader::kUpdateCount);
    info->lang_proc_id = h.u32(DicHeader::kLangProc);
    info->dict_type = h.b[DicHeader::kDictType];
    std::memcpy(info->dict_id, h.b + DicHeader::kDictId, 8);
    const std::uint8_t* t = h.b + DicHeader::kTitle;
    // A title that fills all 40 bytes has no terminator, so the scan stops at 40. The decoded text
    // is then cut to 39 characters plus NUL.
    std::size_t tl = 0;
    while (tl < 40 && t[tl]) ++tl;
    std::u16string title = Bocu1Decode(std::string_view(reinterpret_cast<const char*>(t), tl));
    CopyOutText(title, info->title, 40);
    return 1;
  });
}

LX_API int LXGetDicVersion(LXHandle h) {
  if (!Valid(h) || !h->dic) return 0;
  return Guard(h, 0, [&] { return static_cast<int>(h->dic->lexa.Version()); });
}

// ---- extended header -------------------------------------------------------------------

LX_API int LXGetExtHeaderInt(LXHandle h, const char16_t* name, int def) {
  if (!Valid(h) || !h->dic) return def;
  return Guard(h, def, [&] {
    std::string v;
    bool found;
    if (h->dic->lexa.GetExtItem(ExtName(name), &v, &found) || !found) return def;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // The whole value must be a number that fits an int: "42" gives 42, while "", "42x" and
    // 3000000000 give the default.
    if (end == v.c_str() || *end || n < INT_MIN || n > INT_MAX) return def;
    return static_cast<int>(n);
  });
}

LX_API int LXSetExtHeaderInt(LXHandle h, const char16_t* name, int value) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    // Stored as decimal text, the form LXGetExtHeaderInt parses.
    return Result(h, d->SetExtItem(ExtName(name), std::to_string(value)));
  });
}

LX_API int LXGetExtHeaderStr(LXHandle h, const char16_t* name, LXString out) {
  if (!Valid(h) || !h->dic || !Valid(out)) return 0;
  return Guard(h, 0, [&] {
    std::string v;
    bool found;
    // When the item is missing or the read fails, out keeps its former text.
    if (h->dic->lexa.GetExtItem(ExtName(name), &v, &found) || !found) return 0;
    out->text = Bocu1Decode(v);
    return 1;
  });
}

LX_API int LXSetExtHeaderStr(LXHandle h, const char16_t* name, const char16_t* value) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    return Result(h, d->SetExtItem(ExtName(name), EncodeText(d->Lang(), View(value))));
  });
}

LX_API int LXDeleteExtHeader(LXHandle h, const char16_t* name) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    bool found;
    const int rc = d->DeleteExtItem(ExtName(name), &found);
    // A missing item returns 0 without an error being recorded here; the exports below that use
    // found do the same.
    return rc ? Result(h, rc) : (found ? 1 : 0);
  });
}

// ---- counts --------------------------------------------------------------------------------

LX_API int LXGetWordNum(LXHandle h) {
  // -1 tells "nothing open" apart from an empty dictionary, which gives 0.
  if (!Valid(h) || !h->dic) return -1;
  return static_cast<int>(h->dic->lexa.WordCount());
}
LX_API int LXGetNumWord(LXHandle h) { return LXGetWordNum(h); }
LX_API int LXGetIndexNum(LXHandle h) { return LXGetWordNum(h); }

// ---- entries -------------------------------------------------------------------------------

LX_API int LXFind(LXHandle h, const char16_t* word, LXWordData* data) {
  if (!Valid(h) || !h->dic || !word) return 0;
  return Guard(h, 0, [&] {
    bool found;
    // With no data wanted, null outputs make this a plain existence test, and h->word and h->japa
    // keep what an earlier call returned.
    const int rc = h->dic->lexa.Find(word, data ? &h->japa : nullptr, &found, data ? &h->word : nullptr);
    if (rc) return Result(h, rc);
    if (!found) return 0;
    FillData(h, data);
    return 1;
  });
}

LX_API int LXQueryRecord(LXHandle h, const char16_t* word, LXWordData* data) { return LXFind(h, word, data); }

LX_API int LXRecord(LXHandle h, const LXWordData* data) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    // The comma expression records the error and still returns 0.
    if (!data || !data->word || !*data->word) return SetErr(h, kErrBadWord), 0;
    Japa j;
    if (int e = BuildJapa(data, j)) return SetErr(h, e), 0;
    return Result(h, d->Record(data->word, j));
  });
}

LX_API int LXUpdate(LXHandle h, const LXWordData* data) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    if (!data || !data->word || !*data->word) return SetErr(h, kErrBadWord), 0;
    Japa j;
    if (int e = BuildJapa(data, j)) return SetErr(h, e), 0;
    bool found;
    // An absent word gives 0 through found rather than through an error code.
    const int rc = d->Update(data->word, j, &found);
    return rc ? Result(h, rc) : (found ? 1 : 0);
  });
}

LX_API int LXErase(LXHandle h, const char16_t* word) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    return Result(h, d->Erase(View(word)));
  });
}

LX_API int LXRename(LXHandle h, const char16_t* from, const char16_t* to) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    bool found;
    const int rc = d->Rename(View(from), View(to), &found);
    return rc ? Result(h, rc) : (found ? 1 : 0);
  });
}

// Common body of LXChangeJapa and LXChangeExp, which differ in the field they name. A null text is
// passed on as an empty one.
static int ChangeText(LXHandle h, const char16_t* word, Lexa::Field f, const char16_t* text) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    bool found;
    const int rc = d->ChangeText(View(word), f, View(text), &found);
    return rc ? Result(h, rc) : (found ? 1 : 0);
  });
}

LX_API int LXChangeJapa(LXHandle h, const char16_t* word, const char16_t* t) {
  return ChangeText(h, word, Lexa::Field::Translation, t);
}
LX_API int LXChangeExp(LXHandle h, const char16_t* word, const char16_t* t) {
  return ChangeText(h, word, Lexa::Field::Example, t);
}

// ---- attributes ----------------------------------------------------------------------------

LX_API int LXChangeAttr(LXHandle h, const char16_t* word, int value, int mask) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    bool found;
    // Value and mask are cut to 8 bits, the size of the stored attribute.
    const int rc = d->ChangeAttr(View(word), static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(mask), &found);
    return rc ? Result(h, rc) : (found ? 1 : 0);
  });
}
// Mask 255 covers the whole attribute byte, while 15 in LXChangeLevel covers the level bits 0-3.
LX_API int LXSetAttr(LXHandle h, const char16_t* word, int value) { return LXChangeAttr(h, word, value, 255); }
LX_API int LXChangeLevel(LXHandle h, const char16_t* word, int level) { return LXChangeAttr(h, word, level, 15); }

LX_API int LXAddLevel(LXHandle h, const char16_t* word, int delta, int lo, int hi) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    bool found;
    const int rc = d->AddLevel(View(word), delta, lo, hi, &found);
    return rc ? Result(h, rc) : (found ? 1 : 0);
  });
}

// ---- cursor --------------------------------------------------------------------------------

LX_API int LXInitSearch(LXHandle h, const char16_t* text, int flags) {
  if (!Valid(h) || !h->dic) return 0;
  return Guard(h, 0, [&] {
    // Ends incremental mode, or Step would go on cutting the new search off at the old text. The
    // search itself runs in the shared engine, so handles on one dictionary move the same cursor.
    h->inc = false;
    return Result(h, h->dic->lexa.InitSearch(static_cast<std::uint32_t>(flags), View(text)));
  });
}

LX_API int LXSetAllSearch(LXHandle h, int, int flags) { return LXInitSearch(h, nullptr, flags); }

LX_API int LXInitIncSearch(LXHandle h, const char16_t* text) {
  if (!Valid(h) || !h->dic) return 0;
  return Guard(h, 0, [&] {
    const int rc = h->dic->lexa.InitSearch(0x1001, View(text));
    if (rc) return Result(h, rc);
    // Set after the engine has accepted the search, so a failed call leaves the handle's earlier
    // mode and text in place.
    h->inc = true;
    h->incText.assign(View(text));
    return 1;
  });
}

LX_API int LXJumpAS(LXHandle h, const char16_t* word, int backward, int inclusive) {
  if (!Valid(h) || !h->dic) return -1;
  return Guard(h, -1, [&] {
    // The engine's error is copied into the handle as well, and the result is 0 or -1 instead of
    // the usual 1 or 0.
    return h->dic->lexa.Jump(View(word), backward != 0, inclusive != 0) ? (SetErr(h, h->dic->lexa.LastError()), -1) : 0;
  });
}

static int Step(LXHandle h, LXWordData* data, bool forward) {
  if (!Valid(h)) return -1;
  if (!h->dic) return (h->err = kErrNotOpen), -1;
  return Guard(h, -1, [&] {
    const int r = forward ? h->dic->lexa.Next(h->word, h->japa) : h->dic->lexa.Prev(h->word, h->japa);
    if (r == 1 && forward && h->inc) {
      const std::u16string_view w(h->word);
      // Cuts the word to the length of the search text and compares. For "car", "cart" gives "car"
      // and is returned, while "cat" is greater and ends the search with -2. This relies on words
      // arriving in ascending order, so it applies to forward steps alone.
      if (w.substr(0, h->incText.size()) > std::u16string_view(h->incText)) return -2;
    }
    // The results 0, -1 and -2 leave the caller's structure untouched.
    if (r == 1) FillData(h, data);
    return r;
  });
}

LX_API int LXGetNextSearch(LXHandle h, LXWordData* data) { return Step(h, data, true); }
LX_API int LXGetPrevSearch(LXHandle h, LXWordData* data) { return Step(h, data, false); }

LX_API int LXBSearch(LXHandle h, const char16_t* word, LXWordData* data) {
  if (!Valid(h) || !h->dic) return 0;
  return Guard(h, 0, [&] {
    bool found;
    // Writes into the handle even when data is null, so texts returned earlier are replaced in any
    // case.
    const int rc = h->dic->lexa.BSearch(View(word), h->word, h->japa, &found);
    if (rc) return Result(h, rc);
    if (!found) return 0;
    FillData(h, data);
    return 1;
  });
}

LX_API int LXInitScan(LXHandle h) {
  if (!Valid(h) || !h->dic) return 0;
  return Guard(h, 0, [&] { return Result(h, h->dic->lexa.InitScan()); });
}

LX_API int LXDirectJump(LXHandle h, int n) {
  if (!Valid(h) || !h->dic) return 0;
  return Guard(h, 0, [&] {
    bool ok;
    const int rc = h->dic->lexa.DirectJump(n, &ok);
    // A position the engine does not accept gives 0 through ok, without an error being recorded
    // here.
    return rc ? Result(h, rc) : (ok ? 1 : 0);
  });
}

LX_API int LXGetPercent(LXHandle h) {
  if (!Valid(h) || !h->dic) return 0;
  return Guard(h, 0, [&] { return h->dic->lexa.Percent(); });
}

// ---- objects -------------------------------------------------------------------------------

LX_API LXObject LXCreateObject(LXHandle h, int type) {
  if (!Valid(h)) return nullptr;
  return Guard(h, static_cast<LXObject>(nullptr), [&]() -> LXObject {
    // Needs write access because the new object takes its id from the dictionary.
    Lexa* d = Writable(h);
    if (!d) return nullptr;
    // The type is stored in one byte: 256 would be written as 0.
    if (type <= 0 || type > 255) return SetErr(h, kErrBadName), nullptr;
    std::uint32_t id = 0;
    if (const int rc = d->TakeObjectId(&id)) return SetErr(h, rc), nullptr;
    // The caller owns this object and frees it with LXDeleteObject; the handle keeps no reference
    // to it.
    auto* o = new LXObjectRec();
    o->type = type;
    o->id = id;
    return o;
  });
}

LX_API void LXDeleteObject(LXObject obj) {
  if (!Valid(obj) || obj->ownedByHandle) return;
  obj->magic = 0;
  delete obj;
}

LX_API int LXGetObjectType(LXObject obj) { return Valid(obj) ? obj->type : 0; }
LX_API int LXGetObjectId(LXObject obj) { return Valid(obj) ? static_cast<int>(obj->id) : 0; }

LX_API int LXGetLengthBinary(LXObject obj) {
  // raw is filled when the field was not unpacked; data is empty then, and -1 keeps that apart
  // from an object of length 0.
  if (!Valid(obj) || !obj->raw.empty()) return -1;
  return static_cast<int>(std::min<std::size_t>(obj->data.size(), INT_MAX));
}

LX_API int LXGetDataBinary(LXObject obj, void* buf, int size) {
  if (!Valid(obj) || !obj->raw.empty()) return -1;  // compressed objects are not unpacked by this build
  return Guard(nullptr, -1, [&] { return CopyOut(obj->data, buf, size); });
}

LX_API int LXSetDataBinary(LXObject obj, const void* data, int size) {
  // A null pointer is accepted together with size 0, which empties the object.
  if (!Valid(obj) || obj->ownedByHandle || size < 0 || (size > 0 && !data)) return 0;
  return Guard(nullptr, 0, [&] {
    obj->data.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
    // EncodeObject prefers raw, so the new data would never be written if raw were kept.
    obj->raw.clear();
    return 1;
  });
}

LX_API int LXGetObjTitle(LXObject obj, char16_t* buf, int size) {
  if (!Valid(obj)) return -1;
  return CopyOutText(obj->title, buf, size);
}

LX_API int LXSetObjTitle(LXObject obj, const char16_t* title) {
  if (!Valid(obj) || obj->ownedByHandle) return 0;
  return Guard(nullptr, 0, [&] {
    // The stored title length has 16 bits, so longer titles are cut here.
    obj->title.assign(View(title).substr(0, 0xFFFF));
    return 1;
  });
}

LX_API int LXGetDataFileLink(LXObject obj, char16_t* buf, int size) {
  if (!Valid(obj) || obj->type != kObjFileLink || !obj->raw.empty()) return -1;
  return Guard(nullptr, -1, [&] {
    std::u16string s;
    // The path is stored as two bytes per character, low byte first. Stopping at i + 1 skips an
    // odd last byte: 5 bytes give 2 characters.
    for (std::size_t i = 0; i + 1 < obj->data.size(); i += 2)
      s.push_back(static_cast<char16_t>(Get16(reinterpret_cast<const std::uint8_t*>(obj->data.data()) + i)));
    return CopyOutText(s, buf, size);
  });
}

LX_API int LXSetDataFileLink(LXObject obj, const char16_t* path) {
  if (!Valid(obj) || obj->ownedByHandle || obj->type != kObjFileLink) return 0;
  return Guard(nullptr, 0, [&] {
    obj->data.clear();
    for (char16_t c : View(path)) {
      // Writes the order LXGetDataFileLink reads: U+3042 becomes 0x42 0x30. No terminator is
      // stored, as the data length marks the end.
      obj->data.push_back(static_cast<char>(c & 0xFF));
      obj->data.push_back(static_cast<char>(c >> 8));
    }
    return 1;
  });
}

LX_API int LXGetFileLinkName(LXObject obj, char16_t* buf, int size) { return LXGetDataFileLink(obj, buf, size); }
LX_API int LXSetFileLinkName(LXObject obj, const char16_t* path) { return LXSetDataFileLink(obj, path); }

// Kinds this build does not have (OLE items, sound links, bitmaps): a clear
// failure, never a pretended success.
LX_API int LXGetExtraData(LXObject, void*, int) { return -1; }
LX_API int LXGetOleObjParam(LXObject, void*, int) { return -1; }
LX_API int LXGetOleObjData(LXObject, void*, int) { return -1; }
LX_API int LXSetOleObj(LXObject, const void*, int) { return 0; }
LX_API int LXSetDataPCMLINK(LXObject, const char16_t*) { return 0; }
LX_API int LXBitmapToDIB(LXObject, void*, int) { return 0; }

// ---- maintenance -----------------------------------------------------------------------

LX_API int LXDicCheck(LXHandle h, LXCheckReport* report) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = DicOf(h);
    if (!d) return (h->err = kErrNotOpen), 0;
    CheckResult r;
    // A nonzero rc means the check itself could not finish, and the report stays unfilled. Damage
    // it finds comes back in r.error after the report has been filled.
    if (const int rc = d->Check(r)) return Result(h, rc);
    // The report is optional; when it is null or too small the return value still gives the
    // verdict.
    if (report && report->size >= sizeof(LXCheckReport)) {
      report->words = r.words;
      report->index_entries = r.indexEntries;
      report->data_blocks = r.dataBlocks;
      report->used_blocks = r.usedBlocks;
      report->free_blocks = r.freeBlocks;
      report->lost_blocks = r.lostBlocks;
      report->error = r.error;
      // Longer messages are cut to 159 characters plus the terminator.
      std::snprintf(report->message, sizeof report->message, "%s", r.message.c_str());
    }
    if (r.error) return SetErr(h, r.error), 0;
    return 1;
  });
}

LX_API int LXOptimize(LXHandle h) {
  if (!Valid(h)) return 0;
  return Guard(h, 0, [&] {
    Lexa* d = Writable(h);
    if (!d) return 0;
    return Result(h, d->Optimize());
  });
}

LX_API int LXSetDivRatio(LXHandle h, int) { return Valid(h) ? 1 : 0; }

// ---- network shared dictionaries ---------------------------------------------------------------

LX_API int LXGetNetError(LXHandle h) { return Valid(h) ? 0 : -1; }
LX_API int LXSetNetError(LXHandle h, int) {
  // The code passed in is ignored: this always records LXERR_NET and returns 0, which lets the
  // network calls below use it as their whole body.
  if (Valid(h)) SetErr(h, LXERR_NET);
  return 0;
}
LX_API int LXNetControl(LXHandle h, int, void*) { return LXSetNetError(h, 0); }
LX_API int LXSetNetSyncHandler(LXHandle h, void*, void*) { return LXSetNetError(h, 0); }
LX_API int LXGetPendingList(LXHandle h, void*, int) { return LXSetNetError(h, 0); }

// ---- strings -----------------------------------------------------------------------------------

LX_API LXString LXCreateString(void) {
  try {
    return new LXStringRec();
  } catch (...) {
    return nullptr;
  }
}

LX_API void LXDeleteString(LXString s) {
  if (!Valid(s)) return;
  s->magic = 0;
  delete s;
}

LX_API int LXSetString(LXString s, const char16_t* text) {
  if (!Valid(s)) return 0;
  return Guard(nullptr, 0, [&] {
    s->text.assign(View(text));
    return 1;
  });
}

// The pointer refers to the record's own text, so it is good until LXSetString or
// LXGetExtHeaderStr changes that text or the record is deleted.
LX_API const char16_t* LXGetString(LXString s) { return Valid(s) ? s->text.c_str() : nullptr; }
// Counts UTF-16 units, so a character outside the basic plane counts as 2; an invalid record gives
// -1.
LX_API int LXGetStringLength(LXString s) { return Valid(s) ? static_cast<int>(s->text.size()) : -1; }

}  // extern "C"
