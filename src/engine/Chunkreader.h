// What reads one file for a worker: fills a buffer with whole lines, a chunk
// at a time, and carries what a chunk leaves to the next (the line count and
// the starts of the last lines before it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Bufsearch.h"
#include "text/Charcode.h"
#include "text/Nkfdll.h"

// The read buffer of a worker: grows without being zero-filled (read()
// fills what is used), and after a file gives back the pages that a line
// longer than a chunk made resident. Giving back more costs more in page
// faults than it saves.
class TReadBuffer {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;  // bytes asked of one read() at most
  // What stays resident after a file: one read (TFindStrTask::kReadSize)
  // and the unfinished line carried in front of it.
  static constexpr std::size_t kKeep = kChunk / 2 + (std::size_t{64} << 10);

  TReadBuffer() = default;
  TReadBuffer(const TReadBuffer&) = delete;
  TReadBuffer& operator=(const TReadBuffer&) = delete;
  ~TReadBuffer();
  char* data() noexcept { return m_data; }
  std::size_t size() const noexcept { return m_size; }
  // Grows to at least n bytes, keeping the content; throws std::bad_alloc.
  void resize(std::size_t n);
  // Gives all memory back, after a file that could not get enough of it.
  void Release() noexcept;
  // Marks n bytes as used by the file at hand.
  void Use(std::size_t n) noexcept { m_used = n > m_used ? n : m_used; }
  // After a file: the pages past kKeep go back to the system.
  void Trim() noexcept;

 private:
  char* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_used = 0;
};

// One chunk: whole lines (or, at the end, what is left), units as stored.
// It lies in the reader's buffer and is not read again once passed: it may
// be rewritten in place (UTF-16 swapped into native order).
struct TChunk {
  char* data = nullptr;
  std::size_t bytes = 0;
  bool last = false;  // the file ends with it (or a line too long ended it)
};

class TChunkReader {
 public:
  // stopped() is asked between reads: one long line may take hundreds of
  // megabytes. readSize: bytes read behind the held text each time; maxLine:
  // the longest line held.
  TChunkReader(int fd, TReadBuffer& buffer, std::size_t readSize, std::size_t maxLine, std::function<bool()> stopped);

  // The first read, before the code is known: at least want bytes unless
  // the file is shorter. The bytes held.
  std::size_t First(std::size_t want) { return m_have = Fill(0, want); }
  // Before First: the size the open file had. A read that comes back short
  // with the file read to that size ends it, without a further read to
  // learn what the short one told (files whose size says nothing, as in
  // /proc, are read on to the end as before).
  void SetKnownSize(std::uint64_t bytes) noexcept { m_knownSize = bytes; }
  // The code is known: its data start after skip bytes (a byte-order mark),
  // in units of unit bytes (2: UTF-16, byte-swapped when swapped).
  void Begin(std::size_t skip, std::size_t unit, bool swapped);
  // The next chunk of whole lines, reading on while one line is longer than
  // the held text. False when a stop came while reading.
  bool Next(TChunk& chunk);
  // Moves past the chunk's bytes, keeping the unfinished line, and reads the
  // next part behind it. Then Abandoned() tells whether a stop came.
  void Advance(std::size_t bytes);

  bool Eof() const noexcept { return m_eof; }
  bool Abandoned() const noexcept { return m_abandoned; }
  // The file offset of the next chunk's first byte.
  std::uint64_t Base() const noexcept { return m_base; }
  std::uint64_t ReadTotal() const noexcept { return m_readTotal; }

 private:
  std::size_t Fill(std::size_t have, std::size_t want);
  template <class U>
  std::size_t CutAt(const U* data, std::size_t n);
  void ToFront();

  int m_fd;
  TReadBuffer& m_buf;
  std::size_t m_readSize;
  std::size_t m_maxLine;
  std::function<bool()> m_stopped;
  std::size_t m_have = 0;   // bytes held
  std::size_t m_start = 0;  // the next chunk's first byte in the buffer
  std::uint64_t m_base = 0;  // its file offset
  std::uint64_t m_readTotal = 0;
  std::uint64_t m_knownSize = ~std::uint64_t{0};  // none
  std::size_t m_unit = 1;
  bool m_swapped = false;
  bool m_eof = false;
  bool m_abandoned = false;
  // Units from the held text's start known to hold no line end: a line
  // longer than the buffer is scanned once, not again after every read.
  std::size_t m_noEndUnits = 0;
};

// Carries what buf[0..cut) leaves to the next chunk: the line count and the
// starts of the last ten lines, as file offsets (unitBytes per unit).
template <class U>
void CarryContext(TBufContext& ctx, const U* buf, std::size_t cut, std::uint64_t unitBytes);
extern template void CarryContext<char>(TBufContext&, const char*, std::size_t, std::uint64_t);
extern template void CarryContext<char16_t>(TBufContext&, const char16_t*, std::size_t, std::uint64_t);

// The units of a chunk of UTF-16 text: the chunk itself, swapped in place
// when big-endian (a copy would keep a buffer as large as a read resident
// in every worker).
const char16_t* ChunkUnits(char* data, std::size_t units, bool bigEndian) noexcept;

// The end of a piece of whole lines of data[0..n) from from on: the end of
// the line that holds from + piece (after its line end, a CR LF or NUL LF
// taken together), or n. Converted text is made a piece at a time, so that
// its units never take much more room than the piece.
std::size_t PieceEnd(const char* data, std::size_t from, std::size_t n, std::size_t piece) noexcept;

// JIS or EUC-JP text converted whole, as NkfConvertLines converts it, into
// out (grown as needed, by one unit a byte at first: no code makes more of
// a byte); lineStarts as there. The units produced.
std::size_t ConvertChunk(TNkfInput in, const char* data, std::size_t n, std::u16string& out,
                         std::vector<std::size_t>* lineStarts);

// A stream over the first bytes of a file, for the open-time code rule.
// With the file's descriptor, bytes past the held ones are read from the
// file at their offsets (pread: the descriptor's position stays), so that a
// detection sample longer than the first read needs no room of its own.
class TMemStream final : public TCharCodeStreamBase {
 public:
  TMemStream(const std::uint8_t* data, std::size_t n, int fd = -1) : m_data(data), m_size(n), m_fd(fd) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return -1; }
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Tell() override { return static_cast<std::int64_t>(m_pos); }
  const std::uint8_t* Peek(std::int64_t& available) override {
    available = m_pos < m_size ? static_cast<std::int64_t>(m_size - m_pos) : 0;
    return m_pos < m_size ? m_data + m_pos : nullptr;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  int m_fd;
  std::size_t m_pos = 0;
};

// Closes a descriptor at the end of a scope (nothing for a negative one).
struct FdCloser {
  int fd;
  ~FdCloser();
};
