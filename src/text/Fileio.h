// Text file readers and writer.
//
// TIFastFile serves the search: it opens a file once, settles its character
// code and hands out one line at a time as a pointer into its own buffer or
// into a mapped view, raw or converted to UTF-16. TIFile serves the program's
// own text files and decodes them character by character into wide strings.
// TOFileW writes wide text as UTF-16 (either order), UTF-8 or the ANSI code
// page. Paths are file-system paths; the wide overloads go through
// PathToNative, so every name found can be opened again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commonLib/uxstr.h"
#include "text/Charcode.h"
#include "text/Mmf.h"

class TIFastFile;

// ---------------------------------------------------------------------------
// Line readers of the fast reader. T is char for byte files and char16_t
// for UTF-16 ones. Lines end at CR, LF, CR LF, 0 and 0 LF.

template <class T>
class TFReadBufferBase {
 public:
  TFReadBufferBase(TIFastFile& owner, T cr, T lf, T eofMark) noexcept
      : m_owner(owner), m_cr(cr), m_lf(lf), m_eofMark(eofMark) {}
  virtual ~TFReadBufferBase() = default;
  TFReadBufferBase(const TFReadBufferBase&) = delete;
  TFReadBufferBase& operator=(const TFReadBufferBase&) = delete;

  // The next line and its length in units without its end, or null at the
  // end of the data (or on an error, which the owner records).
  virtual const T* ReadLine(std::size_t& length) = 0;
  // File offset of the next unread line, given the reader's base offset.
  virtual std::uint64_t Position(std::uint64_t base) const = 0;
  // Forgets buffered data.
  virtual void Reset() = 0;

 protected:
  TIFastFile& m_owner;
  const T m_cr, m_lf, m_eofMark;
};

// Buffered: reads the file into a heap buffer and writes a 0 over each line
// end, so lines come out 0-terminated.
template <class T>
class TFReadBuffer final : public TFReadBufferBase<T> {
 public:
  TFReadBuffer(TIFastFile& owner, int fd, T cr, T lf, T eofMark, std::size_t initialUnits, std::size_t growUnits);
  const T* ReadLine(std::size_t& length) override;
  std::uint64_t Position(std::uint64_t base) const override;
  void Reset() override;

 private:
  bool Refill(std::size_t& scan);
  T* Units() noexcept { return reinterpret_cast<T*>(m_buf.get()); }

  int m_fd;
  std::size_t m_growUnits;
  std::unique_ptr<std::uint8_t[]> m_buf;  // capacity units and one more for a final 0
  std::size_t m_capBytes = 0;
  std::size_t m_bytes = 0;  // valid bytes (a UTF-16 file may leave half a unit)
  std::size_t m_pos = 0;    // first unconsumed unit
  bool m_eof = false;
};

// Mapped: lines are pointers into the view and are not terminated.
template <class T>
class TFReadBufferMMF final : public TFReadBufferBase<T> {
 public:
  TFReadBufferMMF(TIFastFile& owner, T cr, T lf, T eofMark) noexcept : TFReadBufferBase<T>(owner, cr, lf, eofMark) {}
  void SetView(const std::uint8_t* data, std::size_t bytes) noexcept {
    m_view = reinterpret_cast<const T*>(data);
    m_units = bytes / sizeof(T);
    m_pos = 0;
  }
  const T* ReadLine(std::size_t& length) override;
  std::uint64_t Position(std::uint64_t base) const override { return base + m_pos * sizeof(T); }
  void Reset() override { m_pos = 0; }
  // Byte offset in the view of the 0 unit that ended the last line, or -1.
  std::size_t LastZeroByte() const noexcept { return m_lastZero; }

 private:
  std::size_t m_lastZero = static_cast<std::size_t>(-1);
  const T* m_view = nullptr;
  std::size_t m_units = 0;
  std::size_t m_pos = 0;
};

// ---------------------------------------------------------------------------

class TIFastFile {
 public:
  TIFastFile() = default;
  ~TIFastFile();
  TIFastFile(const TIFastFile&) = delete;
  TIFastFile& operator=(const TIFastFile&) = delete;

  // Opens an existing regular file for reading (directories, pipes and
  // devices are refused without blocking), settles the code (the forced
  // code, 0 when automatic, and the attached detector) and positions after
  // the mark. False when already open or on failure (LastError() 1,
  // OpenErrno() the system error).
  bool Open(const char* path, TCharCodeId forced = 0);
  bool Open(std::u16string_view path, TCharCodeId forced = 0);
  void Close() noexcept;
  bool IsOpen() const noexcept { return m_fd >= 0; }

