#include "engine/Chunkreader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "engine/Enginelog.h"

namespace {
constexpr std::size_t kPage = 4096;
// mremap moves the pages without copying them. The thread sanitizer does not
// follow it, so a buffer moved where another thread's buffer once lay would
// carry that thread's history and report races that are none: under it the
// buffer grows by copying.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMoveInPlace = false;
#else
constexpr bool kMoveInPlace = true;
#endif
}  // namespace

TReadBuffer::~TReadBuffer() {
  if (m_data) ::munmap(m_data, m_size);
}

void TReadBuffer::resize(std::size_t n) {
  if (n <= m_size) return;
  const std::size_t want = (n + kPage - 1) & ~(kPage - 1);
  void* p = MAP_FAILED;
  if (m_data && kMoveInPlace) {
    p = ::mremap(m_data, m_size, want, MREMAP_MAYMOVE);
  } else {
    p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED && m_data) {
      std::memcpy(p, m_data, m_size);
      ::munmap(m_data, m_size);
    }
  }
  if (p == MAP_FAILED) throw std::bad_alloc();
  m_data = static_cast<char*>(p);
  m_size = want;
}

void TReadBuffer::Release() noexcept {
  if (m_data) ::munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
  m_used = 0;
}

void TReadBuffer::Trim() noexcept {
  if (m_used > kKeep && m_size > kKeep) ::madvise(m_data + kKeep, m_size - kKeep, MADV_DONTNEED);
  m_used = 0;
}

TChunkReader::TChunkReader(int fd, TReadBuffer& buffer, std::size_t readSize, std::size_t maxLine,
                           std::function<bool()> stopped)
    : m_fd(fd), m_buf(buffer), m_readSize(readSize), m_maxLine(maxLine), m_stopped(std::move(stopped)) {}

// Fills buf[have..want) from the file; returns the bytes now held and sets
// eof when the file ended.
std::size_t TChunkReader::Fill(std::size_t have, std::size_t want) {
  if (m_buf.size() < want) m_buf.resize(want);
  while (have < want && !m_eof) {
    // Read in chunks, looking for a stop between them: one long line may
    // take hundreds of megabytes.
    const std::size_t ask = std::min(want - have, TReadBuffer::kChunk);
    const ssize_t r = ::read(m_fd, m_buf.data() + have, ask);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      m_eof = true;
      break;
    }
    have += static_cast<std::size_t>(r);
    m_readTotal += static_cast<std::uint64_t>(r);
    m_buf.Use(have);
    if (static_cast<std::size_t>(r) < ask && m_readTotal == m_knownSize) {
      m_eof = true;
      break;
    }
    if (have < want && m_stopped()) {
      m_abandoned = true;
      break;
    }
  }
  return have;
}

void TChunkReader::Begin(std::size_t skip, std::size_t unit, bool swapped) {
  m_start = skip;
  m_base = skip;
  m_unit = unit;
  m_swapped = swapped;
}

// The end of the last whole line in data[0..n). A CR or NUL at the very end
// may pair with an LF not yet read: its line is not known to be whole, so
// the cut goes before that line, never between its text and its end.
template <class U>
std::size_t TChunkReader::CutAt(const U* data, std::size_t n) {
  auto at = [&](std::size_t i) {
    if constexpr (sizeof(U) == 2) {
      if (m_swapped) return static_cast<U>(data[i] << 8 | data[i] >> 8);
    }
    return data[i];
  };
  std::size_t p = n;
  if (p > 0 && at(p - 1) != U(10) && TLineEnds<U>::IsTerm(at(p - 1))) --p;
  const std::size_t floor = std::min(m_noEndUnits, p);
  while (p > floor && !TLineEnds<U>::IsTerm(at(p - 1))) --p;
  if (p > floor) return p;
  // None in the new text either; all but the last unit (a CR that may
  // pair with the next read's LF) is known to hold none.
  m_noEndUnits = n > 0 ? n - 1 : 0;
  return 0;
}

void TChunkReader::ToFront() {
  if (m_start == 0) return;
  std::memmove(m_buf.data(), m_buf.data() + m_start, m_have - m_start);
  m_have -= m_start;
  m_start = 0;
}

