// On-disk pieces of the dictionary file: the 1024-byte header, the language
// processors, record bodies (Japa), the record layout inside data blocks, the
// extended header items and the open file (FileBuf).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lexa {

// Error codes held per dictionary and per handle.
enum : int {
  kErrNone = 0,
  kErrFileNotFound = 1,
  kErrIndexMemory = 2,
  kErrFull = 3,
  kErrWrite = 4,
  kErrRead = 5,
  kErrSeek = 6,  // also: not a version 6 dictionary
  kErrNotReady = 7,
  kErrOpenReadOnly = 8,
  kErrAccess = 9,
  kErrTooManyFiles = 10,
  kErrMemory = 11,
  kErrCannotOpen = 16,
  kErrSharing = 17,
  kErrBadFormat = 18,
  kErrHeaderSize = 19,
  kErrSystem = 20,
  kErrReadOnly = 23,
  kErrDictType = 28,
  kErrTooLarge = 29,
  kErrDamaged = 31,
  kErrBadName = 35,
  kErrBadWord = 37,
  kErrLangProc = 39,
  kErrChanged = 44,
  kErrNotOpen = 98,
  kErrOther = 99,
};

// Thrown inside the engine, caught at every entry point; carries the code.
struct LexaError {
  int code;
};
[[noreturn]] void Fail(int code, const char* where = nullptr);

// Maps a system error number (errno) to the engine's code.
int ErrnoToCode(int err) noexcept;

// Short diagnostic line for the debug log.
void DebugLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

constexpr std::uint32_t kHeaderSize = 1024;
constexpr std::uint32_t kBlockSize = 1024;
constexpr std::uint16_t kVersion = 0x060A;
constexpr std::uint8_t kOsMark = 0x20;
constexpr std::uint32_t kMaxDataBlocks = 0x1FFFFF;
// The data-area limit in force: kMaxDataBlocks unless a test lowered it.
std::uint32_t DataBlockLimit() noexcept;

// Test hooks of the engine (process-wide): a lower data-area limit (0 puts
// back the format's), and a write that fails with ENOSPC after the given
// number of further successful writes (-1 never).
namespace testhooks {
void SetDataBlockLimit(std::uint32_t blocks) noexcept;
void FailWriteAfter(long writes) noexcept;
}  // namespace testhooks
constexpr std::uint32_t kMaxIndexBlocks = 65535;
constexpr std::uint32_t kMaxRunBlocks = 32767;
constexpr std::size_t kMaxWordBytes = 1024;
constexpr std::size_t kWideBodyThreshold = 64496;  // bodies this large get a 32-bit block
constexpr std::size_t kMaxExampleBytes = 0x40000;
constexpr std::size_t kMaxPronBytes = 1000;
constexpr std::uint32_t kNoBlock = 0xFFFFFFFFu;

// dict_type bits
constexpr std::uint8_t kTypeCompressObj = 0x01;
constexpr std::uint8_t kTypeBocu = 0x08;
constexpr std::uint8_t kTypeReadOnly = 0x40;
constexpr std::uint8_t kTypeForeign = 0x80;

// Attribute byte bits
constexpr std::uint8_t kAttrLevel = 0x0F;
constexpr std::uint8_t kAttrExtended = 0x10;
constexpr std::uint8_t kAttrMemory = 0x20;
constexpr std::uint8_t kAttrMark2 = 0x40;

// Tags of the extended body
constexpr std::uint8_t kTagExample = 0x01;
constexpr std::uint8_t kTagPron = 0x02;
constexpr std::uint8_t kTagObject = 0x14;
constexpr std::uint8_t kTagObjectZ = 0x54;
constexpr std::uint8_t kTagEnd = 0x80;

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The 1024-byte header image with named field access.
class DicHeader {
 public:
  enum Off : std::size_t {
    kText = 0, kTitle = 100, kVer = 140, kBlockSz = 146, kIndexBlocks = 148, kHdrSize = 150,
    kLegacy154 = 154, kLegacy156 = 156, kLegacy158 = 158, kWordCount = 160, kRes164 = 164,
    kDictType = 165, kRes166 = 166, kOsMarkOff = 167, kNextObj = 168, kIndexBlkbit = 182,
    kExtSize = 184, kEmptyBlock = 188, kIndexCount = 192, kDataBlocks = 196, kDictId = 216,
    kUpdateCount = 232, kLangProc = 236, kDigest = 252,
  };
  std::uint8_t b[kHeaderSize] = {};

  std::uint16_t u16(std::size_t off) const { return Get16(b + off); }
  std::uint32_t u32(std::size_t off) const { return Get32(b + off); }
  void set16(std::size_t off, std::uint32_t v) { Put16(b + off, v); }
  void set32(std::size_t off, std::uint32_t v) { Put32(b + off, v); }

  // A fresh header as written on creation.
  void InitNew(std::string_view encodedTitle, std::uint32_t langProc, const std::uint8_t dictId[8]);
  // Recomputes the legacy field and the digest; call before every write.
  void Seal();
  bool DigestMatches() const;
  // Checks a header read from disk; returns kErrNone or the code to fail with.
  int Check(bool readOnly) const;
};