  // The next line as stored: the narrow pointer for byte files, the wide
  // one for UTF-16 files (the other is set to null); length in bytes or
  // units without the line end. False at the end or on an error.
  bool ReadLine(const char** narrow, const char16_t** wide, std::size_t* length);
  // Like ReadLine, but UTF-16BE lines come byte-swapped, JIS and EUC-JP
  // lines converted by the detector, UTF-8 lines decoded; converted lines
  // come through the wide pointer (the narrow one keeps the raw line) and
  // live until the next call. Other codes come raw.
  bool ReadLineConverted(const char** narrow, const char16_t** wide, std::size_t* length);

  // Offset of the first byte of the next unread line.
  std::uint64_t Tell() const noexcept;
  // Moves the file pointer and resets the line readers.
  bool Seek(std::uint64_t offset);
  // Maps [offset, offset + length) and reads lines from the view; a line
  // crossing its end is cut there. For UTF-16 files the offset must be even.
  bool MapSection(std::uint64_t offset, std::uint32_t length);
  // Back to buffered reading from the file position.
  void UnmapSection();
  bool IsMapped() const noexcept { return m_map && m_map->IsMapped(); }
  // The mapped section's bytes (null when nothing is mapped).
  const std::uint8_t* MappedBytes(std::size_t& length) const noexcept;

  // The whole file after its mark, read in one piece into the reader's own
  // buffer (kept from file to file), for callers that search whole buffers.
  // Does not move the line position. False when the rest of the file is
  // larger than maxBytes or cannot be read.
  bool ReadRaw(const std::uint8_t** data, std::size_t* size, std::uint64_t maxBytes = std::uint64_t{1} << 31);

  // Not owned; set before Open when detecting, and before reading converted
  // JIS or EUC-JP lines.
  void SetDetector(TCharCodeBase* detector) noexcept { m_detector = detector; }
  TCharCodeBase* Detector() const noexcept { return m_detector; }

  TCharCodeId Code() const noexcept { return m_code; }
  bool IsWide() const noexcept { return m_wide; }
  std::uint16_t BomKind() const noexcept { return m_bom; }
  std::size_t BomSize() const noexcept { return m_bomSize; }
  std::uint32_t LastError() const noexcept { return m_lastError; }
  int OpenErrno() const noexcept { return m_openErrno; }

  // Buffer sizes of the buffered readers (units): the first size and the
  // least growth step (a buffer at least doubles). Set before Open.
  void SetBufferSizes(std::size_t initialUnits, std::size_t growUnits) noexcept {
    m_initialUnits = initialUnits ? initialUnits : 1;
    m_growUnits = growUnits ? growUnits : 1;
  }
  // Buffered reading keeps at most this many units of a line (0: no limit
  // but the reader's own); the rest is read past, never held, and the line
  // comes out cut. LastLineCut tells.
  void SetLineLimit(std::size_t units) noexcept { m_lineLimit = units; }
  bool LastLineCut() const noexcept { return m_lineCut; }
  // Not owned. While it reads true, buffered reading stops at its next
  // refill as if the file ended (LastError() 1223).
  void SetStop(const std::atomic<bool>* stop) noexcept { m_stop = stop; }

 private:
  template <class T>
  friend class TFReadBuffer;
  template <class T>
  friend class TFReadBufferMMF;

  void MakeBufferedReader();
  bool ReadLineRaw(const char** narrow, const char16_t** wide, std::size_t* length);
  bool MapTruncated();

  int m_fd = -1;
  std::uint32_t m_lastError = 0;
  int m_openErrno = 0;
  std::uint64_t m_filePos = 0;  // just after the bytes read so far by buffered reading
  std::unique_ptr<TMmfMap> m_map;
  std::unique_ptr<TFReadBufferBase<char>> m_narrow;
  std::unique_ptr<TFReadBufferBase<char16_t>> m_wideReader;
  bool m_mappedReaders = false;
  bool m_wide = false;
  TCharCodeId m_code = ccDefault;
  std::uint16_t m_bom = kBomNone;
  std::size_t m_bomSize = 0;
  TCharCodeBase* m_detector = nullptr;
  std::uint64_t m_zeroCheckedPage = ~std::uint64_t{0};
  std::u16string m_conv;  // the last converted line
  std::vector<std::uint8_t> m_raw;
  std::size_t m_initialUnits = 4096;
  std::size_t m_growUnits = 4096;
  std::size_t m_lineLimit = 0;
  bool m_lineCut = false;
  const std::atomic<bool>* m_stop = nullptr;
};

// ---------------------------------------------------------------------------
// General files on a descriptor.

class File {
 public:
  File() = default;
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const noexcept { return m_fd >= 0; }
  bool Error() const noexcept { return m_error; }
  int Handle() const noexcept { return m_fd; }
  const std::string& Name() const noexcept { return m_name; }
  // In text mode a writer puts a carriage return before each line feed.
  void SetTextMode(bool on) noexcept { m_textMode = on; }
  bool TextMode() const noexcept { return m_textMode; }
  virtual int Close();

