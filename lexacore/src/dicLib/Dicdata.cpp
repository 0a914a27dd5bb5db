/*
 * Turns the parts of a dictionary file into bytes and back, and does the file access underneath.
 * The header is a byte array sealed with a shortened MD5 digest; extended header, records and
 * record bodies each have a writer and a parser that must agree byte for byte. A body is
 * serialized first, then wrapped by AppendRecord; reading goes the other way, from ParseRecord to
 * ParseBody. The parsers report damage by their return value, while the body writer and the
 * transfer calls of FileBuf throw LexaError through Fail. Opening a file returns a code instead.
 */
#include "Dicdata.h"

#include <fcntl.h>
#include <md5.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Bocu1.h"
#include "commonLib/debuglog.h"

namespace lexa {

void Fail(int code, const char* where) {
  if (where) DebugLog("%s", where);
  throw LexaError{code};
}

// 0 maps to kErrNone, so a saved errno can be passed without a test. Values not listed become
// kErrSystem.
int ErrnoToCode(int err) noexcept {
  switch (err) {
    case 0: return kErrNone;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: case EISDIR: case ELOOP: case EEXIST: case ENXIO: case ENODEV: return kErrCannotOpen;
    case EMFILE: case ENFILE: return kErrTooManyFiles;
    case EACCES: case EPERM: case EROFS: return kErrAccess;
    case ENOMEM: return kErrMemory;
    case EWOULDBLOCK: case EBUSY: case ETXTBSY: return kErrSharing;
    case ENOSPC: case EDQUOT: case EFBIG: return kErrWrite;
    case EIO: return kErrRead;
    case ENAMETOOLONG: return kErrBadName;
    case EBADF: return kErrNotOpen;
    case ESPIPE: return kErrSeek;
    default: return kErrSystem;
  }
}

void DebugLog(const char* fmt, ...) {
  // Lines go to the debug messenger when one listens (looked for once).
  static const bool connected = ConnectDebugMessenger();
  if (!connected) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in it is not taken as a format again.
  // Text beyond 511 characters is cut.
  DebugPrint("%s", buf);
}

// 13 spaces, 15 '=', " Dictionary for LEXA ", 15 '=', 7 spaces, 0x81 0x40,
// 7 spaces: 80 bytes, then 20 zeros.
static_assert(13 + 15 + 21 + 15 + 7 + 2 + 7 == 80);
const std::uint8_t kHeaderText[100] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=',
    ' ', 'D', 'i', 'c', 't', 'i', 'o', 'n', 'a', 'r', 'y', ' ', 'f', 'o', 'r', ' ', 'L', 'E', 'X', 'A', ' ',
    '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x81, 0x40, ' ', ' ', ' ', ' ', ' ', ' ', ' ',
};

void DicHeader::InitNew(std::string_view encodedTitle, std::uint32_t langProc, const std::uint8_t dictId[8]) {
  std::memset(b, 0, sizeof b);
  std::memcpy(b + kText, kHeaderText, sizeof kHeaderText);
  // A longer title is cut at 39 bytes.
  std::memcpy(b + kTitle, encodedTitle.data(), std::min<std::size_t>(encodedTitle.size(), 39));
  set16(kVer, kVersion);
  set16(kBlockSz, kBlockSize);
  set16(kIndexBlocks, 0);
  set16(kHdrSize, kHeaderSize);
  set16(kLegacy154, 0xFFFF);
  b[kDictType] = kTypeBocu | kTypeCompressObj;
  b[kRes166] = 1;
  b[kOsMarkOff] = kOsMark;
  set32(kNextObj, 1);
  set32(kEmptyBlock, kNoBlock);
  std::memcpy(b + kDictId, dictId, 8);
  set32(kLangProc, langProc);
  // Sealing comes last because the digest must cover the fields set above.
  Seal();
}

namespace {
void digest(const std::uint8_t* b, std::uint8_t out[16]) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  // The digest covers the first 252 bytes of the header, and its callers use just 4 of the 16
  // result bytes.
  MD5Update(&ctx, b, 252);
  MD5Final(out, &ctx);
}
}  // namespace

// Must be called again after a change to the digested bytes, or DigestMatches fails.
void DicHeader::Seal() {
  // Raises the second counter to the first, so 5 and 3 become 5 and 5. This changes the header and
  // so has to precede the digest.
  if (u16(kLegacy158) < u16(kLegacy156)) set16(kLegacy158, u16(kLegacy156));
  std::uint8_t d[16];
  digest(b, d);
  std::memcpy(b + kDigest, d, 4);
}

