// Character-code ids, their display names, the byte-order-mark check, the
// detector that guesses a file's code from a sample, and the rule by which
// the readers settle on a code when they open a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "commonLib/uxstr.h"

// A Windows code-page number or one of two pseudo-values.
using TCharCodeId = std::int32_t;

inline constexpr TCharCodeId ccBinary = 0;     // not text; read byte-wise like ccDefault
inline constexpr TCharCodeId ccDefault = 1;    // the ANSI code page (Shift_JIS here)
inline constexpr TCharCodeId ccShiftJIS = 932;
inline constexpr TCharCodeId ccUTF16LE = 1200;
inline constexpr TCharCodeId ccUTF16BE = 1201;
inline constexpr TCharCodeId ccASCII = 20127;  // 7-bit text without escapes
inline constexpr TCharCodeId ccJIS = 50222;    // ISO-2022-JP
inline constexpr TCharCodeId ccEUCJP = 51932;
inline constexpr TCharCodeId ccUTF8 = 65001;

// Display name of a code ("SJIS", "UTF8", ...); "Unknown" for any other id.
__uxstrW CharCodeName(TCharCodeId id);

struct TBomInfo {
  TCharCodeId code;
  std::size_t skip;  // bytes of the mark
};

// Byte-order mark at the start of head (the first up to four bytes of a file).
// Fewer than two bytes never hold a mark. FF FE 00 00 is UTF-16LE.
std::optional<TBomInfo> CheckBOM(const std::uint8_t* head, std::size_t count) noexcept;

// ---------------------------------------------------------------------------
// Streams the detector and the open-time rule read. None owns what it wraps.

class TCharCodeStreamBase {
 public:
  virtual ~TCharCodeStreamBase() = default;
  // Bytes read (fewer only at the end), or -1.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Bytes written, or -1.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // New position, 0 on failure. origin: SEEK_SET, SEEK_CUR or SEEK_END.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  // Position, or -1.
  virtual std::int64_t Tell() = 0;
  // The bytes from the position on when the stream already holds them in
  // memory (null otherwise): the detector then reads them in place.
  virtual const std::uint8_t* Peek(std::int64_t& available) {
    available = 0;
    return nullptr;
  }
};

// Over a POSIX file descriptor (read, write, lseek).
class TCharCodeStreamFD : public TCharCodeStreamBase {
 public:
  explicit TCharCodeStreamFD(int fd) noexcept : m_fd(fd) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Tell() override;

 private:
  int m_fd;
};

// The fast reader's handle is a descriptor as well.
using TCharCodeStreamW32 = TCharCodeStreamFD;

// ---------------------------------------------------------------------------
// Detection.

// Classifies a sample of n bytes. moreFollows tells that the file goes on
// past the sample: a character cut by the end of the sample then rules no
// code out (only a real end of file does). Pure; no allocation.
TCharCodeId DetectCharCode(const std::uint8_t* bytes, std::size_t n, bool moreFollows = false) noexcept;

// Whether detection of a whole file of n bytes (nothing after them) can only
// answer UTF-8 or binary: no mark, no UTF-16 or JIS form, and Shift_JIS and
// EUC-JP ruled out within the first 4 KiB, which ordinary UTF-8 text does
// within a few characters. Cheaper than the detection, which checks every
// byte; false means only that the detection must decide.
bool DetectsOnlyUtf8OrBinary(const std::uint8_t* bytes, std::size_t n) noexcept;

// Whether bytes[0..n) is 7-bit text without escapes (every byte 3-126, not
// 27), which the detection calls ccASCII; false for no bytes.
bool IsPlain7Bit(const std::uint8_t* bytes, std::size_t n) noexcept;

// The detection's answer for a whole file of n bytes for which
// DetectsOnlyUtf8OrBinary holds: ccUTF8 or ccBinary, in one pass where the
// detection takes several.
TCharCodeId DetectUtf8OrBinary(const std::uint8_t* bytes, std::size_t n) noexcept;