bool TChunkReader::Next(TChunk& chunk) {
  for (;;) {
    // Whole units only; an odd last byte of a UTF-16 file is no unit.
    std::size_t avail = m_have - m_start;
    if (m_unit == 2) avail &= ~std::size_t(1);
    std::size_t cut = avail;
    bool tooLong = false;
    if (!m_eof) {
      cut = m_unit == 2 ? CutAt(reinterpret_cast<const char16_t*>(m_buf.data() + m_start), avail / 2) * 2
                        : CutAt(m_buf.data() + m_start, avail);
      if (cut == 0 && avail >= m_maxLine) {
        // A line as long as a whole mapped section: it is searched as far
        // as it is held, and the file ends there.
        EngineLog("Too big section!! enlarge pagesize or continue to map the next page");
        cut = avail;
        tooLong = true;
      } else if (cut == 0) {  // one line longer than the buffer: read on
        ToFront();
        m_have = Fill(m_have, std::min(std::max(m_buf.size() * 2, m_have + m_readSize), m_maxLine + m_unit));
        if (m_abandoned) return false;
        continue;
      }
    }
    chunk.data = m_buf.data() + m_start;
    chunk.bytes = cut;
    chunk.last = (m_eof && cut == avail) || tooLong;
    return true;
  }
}

void TChunkReader::Advance(std::size_t bytes) {
  m_base += bytes;
  m_start += bytes;
  m_noEndUnits = 0;
  ToFront();
  m_have = Fill(m_have, m_have + m_readSize);
}

template <class U>
void CarryContext(TBufContext& ctx, const U* buf, std::size_t cut, std::uint64_t unitBytes) {
  const std::uint64_t lines = TLineEnds<U>::Count(buf, 0, cut);
  // Newest first, then put in order with the older ones.
  std::uint64_t newer[10];
  std::uint32_t n = 0;
  for (std::size_t pos = cut; n < 10 && pos > 0;) {
    pos = TLineEnds<U>::PrevLineStart(buf, pos);
    newer[n++] = ctx.baseOffset + pos * unitBytes;
  }
  std::uint64_t merged[10];
  std::uint32_t m = 0;
  const std::uint32_t keepOld = std::min<std::uint32_t>(ctx.prevCount, 10 - n);
  for (std::uint32_t i = ctx.prevCount - keepOld; i < ctx.prevCount; ++i) merged[m++] = ctx.prevStarts[i];
  for (std::uint32_t i = n; i-- > 0;) merged[m++] = newer[i];
  std::copy(merged, merged + m, ctx.prevStarts);
  ctx.prevCount = m;
  ctx.firstLine += lines;
}

template void CarryContext<char>(TBufContext&, const char*, std::size_t, std::uint64_t);
template void CarryContext<char16_t>(TBufContext&, const char16_t*, std::size_t, std::uint64_t);

const char16_t* ChunkUnits(char* data, std::size_t units, bool bigEndian) noexcept {
  if (bigEndian) {
    for (std::size_t i = 0; i < units; ++i) {
      std::uint16_t u;
      std::memcpy(&u, data + 2 * i, 2);
      u = static_cast<std::uint16_t>(u << 8 | u >> 8);
      std::memcpy(data + 2 * i, &u, 2);
    }
  }
  return reinterpret_cast<const char16_t*>(data);
}

std::size_t PieceEnd(const char* data, std::size_t from, std::size_t n, std::size_t piece) noexcept {
  if (piece >= n - from) return n;
  return TLineEnds<char>::SkipTerm(data, TLineEnds<char>::LineEnd(data, from + piece, n), n);
}

std::size_t ConvertChunk(TNkfInput in, const char* data, std::size_t n, std::u16string& out,
                         std::vector<std::size_t>* lineStarts) {
  if (out.size() < n + 16) out.resize(n + 16);
  std::size_t units = NkfConvertLines(in, data, n, out.data(), out.size(), lineStarts);
  if (units > out.size()) {
    out.resize(units);
    units = NkfConvertLines(in, data, n, out.data(), out.size(), lineStarts);
  }
  return units;
}

std::int64_t TMemStream::Read(void* buffer, std::int64_t count) {
  auto want = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  if (m_pos < m_size) {
    done = std::min(want, m_size - m_pos);
    std::memcpy(out, m_data + m_pos, done);
    m_pos += done;
  }
  while (m_fd >= 0 && done < want) {
    const ssize_t r = ::pread(m_fd, out + done, want - done, static_cast<off_t>(m_pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
    m_pos += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t TMemStream::Seek(std::int64_t offset, int origin) {
  const std::int64_t base = origin == SEEK_CUR   ? static_cast<std::int64_t>(m_pos)
                            : origin == SEEK_END ? static_cast<std::int64_t>(m_size)
                                                 : 0;
  const std::int64_t p = base + offset;
  // Past the held bytes only where the file can be read on.
  if (p < 0 || (m_fd < 0 && static_cast<std::size_t>(p) > m_size)) return 0;
  m_pos = static_cast<std::size_t>(p);
  return p;
}

FdCloser::~FdCloser() {
  if (fd >= 0) ::close(fd);
}