 protected:
  int m_fd = -1;
  bool m_error = false;
  bool m_textMode = false;
  std::string m_name;
};

class IFile : public File {
 protected:
  // Binary read of a regular file; never blocks on a pipe or device.
  int OpenRead(const char* path);
};

class OFile : public File {
 protected:
  int OpenWrite(const char* path, bool truncate, bool readToo = false);
};

// Decoders of the general reader: each hands out one character at a time
// from its own buffer over the descriptor.
class TTextFileBuffer {
 public:
  explicit TTextFileBuffer(int fd) noexcept : m_fd(fd) {}
  virtual ~TTextFileBuffer() = default;
  // The next unit (a byte for the byte decoders), -1 at the end.
  virtual int GetChar() = 0;
  virtual void UngetChar(int c) = 0;
  // Bytes read from the file but not yet handed out.
  virtual std::uint64_t ReadAhead() const = 0;
  virtual void Reset() = 0;

 protected:
  int m_fd;
};

template <class U>
class TTextFileBufferT : public TTextFileBuffer {
 public:
  static constexpr std::size_t kUnits = 4096;
  explicit TTextFileBufferT(int fd) noexcept : TTextFileBuffer(fd) {}
  int GetChar() override;
  void UngetChar(int c) override { m_back = c; }
  std::uint64_t ReadAhead() const override;
  void Reset() override;

 protected:
  // Fills the buffer; false at the end.
  virtual bool Fill();
  U m_buf[kUnits] = {};
  std::size_t m_len = 0, m_pos = 0;
  std::uint8_t m_odd[1] = {};  // half a unit kept for the next read
  std::size_t m_oddCount = 0;
  int m_back = -1;
};

class TTextFileBufferAnsi final : public TTextFileBufferT<unsigned char> {
  using TTextFileBufferT::TTextFileBufferT;
};
class TTextFileBufferAsc final : public TTextFileBufferT<unsigned char> {
  using TTextFileBufferT::TTextFileBufferT;
};

class TTextFileBufferUTF8 final : public TTextFileBufferT<unsigned char> {
 public:
  using TTextFileBufferT::TTextFileBufferT;
  int GetChar() override;
  void UngetChar(int c) override {
    if (m_pending < 2) {
      m_units[m_pending] = c;
      m_unitBytes[m_pending++] = m_lastBytes;
    }
  }
  // Pushed-back units count with the bytes they were decoded from, so that
  // Tell after a line that ended in a lone CR stands at the next line.
  std::uint64_t ReadAhead() const override {
    std::uint64_t n = TTextFileBufferT::ReadAhead();
    for (int i = 0; i < m_pending; ++i) n += m_unitBytes[i];
    return n;
  }
  void Reset() override {
    TTextFileBufferT::Reset();
    m_pending = 0;
    m_lastBytes = 0;
    m_end = false;
  }

 private:
  int NextByte() { return TTextFileBufferT::GetChar(); }
  int m_units[2] = {};  // pushed-back units and the low half of a pair, last in first out
  int m_unitBytes[2] = {};  // bytes each came from (a pair's bytes go with its high half)
  int m_pending = 0;
  int m_lastBytes = 0;  // bytes of the unit GetChar returned last
  bool m_end = false;
};

class TTextFileBufferUTF16 : public TTextFileBufferT<char16_t> {
 public:
  using TTextFileBufferT::TTextFileBufferT;
};

class TTextFileBufferUTF16BE final : public TTextFileBufferUTF16 {
 public:
  using TTextFileBufferUTF16::TTextFileBufferUTF16;

 protected:
  bool Fill() override;
};

// Units converted by a detector's Convert. The rest of the file is converted
// in one piece (up to a large limit, then in pieces cut after a line feed),
// so that no character is cut between two conversions.
class TTextFileBufferCC final : public TTextFileBufferUTF16 {
 public:
  TTextFileBufferCC(int fd, TCharCodeBase* detector, TCharCodeId code) noexcept
      : TTextFileBufferUTF16(fd), m_detector(detector), m_code(code) {}
  int GetChar() override;
  std::uint64_t ReadAhead() const override { return m_rawLeft.size(); }
  void Reset() override;

  static constexpr std::size_t kPiece = std::size_t{64} << 20;

 private:
  TCharCodeBase* m_detector;
  TCharCodeId m_code;
  std::u16string m_units;
  std::size_t m_next = 0;
  std::string m_rawLeft;  // raw bytes after the last piece's final line feed
  bool m_end = false;
};