// Whether bytes[0..n) is UTF-8 made of whole one- to three-byte sequences,
// none of them overlong: text that any UTF-8 decoder, however lenient,
// turns into exactly the characters its bytes spell.
bool IsPlainUtf8(const std::uint8_t* bytes, std::size_t n) noexcept;
// IsPlainUtf8 and, in the same pass, whether a byte 0-2 or 127 (which the
// detection takes for binary) stands anywhere in bytes[0..n).
enum class TPlainUtf8 { No, Yes, WithBinaryBytes };
TPlainUtf8 ClassifyPlainUtf8(const std::uint8_t* bytes, std::size_t n) noexcept;
// The same classification walked byte by byte in every pass; the fast one
// above must always agree with it.
TCharCodeId DetectCharCodeExact(const std::uint8_t* bytes, std::size_t n, bool moreFollows = false) noexcept;

// Default of the setting NumCharsDetection (section Common), and the rule
// every owner applies to the stored value.
inline constexpr std::int32_t kDefaultNumCharsDetection = 1000000;
constexpr std::int32_t DetectionSampleSize(std::int32_t setting) noexcept { return setting < 1 ? 1000 : setting; }

// The detection of a sample that comes in pieces: Finish answers what
// DetectCharCode answers for the whole sample, wherever the pieces split it.
// Only a few bytes at a piece's end are kept (a character or an escape that
// the next piece completes); no allocation.
class TSampleDetector {
 public:
  void Reset() noexcept { *this = TSampleDetector(); }
  // The next n bytes of the sample; they are read only during the call.
  void Feed(const std::uint8_t* bytes, std::size_t n) noexcept;
  std::uint64_t Fed() const noexcept { return m_fed; }
  // Whether the answer is known whatever follows (binary).
  bool Settled() const noexcept;
  // The answer for the bytes fed; moreFollows as for DetectCharCode. Reset
  // before the next sample.
  TCharCodeId Finish(bool moreFollows) noexcept;

  // One of the three scoring passes (UTF-8, Shift_JIS, EUC-JP). Its run flag
  // comes in from the pass before, known only when that one has ended: the
  // score is counted as if it came in clear, and the first character that
  // sets or clears the flag tells what it would add had it come in set.
  struct TPass {
    std::uint64_t j = 0;  // the next character's start
    bool alive = true;
    bool event = false;   // a character that sets or clears the run flag was seen
    bool run = false;     // the flag after it
    long score = 0;
    long delta = 0;       // to add when the flag came in set
    void Event(long ifClear, long ifSet, bool runAfter) noexcept {
      if (!event) {
        event = true;
        delta = ifSet - ifClear;
        score += ifClear;
      } else {
        score += run ? ifSet : ifClear;
      }
      run = runAfter;
    }
    long ScoreFrom(bool runIn) const noexcept { return !alive ? -1 : score + (runIn && event ? delta : 0); }
    bool RunFrom(bool runIn) const noexcept { return event ? run : runIn; }
  };

 private:
  static constexpr std::size_t kMargin = 16;  // bytes at a piece's end judged with the next piece
  static constexpr std::size_t kStitch = 64;  // bytes of a piece put behind the kept ones

  void Window(const std::uint8_t* w, std::size_t len, std::uint64_t base, bool final, bool more) noexcept;
  void Passes(const std::uint8_t* w, std::size_t len, std::uint64_t base, std::size_t stop, bool final,
              bool more) noexcept;
  int Alive() const noexcept { return int(m_pass[0].alive) + int(m_pass[1].alive) + int(m_pass[2].alive); }

  std::uint64_t m_fed = 0;
  // UTF-16 without a mark: every other byte 0, the others 6-126.
  std::uint8_t m_b0 = 1, m_b1 = 1;
  bool m_beOk = true, m_leOk = true;
  bool m_wideLive = true;  // a UTF-16 answer is still possible (for an even size)
  std::uint64_t m_wideDone = 0;
  // Seven-bit text up to the first other byte s, and whether a JIS
  // designation stands in it.
  bool m_sFound = false;
  bool m_designated = false;
  std::uint64_t m_plainTo = 0;
  // The first byte from s on that the UTF-8 pass calls binary.
  std::uint64_t m_firstBin = UINT64_MAX;
  std::uint64_t m_binDone = 0;
  // Scores are counted while two codes survive; with one left it decides.
  bool m_scoring = true;
  TPass m_pass[3];
  std::uint8_t m_stitch[kMargin + kStitch] = {};
  std::size_t m_carry = 0;  // bytes kept at the front of m_stitch
};