bool DicHeader::DigestMatches() const {
  std::uint8_t d[16];
  digest(b, d);
  return std::memcmp(b + kDigest, d, 4) == 0;
}

// Tests whether the engine can work with the header and returns the first failure. The digest is
// not part of it; callers ask DigestMatches separately.
int DicHeader::Check(bool readOnly) const {
  if (u16(kHdrSize) != kHeaderSize) return kErrHeaderSize;
  // The high byte of the version decides, so 0x0600 to 0x06FF pass.
  if ((u16(kVer) >> 8) != 6) return kErrSeek;
  if (b[kRes164] != 0 || b[kOsMarkOff] != kOsMark) return kErrDictType;
  const std::uint8_t t = b[kDictType];
  // A read-only dictionary asked for writing is refused as access denied
  // first, so that the caller can tell it from an unknown format.
  if (!readOnly && (t & kTypeReadOnly)) return kErrAccess;
  // The compression bit may be set or clear; the other bits must equal kTypeBocu. For reading, the
  // kTypeForeign bits are accepted as well.
  const bool typeOk = (t & ~kTypeCompressObj) == kTypeBocu;
  if (!typeOk && !(readOnly && (t & kTypeForeign))) return kErrDictType;
  // Sizes the engine depends on: a block must hold a record header and the
  // free-block marker; areas must lie within the addressable file.
  const std::uint32_t bs = u16(kBlockSz);
  if (bs < 64) return kErrDictType;
  // The extended header is a whole number of header-sized units, at most 256 MiB.
  if (u32(kExtSize) % kHeaderSize != 0 || u32(kExtSize) > 0x10000000u) return kErrDamaged;
  if (u32(kDataBlocks) > kMaxDataBlocks) return kErrDamaged;
  return kErrNone;
}

// ---- language processors --------------------------------------------------

const std::vector<LangProc>& LangProcs() noexcept {
  // Built on the first call and constant afterwards, so pointers into it stay valid. The first
  // entry is the default, which makes the order matter.
  static const std::vector<LangProc> procs = {
      {0x00020000u, "Standard"},     {0x00100011u, "Czech"},        {0x80100010u, "Czech(Exp)"},
      {0x80200020u, "Russian"},      {0x00200021u, "Russian(Exp)"},
  };
  return procs;
}

const LangProc* FindLangProc(std::uint32_t id) noexcept {
  for (const auto& p : LangProcs())
    if (p.id == id) return &p;
  // An unregistered id gives null, which callers have to test.
  return nullptr;
}

const LangProc* DefaultLangProc() noexcept { return &LangProcs().front(); }

void EncodeText(const LangProc*, std::u16string_view text, std::string& out) {
  // Every registered processor maps each character to itself.
  Bocu1Encode(text, out);
}

std::string EncodeText(const LangProc* lp, std::u16string_view text) {
  std::string s;
  EncodeText(lp, text, s);
  return s;
}

// ---- record bodies --------------------------------------------------------