class TIFile final : public IFile {
 public:
  TIFile() = default;
  ~TIFile() override;

  // 0 or -1. Checks the mark and picks the decoder; a forced code and a
  // detector work as for the fast reader (Convert for detected codes).
  int Open(const char* path, TCharCodeId forced = 0, TCharCodeBase* detector = nullptr);
  int Open(std::u16string_view path, TCharCodeId forced = 0, TCharCodeBase* detector = nullptr);
  // The next line without its end; length, or -1 at the end. 0 and 0x1A
  // are dropped wherever they occur.
  int ReadLine(__uxstrW& line);
  // Back to the start; the mark is checked again.
  int Rewind();
  int Seek(std::uint64_t offset);
  std::int64_t Tell() const;
  int Close() override;

  TCharCodeId Code() const noexcept { return m_code; }
  bool IsWide() const noexcept { return m_wide; }

 private:
  int Select();
  std::unique_ptr<TTextFileBuffer> m_decoder;
  TCharCodeId m_forced = 0;
  TCharCodeBase* m_detector = nullptr;
  TCharCodeId m_code = ccDefault;
  bool m_wide = false;
  bool m_ansi = false;
  std::string m_bytes;  // a line of the ANSI path
};

// Raw binary files on the same base.
class BIFile final : public IFile {
 public:
  int Open(const char* path) { return OpenRead(path); }
  // Bytes read (0 at the end) or -1.
  std::int64_t Read(void* buffer, std::size_t count);
  int Seek(std::uint64_t offset);
  std::int64_t Tell() const;
};

class BOFile final : public OFile {
 public:
  int Create(const char* path) { return OpenWrite(path, true); }
  // Bytes written or -1.
  std::int64_t Write(const void* buffer, std::size_t count);
};

// ---------------------------------------------------------------------------
// Writer.

class TOFileBase : public OFile {
 public:
  // Output codes.
  static constexpr int kUTF16LE = 0;
  static constexpr int kAnsi = 1;
  static constexpr int kUTF16BE = 1201;
  static constexpr int kUTF8 = 65001;

  ~TOFileBase() override;
  // 0 or -1. Create or truncate, then make the file writable.
  int Create(const char* path);
  int Create(std::u16string_view path);
  // 0 or -1. Create when missing, else open; then position at the end (before
  // a final end-of-file mark 0x1A). Devices are not positioned.
  int OpenAppend(const char* path);
  int OpenAppend(std::u16string_view path);
  // Flushes, then switches the output code.
  void SetEncoding(int code);
  int Encoding() const noexcept { return m_code; }
  // FF FE for UTF-16LE, FE FF for UTF-16BE, EF BB BF for UTF-8; 0, or -1
  // (nothing written) for the ANSI code page.
  int WriteBOM();
  int Flush();
  int Close() override;

 protected:
  int PutUnits(const char16_t* text, std::size_t count);
  int PutBytes(const char* bytes, std::size_t count);

  static constexpr std::size_t kBufferBytes = 8192;  // 4096 units
  int m_code = kUTF16LE;
  std::string m_out;        // pending bytes
  int m_highSurrogate = -1;  // UTF-8: a high surrogate waiting for its pair
};

template <class C>
class TOFileT : public TOFileBase {};

template <>
class TOFileT<char16_t> : public TOFileBase {
 public:
  // 0 or -1 (a failed flush or conversion).
  int Write(const char16_t* text, std::size_t count);
  int Write(std::u16string_view text) { return Write(text.data(), text.size()); }
  // The text and a line feed.
  int WriteLine(std::u16string_view text);
};

class TOFileW final : public TOFileT<char16_t> {};
using TOFile = TOFileW;

// Opens a writer for one of the program's own text files: appended to, and
// when still empty started as UTF-16LE with its mark. 0 or -1.
int OpenProgramTextFile(TOFileW& out, const char* path);

// ---------------------------------------------------------------------------
// File utilities.

// Low 32 bits of the last-write time as a FILETIME (100 ns since 1601); 0
// when the file cannot be reached.
std::uint32_t GetFileStamp(const char* path);
std::uint32_t GetFileStamp(std::u16string_view path);
// Copies the access and write times (this platform keeps no settable
// creation time).
bool CopyFileTimes(const char* source, const char* target);
bool CopyFileTimes(std::u16string_view source, std::u16string_view target);
// Deletes everything below directory (the directory itself stays): every
// file, then every subdirectory with its contents. Stops at the first entry
// that cannot be deleted. Symbolic links are removed, never followed.
bool DeleteTree(const char* directory);
bool DeleteTree(std::u16string_view directory);
// True when the directory holds anything.
bool DirHasEntries(const char* directory);
bool DirHasEntries(std::u16string_view directory);