class TCharCodeBase {
 public:
  virtual ~TCharCodeBase() = default;
  virtual bool IsAvailable() { return false; }
  // Classifies the file from the stream's position; the stream is set back.
  virtual TCharCodeId Detect(const char16_t* fileName, TCharCodeStreamBase& stream) {
    (void)fileName;
    (void)stream;
    return ccBinary;
  }
  // Converts length bytes in code source to UTF-16LE (the target id is not
  // looked at). Returns the units written, or -1.
  virtual int Convert(TCharCodeId source, TCharCodeId target, const void* bytes, int& length, char16_t* dest,
                      int capacity) {
    (void)source, (void)target, (void)bytes, (void)length, (void)dest, (void)capacity;
    return 0;
  }
  virtual TCharCodeId GetCode() { return ccBinary; }
};

class TCharCode : public TCharCodeBase {
 public:
  static constexpr std::size_t kDetectionPiece = std::size_t{16} << 10;  // bytes read at a time past the held ones

  // sampleSize below 1 becomes 1000.
  explicit TCharCode(std::int32_t sampleSize);

  // There is no multi-language service on this platform.
  bool IsAvailable() override { return false; }
  // Reads up to the sample size (and one byte more) from the stream's
  // position, in pieces beyond what the stream holds in place, classifies it
  // (an empty or failed read is ccBinary), seeks back, keeps the result as
  // the current code and returns it. The name is not used.
  TCharCodeId Detect(const char16_t* fileName, TCharCodeStreamBase& stream) override;
  // Shift_JIS, JIS, EUC-JP or UTF-8 to UTF-16LE through the nkf-compatible
  // converter; the input ends at its first 0 byte. -1 for any other source
  // code, and when the output does not fit in capacity (the caller then
  // tries again with a larger destination; length + 1 units always fit
  // except for broken MIME words).
  int Convert(TCharCodeId source, TCharCodeId target, const void* bytes, int& length, char16_t* dest,
              int capacity) override;
  TCharCodeId GetCode() override { return m_code; }
  // The owner sets the search's forced code (0 when automatic) before each file.
  void SetCode(TCharCodeId code) noexcept { m_code = code; }
  std::int32_t SampleSize() const noexcept { return m_sampleSize; }

 private:
  std::int32_t m_sampleSize;
  // A sample the stream does not hold in place is read and detected a
  // piece at a time.
  std::unique_ptr<std::uint8_t[]> m_piece;
  TSampleDetector m_pieces;
  TCharCodeId m_code = ccBinary;
};

// ---------------------------------------------------------------------------
// Open-time resolution.

// BOM kinds the readers record: the mark read as one little-endian unit, 191
// for the UTF-8 mark, 20127 for a forced 7-bit file.
inline constexpr std::uint16_t kBomNone = 0;
inline constexpr std::uint16_t kBomUTF16LE = 0xFEFF;
inline constexpr std::uint16_t kBomUTF16BE = 0xFFFE;
inline constexpr std::uint16_t kBomUTF8 = 191;
inline constexpr std::uint16_t kBomASCII = 20127;

enum class TResolveFor {
  FastReader,     // TIFastFile
  GeneralReader,  // TIFile: no binary, and detected codes go through Convert
};

struct TCodeResolution {
  TCharCodeId code = ccDefault;  // 0 for native UTF-16LE
  bool wide = false;             // read as 16-bit units
  bool convert = false;          // general reader: decode through the detector's Convert
  std::uint16_t bom = kBomNone;
  std::size_t skip = 0;          // bytes of the mark; the stream stands there
  bool ok = true;                // false when the stream could not be read or positioned
};

// Checks and skips the BOM of the stream (positioned at 0), applies the
// forced code (0 when automatic) and, when a detector is attached, its
// current code or its detection.
TCodeResolution ResolveCharCode(TCharCodeStreamBase& stream, TCharCodeId forced, TCharCodeBase* detector,
                                TResolveFor reader = TResolveFor::FastReader, const char16_t* fileName = nullptr);