std::string SerializeBody(Japa& japa, const LangProc* lp, bool wide) {
  // Writes the body and sets or clears kAttrExtended in japa.attr to match, so the caller must
  // store the attribute after this call, not before.
  std::string out;
  EncodeText(lp, japa.trans, out);
  // A plain body is the encoded translation without a closing zero; its length follows from the
  // record around it.
  if (!japa.NeedsExtended()) {
    japa.attr = static_cast<std::uint8_t>(japa.attr & ~kAttrExtended);
    return out;
  }
  japa.attr = static_cast<std::uint8_t>(japa.attr | kAttrExtended);
  // In the extended form the translation needs this zero, because tagged fields follow and
  // ParseBody looks for it.
  out.push_back('\0');
  // Empty texts are left out and read back as empty. The limit applies to the encoded bytes,
  // without tag and closing zero.
  auto text = [&](std::uint8_t tag, const std::u16string& s, std::size_t limit) {
    if (s.empty()) return;
    std::string e = EncodeText(lp, s);
    if (e.size() > limit) Fail(kErrTooLarge);
    out.push_back(static_cast<char>(tag));
    out += e;
    out.push_back('\0');
  };
  text(kTagExample, japa.example, kMaxExampleBytes);
  text(kTagPron, japa.pron, kMaxPronBytes);
  for (const auto& o : japa.objects) {
    std::uint8_t len[4];
    // A narrow body has 2-byte lengths, so 65535 bytes still fit and 65536 do not. NeedsWideBlock
    // applies the same bound, so asking it first avoids this failure.
    if (!wide && o.data.size() > 0xFFFF) Fail(kErrTooLarge);
    out.push_back(static_cast<char>(o.tag));
    if (wide) {
      Put32(len, static_cast<std::uint32_t>(o.data.size()));
      out.append(reinterpret_cast<char*>(len), 4);
    } else {
      Put16(len, static_cast<std::uint32_t>(o.data.size()));
      out.append(reinterpret_cast<char*>(len), 2);
    }
    out += o.data;
  }
  // Fields whose tags have no member of their own are written back from their stored bytes, so
  // rewriting a record keeps them.
  for (const auto& f : japa.others) {
    out.push_back(static_cast<char>(f.tag));
    if (!f.Prefixed()) {
      out += f.data;
      out.push_back('\0');
      continue;
    }
    std::uint8_t len[4];
    if (!wide && f.data.size() > 0xFFFF) Fail(kErrTooLarge);
    Put32(len, static_cast<std::uint32_t>(f.data.size()));
    // For the narrow form the first two bytes of the four are taken. This counts on Put32 storing
    // the low half first and on the limit just checked.
    out.append(reinterpret_cast<char*>(len), wide ? 4 : 2);
    out += f.data;
  }
  // Required even with no fields before it: ParseBody rejects an extended body that lacks it.
  out.push_back(static_cast<char>(kTagEnd));
  return out;
}

// Either the whole body reaches the threshold, or a single length-prefixed item is too long for a
// 2-byte length.
bool NeedsWideBlock(const Japa& japa, std::size_t bodySize) {
  if (bodySize >= kWideBodyThreshold) return true;
  for (const auto& o : japa.objects)
    if (o.data.size() > 0xFFFF) return true;
  for (const auto& f : japa.others)
    if (f.Prefixed() && f.data.size() > 0xFFFF) return true;
  return false;
}

bool ParseBody(const std::uint8_t* p, std::size_t n, std::uint8_t attr, bool wide, Japa& out) {
  // out is emptied first and filled as parsing goes on, so after a false result it may hold some
  // of the fields.
  out.Clear();
  out.attr = attr;
  if (!(attr & kAttrExtended)) {
    return Bocu1Decode(std::string_view(reinterpret_cast<const char*>(p), n), out.trans);
  }
  // Reads a zero-terminated text at i and moves i past the zero. Without a zero in the rest of the
  // body it returns false and leaves i alone.
  auto cstr = [&](std::size_t& i, std::u16string& dst) {
    const void* z = std::memchr(p + i, 0, n - i);
    if (!z) return false;
    const std::size_t len = static_cast<const std::uint8_t*>(z) - (p + i);
    Bocu1Decode(std::string_view(reinterpret_cast<const char*>(p + i), len), dst);
    i += len + 1;
    return true;
  };
  std::size_t i = 0;
  if (!cstr(i, out.trans)) return false;
  while (i < n) {
    const std::uint8_t tag = p[i++];
    // Bytes after the end tag are ignored.
    if (tag == kTagEnd) return true;
    // This bit is tested before the low two, so a tag such as 0x13 counts as length-prefixed. The
    // class of a tag gives its layout, which lets unknown fields be stepped over.
    if (tag & 0x10) {  // length-prefixed field
      const std::size_t lw = wide ? 4 : 2;
      if (n - i < lw) return false;
      const std::size_t len = wide ? Get32(p + i) : Get16(p + i);
      i += lw;
      // Comparing with what is left, instead of adding len to i, avoids overflow with a damaged
      // 32-bit length.
      if (n - i < len) return false;
      std::string payload(reinterpret_cast<const char*>(p + i), len);
      if (tag == kTagObject || tag == kTagObjectZ) out.objects.push_back({tag, std::move(payload)});
      else out.others.push_back({tag, std::move(payload)});
      i += len;
    } else if (tag & 0x03) {  // text field
      if (tag == kTagExample || tag == kTagPron) {
        std::u16string tmp;
        if (!cstr(i, tmp)) return false;
        (tag == kTagExample ? out.example : out.pron) = std::move(tmp);
      } else {
        const void* z = std::memchr(p + i, 0, n - i);
        if (!z) return false;
        const std::size_t len = static_cast<const std::uint8_t*>(z) - (p + i);
        // Stored without its zero, which SerializeBody adds again.
        out.others.push_back({tag, std::string(reinterpret_cast<const char*>(p + i), len)});
        i += len + 1;
      }
    } else {
      return false;
    }
  }
  return false;  // no end tag
}