// The fixed text at the start of every header (80 bytes of text, 20 zeros).
extern const std::uint8_t kHeaderText[100];

// Language processors: id, name and the per-code-point mapping applied before
// encoding. Every registered processor maps characters to themselves.
struct LangProc {
  std::uint32_t id;
  const char* name;
};
const LangProc* FindLangProc(std::uint32_t id) noexcept;
const LangProc* DefaultLangProc() noexcept;
const std::vector<LangProc>& LangProcs() noexcept;

// Encodes text after the processor's mapping.
void EncodeText(const LangProc* lp, std::u16string_view text, std::string& out);
std::string EncodeText(const LangProc* lp, std::u16string_view text);

// One embedded object as stored: its tag (0x14 or 0x54) and the bytes after
// the length field (type byte, then the object's data).
struct JObject {
  std::uint8_t tag = kTagObject;
  std::string data;
};

// A tagged body field this build does not interpret, kept as stored so that
// rewriting the entry (a rename, a new translation) does not lose it. A text
// field keeps its encoded bytes without the NUL; a length-prefixed field its
// payload without the length.
struct JField {
  std::uint8_t tag = 0;
  std::string data;
  bool Prefixed() const { return (tag & 0x10) != 0; }
};

// One record body in memory.
struct Japa {
  std::uint8_t attr = 0;  // bit 4 is set by Serialize
  std::u16string trans, example, pron;
  std::vector<JObject> objects;
  std::vector<JField> others;

  bool NeedsExtended() const { return !example.empty() || !pron.empty() || !objects.empty() || !others.empty(); }
  void Clear() { attr = 0; trans.clear(); example.clear(); pron.clear(); objects.clear(); others.clear(); }
};

// Serialises the body; wide selects 4-byte object lengths. Fails with 29 when
// a field is over its limit. Sets japa.attr's extended bit to the form used.
std::string SerializeBody(Japa& japa, const LangProc* lp, bool wide);
// True when the body needs a block of its own with 32-bit lengths.
bool NeedsWideBlock(const Japa& japa, std::size_t bodySize);
// Parses a stored body; false when it is malformed.
bool ParseBody(const std::uint8_t* p, std::size_t n, std::uint8_t attr, bool wide, Japa& out);

// Layout of one record inside a data block.
struct RecView {
  std::size_t off = 0;      // record start
  std::size_t next = 0;     // next record start
  std::uint8_t prefix = 0;  // shared-prefix count
  std::uint8_t attr = 0;
  std::size_t tailOff = 0, tailLen = 0;
  std::size_t bodyOff = 0, bodyLen = 0;
};

// Header bytes of a record and of the end marker.
inline std::size_t RecHeader(bool wide) { return wide ? 6 : 4; }
inline std::size_t EndMarker(bool wide) { return wide ? 4 : 2; }

// Reads the record at off of a block of `size` bytes. Returns 1 for a record,
// 0 for the end marker, -1 when the bytes are damaged.
int ParseRecord(const std::uint8_t* blk, std::size_t size, std::size_t off, bool wide, RecView& r);

// Appends a record: length, prefix count, attribute, tail, NUL, body.
void AppendRecord(std::string& out, bool wide, std::uint8_t prefix, std::uint8_t attr,
                  std::string_view tail, std::string_view body);

// Length of the common prefix, at most 255 (the count is one byte).
inline std::size_t SharedPrefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min<std::size_t>({a.size(), b.size(), 255});
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Extended header items.
struct HeaderItem {
  std::string name;   // ANSI
  std::string value;  // raw bytes
};
// Parses the extended header area; false when malformed.
bool ParseExtHeader(const std::uint8_t* p, std::size_t n, std::vector<HeaderItem>& out);
// Serialised size including the closing 16-bit 0 (not padded).
std::size_t ExtHeaderBytes(const std::vector<HeaderItem>& items);
void SerializeExtHeader(const std::vector<HeaderItem>& items, std::uint8_t* out, std::size_t cap);

// The open dictionary file with an advisory lock that stands for the sharing
// mode: exclusive for writing, shared for reading.
class FileBuf {
 public:
  FileBuf() = default;
  ~FileBuf();
  FileBuf(const FileBuf&) = delete;
  FileBuf& operator=(const FileBuf&) = delete;

  // Returns kErrNone or the code.
  int Open(const std::string& path, bool write, bool create);
  void Close() noexcept;
  bool IsOpen() const noexcept { return m_fd >= 0; }
  // Throw LexaError on failure: 5 for a short read, 4 for a short write.
  void ReadAt(std::uint64_t off, void* buf, std::size_t n) const;
  void WriteAt(std::uint64_t off, const void* buf, std::size_t n);
  void Truncate(std::uint64_t size);
  std::uint64_t Size() const;

 private:
  int m_fd = -1;
};

}  // namespace lexa