// ---- records --------------------------------------------------------------

int ParseRecord(const std::uint8_t* blk, std::size_t size, std::size_t off, bool wide, RecView& r) {
  // Returns 1 for a record, 0 at the end marker and -1 for damage; r is meaningful just after 1.
  // To walk a block, pass r.next as the next off.
  const std::size_t hdr = RecHeader(wide), endm = EndMarker(wide);
  if (off + endm > size) return -1;
  const std::size_t len = wide ? Get32(blk + off) : Get16(blk + off);
  if (len == 0) return 0;
  // The record and the end marker after it must fit in the block.
  if (off + hdr > size || len > size - off - hdr || size - off - hdr - len < endm) return -1;
  r.off = off;
  // len covers tail, zero and body but not the header. With a 4-byte header, off 2 and len 10, the
  // tail starts at 6 and the next record at 16; a 3-byte tail puts the body at 10 with 6 bytes.
  r.next = off + hdr + len;
  r.prefix = blk[off + hdr - 2];
  r.attr = blk[off + hdr - 1];
  r.tailOff = off + hdr;
  // The search stops at the end of this record, so a missing zero cannot be made up for by a
  // neighbour's.
  const void* z = std::memchr(blk + r.tailOff, 0, len);
  if (!z) return -1;
  r.tailLen = static_cast<const std::uint8_t*>(z) - (blk + r.tailOff);
  r.bodyOff = r.tailOff + r.tailLen + 1;
  r.bodyLen = r.next - r.bodyOff;
  return 1;
}

void AppendRecord(std::string& out, bool wide, std::uint8_t prefix, std::uint8_t attr, std::string_view tail,
                  std::string_view body) {
  // Counts the zero after the tail but not the header, as ParseRecord expects. For a narrow record
  // the sum must fit in 16 bits. The end marker is left to the caller.
  const std::size_t len = tail.size() + 1 + body.size();
  std::uint8_t h[6];
  if (wide) {
    Put32(h, static_cast<std::uint32_t>(len));
    h[4] = prefix;
    h[5] = attr;
    out.append(reinterpret_cast<char*>(h), 6);
  } else {
    Put16(h, static_cast<std::uint32_t>(len));
    h[2] = prefix;
    h[3] = attr;
    out.append(reinterpret_cast<char*>(h), 4);
  }
  out += tail;
  out.push_back('\0');
  out += body;
}

// ---- extended header ------------------------------------------------------

bool ParseExtHeader(const std::uint8_t* p, std::size_t n, std::vector<HeaderItem>& out) {
  out.clear();
  std::size_t i = 0;
  while (true) {
    // An area that runs out before a zero length is damaged, unless it was empty from the start.
    if (n - i < 2) return n == 0;  // an empty area has no items
    const std::size_t len = Get16(p + i);
    i += 2;
    // A zero length closes the list; whatever follows is padding.
    if (len == 0) return true;
    if (n - i < len) return false;
    const void* z = std::memchr(p + i, 0, len);
    if (!z) return false;
    const std::size_t nl = static_cast<const std::uint8_t*>(z) - (p + i);
    HeaderItem it;
    it.name.assign(reinterpret_cast<const char*>(p + i), nl);
    // The value is all that remains after the name and its zero, so it may contain zeros itself.
    // With len 8 and a 3-byte name it has 4 bytes.
    it.value.assign(reinterpret_cast<const char*>(p + i + nl + 1), len - nl - 1);
    out.push_back(std::move(it));
    i += len;
  }
}

std::size_t ExtHeaderBytes(const std::vector<HeaderItem>& items) {
  if (items.empty()) return 0;
  // The 2 is the closing zero length. One item with a 3-byte name and a 4-byte value gives 2 + 2 +
  // 3 + 1 + 4 = 12. The result is not rounded up, though DicHeader::Check wants a multiple of
  // kHeaderSize.
  std::size_t n = 2;
  for (const auto& it : items) n += 2 + it.name.size() + 1 + it.value.size();
  return n;
}

void SerializeExtHeader(const std::vector<HeaderItem>& items, std::uint8_t* out, std::size_t cap) {
  // Clearing the area supplies the zero after each name, the closing length and the padding, so
  // the loop just steps over them. cap must be at least ExtHeaderBytes(items).
  std::memset(out, 0, cap);
  std::size_t i = 0;
  for (const auto& it : items) {
    Put16(out + i, static_cast<std::uint32_t>(it.name.size() + 1 + it.value.size()));
    i += 2;
    std::memcpy(out + i, it.name.data(), it.name.size());
    i += it.name.size() + 1;
    std::memcpy(out + i, it.value.data(), it.value.size());
    i += it.value.size();
  }
}

// ---- file -----------------------------------------------------------------

namespace {
std::atomic<std::uint32_t> g_dataBlockLimit{kMaxDataBlocks};
std::atomic<long> g_failWriteAfter{-1};
}  // namespace

std::uint32_t DataBlockLimit() noexcept { return g_dataBlockLimit.load(std::memory_order_relaxed); }
void testhooks::SetDataBlockLimit(std::uint32_t blocks) noexcept {
  // Zero or too large a value restores the normal limit, so a test can lower the limit but not
  // raise it.
  g_dataBlockLimit = blocks == 0 || blocks > kMaxDataBlocks ? kMaxDataBlocks : blocks;
}
// The number of writes that still succeed: after 2, two pass and the third fails, then the hook is
// off again. A negative value disables it.
void testhooks::FailWriteAfter(long writes) noexcept { g_failWriteAfter = writes; }

FileBuf::~FileBuf() { Close(); }

// The previous file is closed first, so after a failed call the object is closed. Failures come
// back as codes, not exceptions.
int FileBuf::Open(const std::string& path, bool write, bool create) {
  Close();
  // Non-blocking, so that opening a FIFO or device never waits for a peer;
  // only a regular file is accepted, and it is then used in blocking mode.
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return ErrnoToCode(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrCannotOpen;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Writers exclude everyone, readers exclude writers, as the sharing modes
  // of the file do on the system this format comes from.
  if (::flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // errno is saved because close may change it. A flock lock belongs to one opening of the file,
    // so a second conflicting Open in the same process is refused too.
    const int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? kErrSharing : ErrnoToCode(e);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  m_fd = fd;
  return kErrNone;
}

// May be called repeatedly. Closing the descriptor also gives up the lock.
void FileBuf::Close() noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void FileBuf::ReadAt(std::uint64_t off, void* buf, std::size_t n) const {
  if (m_fd < 0) Fail(kErrNotOpen);
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    // pread takes its own offset and leaves the file position alone, so reads need no seek and do
    // not disturb one another. A short read continues with the rest.
    const ssize_t r = ::pread(m_fd, p, n, static_cast<off_t>(off));
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(kErrRead);
    }
    // End of file before n bytes is an error; callers get the full range or an exception.
    if (r == 0) Fail(kErrRead);
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
}

void FileBuf::WriteAt(std::uint64_t off, const void* buf, std::size_t n) {
  if (m_fd < 0) Fail(kErrNotOpen);
  // One call for the whole range, so a process that dies mid-change never
  // leaves half of a header or index behind.
  if (g_failWriteAfter.load(std::memory_order_relaxed) >= 0 && g_failWriteAfter.fetch_sub(1) == 0) {
    // The count has run out: the hook turns itself off before throwing, so later writes work.
    g_failWriteAfter = -1;
    Fail(kErrWrite, "injected write failure");
  }
  const auto* p = static_cast<const std::uint8_t*>(buf);
  while (n > 0) {
    // A failure after a short write leaves the first part in the file.
    const ssize_t r = ::pwrite(m_fd, p, n, static_cast<off_t>(off));
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(kErrWrite);
    }
    if (r == 0) Fail(kErrWrite);
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
}

// A size above the present one extends the file with zeros.
void FileBuf::Truncate(std::uint64_t size) {
  if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) Fail(kErrWrite);
}

std::uint64_t FileBuf::Size() const {
  struct stat st;
  if (::fstat(m_fd, &st) != 0) Fail(kErrSeek);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace lexa
