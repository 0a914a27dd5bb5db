/*
 * Reads text files line by line in two ways, writes encoded text, and stamps files, copies file
 * times and empties directories. The fast path settles a file's code at opening, hands out lines
 * as pointers into a refilled buffer or a mapped section, and converts them on request into one
 * shared string. The general path pulls single units through a decoder chosen for the code and
 * builds each line from them. In both, the descriptor's offset runs ahead of the text delivered,
 * so a seek must also discard what is buffered. The writer collects encoded bytes and sends them
 * out in blocks; a failed write is remembered and makes the close fail.
 */
#include "text/Fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"
#include "text/Nkfdll.h"

namespace {

constexpr std::uint32_t kErrorOutOfMemory = 14;  // ERROR_OUTOFMEMORY: a line buffer cannot grow
constexpr std::uint32_t kErrorCancelled = 1223;   // ERROR_CANCELLED: the stop flag was raised
// One line may take this much at most; a file without line ends beyond it
// is a read error rather than an exhausted machine.
constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;

std::string FsPath(std::u16string_view path) { return PathToNative(path); }

// Repeats a read that a signal interrupted, so callers see only real errors. The result may be
// less than n; callers take 0 as the end of the file, so they must ask for at least one byte.
ssize_t ReadSome(int fd, void* buf, std::size_t n) {
  for (;;) {
    const ssize_t k = ::read(fd, buf, n);
    if (k >= 0 || errno != EINTR) return k;
  }
}

// write may accept only part of the data, so the loop goes on with the rest: of 10 bytes with 4
// accepted, the next call gets p + 4 and 6. After false, an unknown part of the data may already
// be in the file.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Opens a regular file for reading without ever blocking on a pipe or a
// device. Returns the descriptor or -1 with errno set.
int OpenRegularForRead(const char* path) {
  const int fd = OpenLongPath(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  int err = 0;
  // The type is taken from the open descriptor, not from the path, so it is the type of the very
  // file that will be read.
  if (fstat(fd, &st) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  else if (!S_ISREG(st.st_mode)) err = EINVAL;
  if (err) {
    ::close(fd);
    // close may change errno, so the reason found above is put back for the caller.
    errno = err;
    return -1;
  }
  // The non-blocking flag served the open call alone; reads are to wait in the ordinary way. A
  // failed query just leaves the flag as it is.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// The first unit of [from, to) that ends a line (CR, LF or 0), or to.
std::size_t FindBreak(const char* p, std::size_t from, std::size_t to) noexcept {
  // Looks at eight bytes at once. The expression in hasZero is nonzero exactly when some byte of v
  // is 0, and an XOR with a repeated LF or CR turns matching bytes into 0. For a byte 0x0A: 0x0A ^
  // 0x0A = 0, 0 - 1 gives 0xFF, and masking leaves 0x80. Borrows can mark a higher byte wrongly,
  // so the word only tells that there is a hit, not where.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = from;
  while (i + 8 <= to) {
    // memcpy because p + i need not be aligned for a 64-bit load.
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (hasZero(v) | hasZero(v ^ (kOnes * '\n')) | hasZero(v ^ (kOnes * '\r'))) break;
    i += 8;
  }
  // Finds the exact place in the word that stopped the loop above, and covers a tail shorter than
  // eight bytes.
  for (; i < to; ++i) {
    const char c = p[i];
    if (c == '\n' || c == '\r' || c == 0) return i;
  }
  return to;
}

// The same search over four 16-bit units at a time. CR and LF come in as they are stored, so
// big-endian text is scanned without swapping: its CR is 0x0D00 on a little-endian machine, and
// the pattern becomes 0x0D000D000D000D00.
std::size_t FindBreak(const char16_t* p, std::size_t from, std::size_t to, char16_t cr, char16_t lf) noexcept {
  constexpr std::uint64_t kOnes = 0x0001000100010001ull;
  constexpr std::uint64_t kHighs = 0x8000800080008000ull;
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t crs = kOnes * cr, lfs = kOnes * lf;
  std::size_t i = from;
  while (i + 4 <= to) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (hasZero(v) | hasZero(v ^ crs) | hasZero(v ^ lfs)) break;
    i += 4;
  }
  for (; i < to; ++i) {
    const char16_t c = p[i];
    if (c == lf || c == cr || c == 0) return i;
  }
  return to;
}

// Chooses the search by unit size. The byte version has CR and LF built in, so other line ends
// passed for narrow text would have no effect.
template <class T>
std::size_t FindLineEnd(const T* p, std::size_t from, std::size_t to, T cr, T lf) noexcept {
  if constexpr (sizeof(T) == 1) {
    (void)cr, (void)lf;
    return FindBreak(p, from, to);
  } else {
    return FindBreak(p, from, to, cr, lf);
  }
}

// 0x0D00 becomes 0x000D: the high byte moves down, and the cast cuts off what the left shift
// pushed past 16 bits.
char16_t Swap16(char16_t u) noexcept { return static_cast<char16_t>((u >> 8) | (u << 8)); }

}  // namespace

// ---------------------------------------------------------------------------
// Buffered line reader.

template <class T>
TFReadBuffer<T>::TFReadBuffer(TIFastFile& owner, int fd, T cr, T lf, T eofMark, std::size_t initialUnits,
                              std::size_t growUnits)
    : TFReadBufferBase<T>(owner, cr, lf, eofMark), m_fd(fd), m_growUnits(growUnits) {
  // m_capBytes counts only the bytes that reads may fill. The spare units of the allocation stay
  // outside it, so a terminator always has room behind the last unit.
  m_capBytes = initialUnits * sizeof(T);
  // One unit more for the 0 after a last line, and room for alignment.
  m_buf.reset(new (std::nothrow) std::uint8_t[m_capBytes + 2 * sizeof(T)]);
  // A failed allocation does not throw: the reader starts at its end, so ReadLine returns null at
  // once and m_lastError tells why.
  if (!m_buf) {
    m_capBytes = 0;
    m_eof = true;
    owner.m_lastError = kErrorOutOfMemory;
  }
}

// Forgets the buffered bytes without touching the descriptor, so the caller moves the descriptor
// as well. Without a buffer the reader stays at its end.
template <class T>
void TFReadBuffer<T>::Reset() {
  m_bytes = 0;
  m_pos = 0;
  m_eof = !m_buf;
}

// base is the file offset behind the last byte read; the bytes not yet delivered are taken off.
// With base 4096, 4096 bytes buffered and m_pos at 100 in narrow text, the result is 4096 - 3996 =
// 100.
template <class T>
std::uint64_t TFReadBuffer<T>::Position(std::uint64_t base) const {
  return base - (m_bytes - m_pos * sizeof(T));
}

// Makes room and reads once more. False means stopped, out of memory or a read error, with
// m_lastError set. The end of the file returns true with m_eof set, because the caller still has
// to deliver the last line. scan is corrected when the text moves, and pointers into the buffer
// are invalid afterwards.
template <class T>
bool TFReadBuffer<T>::Refill(std::size_t& scan) {
  const std::atomic<bool>* stop = this->m_owner.m_stop;
  if (stop && stop->load(std::memory_order_relaxed)) {
    this->m_owner.m_lastError = kErrorCancelled;
    m_eof = true;
    return false;
  }
  // Either branch leaves space for at least one byte, so the read below never asks for 0 bytes and
  // a result of 0 can only mean the end of the file.
  if (m_pos == 0 && m_bytes + sizeof(T) > m_capBytes) {
    // One line fills the whole buffer: grow it, by at least the step and at
    // least doubling, so that a long line costs time linear in its length.
    const std::size_t newCap =
        std::min(kMaxLineBytes, m_capBytes + std::max(m_growUnits * sizeof(T), m_capBytes));
    // With 64 KiB full and a step of 4 KiB, the new size is 128 KiB. At the ceiling newCap no
    // longer exceeds the old size, so bigger stays null and the line ends in the same error as a
    // failed allocation.
    std::uint8_t* bigger = newCap > m_capBytes ? new (std::nothrow) std::uint8_t[newCap + 2 * sizeof(T)] : nullptr;
    if (!bigger) {
      this->m_owner.m_lastError = kErrorOutOfMemory;
      m_eof = true;
      return false;
    }
    std::memcpy(bigger, m_buf.get(), m_bytes);
    m_buf.reset(bigger);
    m_capBytes = newCap;
  } else if (m_pos > 0) {
    // Move the partial line to the front.
    const std::size_t used = m_pos * sizeof(T);
    // The ranges may overlap, hence memmove. Indexes shift with the text: with m_pos 900 and scan
    // 1000, the search goes on at 100.
    std::memmove(m_buf.get(), m_buf.get() + used, m_bytes - used);
    m_bytes -= used;
    scan -= m_pos;
    m_pos = 0;
  }
  const ssize_t k = ReadSome(m_fd, m_buf.get() + m_bytes, m_capBytes - m_bytes);
  if (k < 0) {
    this->m_owner.m_lastError = static_cast<std::uint32_t>(errno);
    m_eof = true;
    return false;
  }
  if (k == 0) m_eof = true;
  m_bytes += static_cast<std::size_t>(k);
  // Keeps m_filePos equal to the descriptor's offset, the base from which Position counts back.
  this->m_owner.m_filePos += static_cast<std::uint64_t>(k);
  return true;
}

// Returns a pointer into the buffer, ended by a 0 that is written over the line end; it holds
// until the next call, which may move or replace the buffer. Null means the end or an error. A
// line limit of 0 means no limit; a longer line is shortened and flagged through m_lineCut, and
// the next call still starts at the following line.
template <class T>
const T* TFReadBuffer<T>::ReadLine(std::size_t& length) {
  const std::size_t limit = this->m_owner.m_lineLimit;
  bool cut = false;  // the line passed the limit: units after it are dropped as they come
  this->m_owner.m_lineCut = false;
  std::size_t scan = m_pos;
  for (;;) {
    // Fetched again in each pass, since Refill may have put the text into a new buffer.
    T* u = Units();
    std::size_t units = m_bytes / sizeof(T);
    const std::size_t k = m_buf ? FindLineEnd(u, scan, units, this->m_cr, this->m_lf) : units;
    if (k < units) {
      const T t = u[k];
      // Without this second look, a read ending in "a" CR followed by one starting with LF would
      // give "a" and then an empty line. Once m_eof is set nothing can follow, and the unit is
      // taken as it stands.
      if (t != this->m_lf && k + 1 == units && !m_eof) {
        // CR or 0 as the last unit read: see whether a line feed follows.
        scan = k;
        if (!Refill(scan)) return nullptr;
        continue;
      }
      std::size_t next = k + 1;
      // CR LF and 0 LF count as one line end. LF CR does not: the CR then ends an empty line of
      // its own.
      if (t != this->m_lf && next < units && u[next] == this->m_lf) ++next;
      // With a limit of 5, "abcdefgh" and LF gives k - m_pos = 8, so the 0 goes to index 5 and the
      // length is 5, while next still points behind the LF. cut may already be true from an
      // earlier pass that dropped units, when this distance no longer shows the full length.
      if (limit && k - m_pos > limit) cut = true;
      const std::size_t end = cut ? m_pos + limit : k;
      u[end] = 0;
      length = end - m_pos;
      const T* line = u + m_pos;
      m_pos = next;
      this->m_owner.m_lineCut = cut;
      return line;
    }
    if (limit && units - m_pos > limit) {
      // Keep the line's first units only: what follows is scanned for the
      // line end and dropped, so the buffer never grows past the limit. A
      // half unit at the end of a UTF-16 read stays, after the kept units.
      const std::size_t keep = (m_pos + limit) * sizeof(T);
      // 1 when a UTF-16 read stopped inside a unit, as with 101 bytes; 0 for narrow text. Losing
      // that byte would shift all units read after it.
      const std::size_t odd = m_bytes % sizeof(T);
      std::memmove(m_buf.get() + keep, m_buf.get() + m_bytes - odd, odd);
      m_bytes = keep + odd;
      units = m_pos + limit;
      cut = true;
    }
    // The last line has no line end. Half a unit left over is not counted in units and so is
    // dropped.
    if (m_eof) {
      if (m_pos >= units) return nullptr;
      length = units - m_pos;
      T* line = u + m_pos;
      m_pos = units;
      // A lone end-of-file mark is no line: "a", CR, LF, 0x1A gives "a" and then the end. The test
      // for cut keeps a long line shortened to one such unit from being taken for the mark.
      if (!cut && length == 1 && line[0] == this->m_eofMark) return nullptr;
      // May lie behind the last byte read; the spare units of the allocation make room for it.
      line[length] = 0;
      this->m_owner.m_lineCut = cut;
      return line;
    }
    // Resume behind the units already searched, so a line spread over many reads is not scanned
    // from its start each time.
    scan = units;
    if (!Refill(scan)) return nullptr;
  }
}

// Delivers lines straight from the mapped view. Nothing is written into it, so no 0 is put behind
// a line and callers must go by length; the line limit is not applied either. The end of the view
// ends a line too: a section that stops inside a line gives the first part as its last line.
// m_lastZero keeps the byte offset of a 0 that ended the line, or -1, for the size check in
// ReadLineRaw.
template <class T>
const T* TFReadBufferMMF<T>::ReadLine(std::size_t& length) {
  m_lastZero = static_cast<std::size_t>(-1);
  if (m_pos >= m_units) return nullptr;
  const T* line = m_view + m_pos;
  const std::size_t k = FindLineEnd(m_view, m_pos, m_units, this->m_cr, this->m_lf);
  if (k < m_units) {
    if (m_view[k] == 0) m_lastZero = k * sizeof(T);
    length = k - m_pos;
    std::size_t next = k + 1;
    if (m_view[k] != this->m_lf && next < m_units && m_view[next] == this->m_lf) ++next;
    m_pos = next;
    return line;
  }
  length = m_units - m_pos;
  m_pos = m_units;
  if (length == 1 && line[0] == this->m_eofMark) return nullptr;
  return line;
}

// The member bodies stand in this source file, so the unit types the program uses are instantiated
// here for other sources to link against.
template class TFReadBuffer<char>;
template class TFReadBuffer<char16_t>;
template class TFReadBufferMMF<char>;
template class TFReadBufferMMF<char16_t>;

// ---------------------------------------------------------------------------
// Fast reader.

TIFastFile::~TIFastFile() { Close(); }

// The converted path is a temporary that lives until the inner Open has returned; the pointer must
// not be kept beyond that.
bool TIFastFile::Open(std::u16string_view path, TCharCodeId forced) { return Open(FsPath(path).c_str(), forced); }

// Refuses when a file is already open. The members describing the file are set only after its code
// is settled, so a failed call leaves the reader closed and free to try again, with the cause in
// m_openErrno.
bool TIFastFile::Open(const char* path, TCharCodeId forced) {
  if (m_fd >= 0) return false;
  m_lastError = 0;
  m_openErrno = 0;
  const int fd = path ? OpenRegularForRead(path) : (errno = EINVAL, -1);
  if (fd < 0) {
    m_openErrno = errno;
    m_lastError = 1;
    return false;
  }
  // Only a hint that the file is read from front to back; a refusal changes nothing, so the result
  // is ignored.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  TCharCodeStreamW32 stream(fd);
  const TCodeResolution r = ResolveCharCode(stream, forced, m_detector, TResolveFor::FastReader);
  if (!r.ok) {
    m_openErrno = EIO;
    m_lastError = 1;
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_code = r.code;
  m_wide = r.wide;
  m_bom = r.bom;
  m_bomSize = r.skip;
  // Resolution leaves the descriptor just behind the mark, at 3 for a UTF-8 mark or 2 for a UTF-16
  // one. m_filePos must start at the same place or Tell would be off by the mark.
  m_filePos = r.skip;
  // All bits set stands for no page checked yet.
  m_zeroCheckedPage = ~std::uint64_t{0};
  MakeBufferedReader();
  return true;
}

// Sets up one reader, narrow or wide, that starts empty at the descriptor's present offset; m_fd,
// m_wide and m_code must be set before. Bytes an earlier reader had buffered are not carried over,
// so a caller who needs a definite place seeks to it afterwards.
void TIFastFile::MakeBufferedReader() {
  m_narrow.reset();
  m_wideReader.reset();
  if (!m_wide) {
    m_narrow = std::make_unique<TFReadBuffer<char>>(*this, m_fd, '\r', '\n', '\x1a', m_initialUnits, m_growUnits);
  } else if (m_code == ccUTF16BE) {
    // The stored units of a big-endian file, read as they lie.
    m_wideReader = std::make_unique<TFReadBuffer<char16_t>>(*this, m_fd, char16_t{0x0D00}, char16_t{0x0A00},
                                                             char16_t{0x1A00}, m_initialUnits, m_growUnits);
  } else {
    m_wideReader =
        std::make_unique<TFReadBuffer<char16_t>>(*this, m_fd, u'\r', u'\n', u'\x1a', m_initialUnits, m_growUnits);
  }
  m_mappedReaders = false;
}

// Can be called repeatedly. The readers go before the descriptor is closed, so none is left
// holding a number the system may hand out again. The error fields stay readable.
void TIFastFile::Close() noexcept {
  m_map.reset();
  m_narrow.reset();
  m_wideReader.reset();
  m_mappedReaders = false;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_filePos = 0;
  m_wide = false;
  m_code = ccDefault;
  m_bom = kBomNone;
  m_bomSize = 0;
}

bool TIFastFile::MapTruncated() { return m_mappedReaders && m_map && m_map->Truncated(); }

// Delivers one line in its stored form: on success either the narrow or the wide pointer is set,
// and big-endian units are not swapped. False means the end or an error; the plain end of the file
// does not set m_lastError.
bool TIFastFile::ReadLineRaw(const char** narrow, const char16_t** wide, std::size_t* length) {
  *narrow = nullptr;
  *wide = nullptr;
  *length = 0;
  m_lineCut = false;
  if (m_fd < 0) return false;
  if (MapTruncated()) {
    m_lastError = EIO;
    return false;
  }
  std::size_t len = 0;
  if (m_wide) {
    const char16_t* p = m_wideReader ? m_wideReader->ReadLine(len) : nullptr;
    if (!p) return false;
    *wide = p;
  } else {
    const char* p = m_narrow ? m_narrow->ReadLine(len) : nullptr;
    if (!p) return false;
    *narrow = p;
  }
  // The file shrank under the view while the line was read: what was read
  // past its end is zeros, not text. End with an error. Whole pages past the
  // end raise a bus error; the zeros of the last page do not, so a line
  // ended by a 0 byte makes us look at the size (once per page).
  if (m_mappedReaders && !MapTruncated()) {
    // The casts hold because m_mappedReaders is true only while the mapped kind of reader is
    // installed.
    const std::size_t zero = m_wide ? static_cast<TFReadBufferMMF<char16_t>*>(m_wideReader.get())->LastZeroByte()
                                    : static_cast<TFReadBufferMMF<char>*>(m_narrow.get())->LastZeroByte();
    if (zero != static_cast<std::size_t>(-1)) {
      // The offset of the 0 byte in the file. With a section at 65536 and the 0 at 100 in it, at
      // is 65636; a file of now 65636 bytes ends at offset 65635, so that 0 was never part of it
      // and the mapping is marked.
      const std::uint64_t at = m_map->Offset() + zero;
      const std::uint64_t page = at / TMmfMap::Granularity();
      if (page != m_zeroCheckedPage) {
        m_zeroCheckedPage = page;
        struct stat st {};
        if (fstat(m_fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= at) m_map->MarkTruncated();
      }
    }
  }
  if (MapTruncated()) {
    m_lastError = EIO;
    *narrow = nullptr;
    *wide = nullptr;
    return false;
  }
  *length = len;
  return true;
}

bool TIFastFile::ReadLine(const char** narrow, const char16_t** wide, std::size_t* length) {
  return ReadLineRaw(narrow, wide, length);
}

// Turns UTF-16BE, JIS, EUC-JP and UTF-8 lines into UTF-16 in m_conv, which the next call
// overwrites. UTF-16LE lines are passed on in place, and lines in other codes stay narrow, so the
// caller must look at which pointer is set. For JIS and EUC-JP the narrow pointer remains set
// beside the wide one.
bool TIFastFile::ReadLineConverted(const char** narrow, const char16_t** wide, std::size_t* length) {
  if (!ReadLineRaw(narrow, wide, length)) return false;
  const std::size_t n = *length;
  if (m_wide) {
    if (m_code == ccUTF16BE) {
      // m_conv only grows here and may be longer than the line, so the length comes from n, not
      // from its size.
      if (m_conv.size() < n + 1) m_conv.resize(n + 1);
      for (std::size_t i = 0; i < n; ++i) m_conv[i] = Swap16((*wide)[i]);
      m_conv[n] = 0;
      *wide = m_conv.data();
    }
    return true;
  }
  switch (m_code) {
    case ccJIS:
    case ccEUCJP: {
      // The terminator and the m_conv.size() - 1 further down both need at least one unit; on an
      // empty string the subtraction would wrap around.
      if (m_conv.empty()) m_conv.resize(1);
      if (n == 0) {
        m_conv[0] = 0;
        *wide = m_conv.data();
        return true;
      }
      // A negative result from Convert asks for more room. A line of 100 bytes is tried with 101,
      // 1226 and 3476 units. The bound on cap keeps it within the int that Convert takes, and
      // without a detector the loop does not run.
      std::size_t cap = n + 1;
      int units = -1;
      for (int attempt = 0; m_detector && attempt < 3 && units < 0 && cap <= 0x7FFFFFFF; ++attempt) {
        if (m_conv.size() < cap + 1) m_conv.resize(cap + 1);
        int inLen = static_cast<int>(n);
        units = m_detector->Convert(m_code, ccUTF16LE, *narrow, inLen, m_conv.data(), static_cast<int>(cap));
        cap = cap * 2 + 1024;
      }
      if (units < 0) {
        // No detector that converts: the converter directly, at any size.
        const TNkfInput in = m_code == ccJIS ? TNkfInput::JIS : TNkfInput::EUCJP;
        // units is taken as the length the whole output needs. If that does not fit, this call has
        // served as the measurement and the second one writes into a buffer of the right size.
        std::size_t need = NkfConvert(in, *narrow, n, m_conv.data(), m_conv.size() - 1).units;
        if (need + 1 > m_conv.size()) {
          m_conv.resize(need + 1);
          need = NkfConvert(in, *narrow, n, m_conv.data(), m_conv.size() - 1).units;
        }
        units = static_cast<int>(need);
      }
      m_conv[static_cast<std::size_t>(units)] = 0;
      *wide = m_conv.data();
      *length = static_cast<std::size_t>(units);
      return true;
    }
    case ccUTF8: {
      // The result replaces m_conv as a whole, so here its size is the length of the line.
      m_conv = DecodeUtf8Line(std::string_view(*narrow, n));
      *length = m_conv.size();
      *wide = m_conv.c_str();
      return true;
    }
    default:
      return true;
  }
}

// The offset of the next undelivered line, 0 when closed. Mapped readers count from the start of
// their section; buffered ones count back from what has been read.
std::uint64_t TIFastFile::Tell() const noexcept {
  if (m_fd < 0) return 0;
  const std::uint64_t base = (m_mappedReaders && m_map) ? m_map->Offset() : m_filePos;
  if (m_wide) return m_wideReader ? m_wideReader->Position(base) : base;
  return m_narrow ? m_narrow->Position(base) : base;
}

// offset counts bytes from the start of the file, mark included: the text behind a UTF-8 mark
// starts at 3. The readers are reset only after the descriptor has moved, so a failed seek leaves
// reading where it was.
bool TIFastFile::Seek(std::uint64_t offset) {
  if (m_fd < 0) return false;
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    m_lastError = static_cast<std::uint32_t>(errno);
    return false;
  }
  m_filePos = offset;
  if (m_narrow) m_narrow->Reset();
  if (m_wideReader) m_wideReader->Reset();
  return true;
}

// Makes the following lines come from the given part of the file. The first success swaps the
// buffered reader for a mapped one; later calls just give that reader a new view. The caller picks
// section bounds that suit its lines, since a line is not continued into the next section.
bool TIFastFile::MapSection(std::uint64_t offset, std::uint32_t length) {
  if (m_fd < 0) return false;
  if (m_wide && (offset & 1)) return false;  // units must stay aligned
  if (!m_map) m_map = std::make_unique<TMmfMap>();
  m_zeroCheckedPage = ~std::uint64_t{0};
  if (!m_map->Map(m_fd, offset, length)) {
    // A mapped reader must not go on with a view whose mapping could not be renewed, so buffered
    // reading takes over. If the reader was still the buffered one, it carries on untouched.
    if (m_mappedReaders) MakeBufferedReader();
    return false;
  }
  if (!m_mappedReaders) {
    m_narrow.reset();
    m_wideReader.reset();
    if (!m_wide) {
      m_narrow = std::make_unique<TFReadBufferMMF<char>>(*this, '\r', '\n', '\x1a');
    } else if (m_code == ccUTF16BE) {
      m_wideReader = std::make_unique<TFReadBufferMMF<char16_t>>(*this, char16_t{0x0D00}, char16_t{0x0A00},
                                                                  char16_t{0x1A00});
    } else {
      m_wideReader = std::make_unique<TFReadBufferMMF<char16_t>>(*this, u'\r', u'\n', u'\x1a');
    }
    m_mappedReaders = true;
  }
  if (m_wide) static_cast<TFReadBufferMMF<char16_t>*>(m_wideReader.get())->SetView(m_map->Data(), m_map->Length());
  else static_cast<TFReadBufferMMF<char>*>(m_narrow.get())->SetView(m_map->Data(), m_map->Length());
  return true;
}

// Mapped readers have nothing to read once the view is gone, so a buffered one replaces them and
// goes on at the descriptor's offset.
void TIFastFile::UnmapSection() {
  if (m_map) m_map->Unmap();
  if (m_fd >= 0 && m_mappedReaders) MakeBufferedReader();
}

// The pointer belongs to the mapping and is void after the next MapSection, UnmapSection or Close.
const std::uint8_t* TIFastFile::MappedBytes(std::size_t& length) const noexcept {
  if (!m_map || !m_map->IsMapped()) {
    length = 0;
    return nullptr;
  }
  length = m_map->Length();
  return m_map->Data();
}

// Loads the whole file behind the mark into m_raw, which stays in place until the next call, with
// a 0 after the last byte. A file larger than maxBytes gives false without setting m_lastError, so
// the caller can fall back to reading lines.
bool TIFastFile::ReadRaw(const std::uint8_t** data, std::size_t* size, std::uint64_t maxBytes) {
  *data = nullptr;
  *size = 0;
  if (m_fd < 0) return false;
  struct stat st {};
  if (fstat(m_fd, &st) != 0) {
    m_lastError = static_cast<std::uint32_t>(errno);
    return false;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  // A file that holds nothing but its mark gives 0 here and then succeeds with no bytes.
  const std::uint64_t want = fileSize > m_bomSize ? fileSize - m_bomSize : 0;
  if (want > maxBytes) return false;
  try {
    if (m_raw.size() < want + 1) m_raw.resize(want + 1);
  } catch (const std::bad_alloc&) {
    m_lastError = kErrorOutOfMemory;
    return false;
  }
  std::size_t got = 0;
  while (got < want) {
    // pread leaves the descriptor's offset alone, so the line readers and m_filePos stay in step.
    // It may return less than asked, hence the loop.
    const ssize_t k = ::pread(m_fd, m_raw.data() + got, want - got, static_cast<off_t>(m_bomSize + got));
    if (k < 0) {
      if (errno == EINTR) continue;
      m_lastError = static_cast<std::uint32_t>(errno);
      return false;
    }
    if (k == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(k);
  }
  m_raw[got] = 0;
  *data = m_raw.data();
  *size = got;
  return true;
}

// ---------------------------------------------------------------------------
// General files.

File::~File() {
  if (m_fd >= 0) ::close(m_fd);
}

int File::Close() {
  if (m_fd < 0) return 0;
  const int r = ::close(m_fd);
  // The descriptor is given up even when close reports an error; a second close might hit a number
  // that has been handed out again.
  m_fd = -1;
  if (r != 0) m_error = true;
  return r == 0 ? 0 : -1;
}

// Closes a file still open, then clears the error, in this order because closing may set it. The
// name is kept even if opening fails.
int IFile::OpenRead(const char* path) {
  Close();
  m_error = false;
  m_name = path ? path : "";
  m_fd = path ? OpenRegularForRead(path) : -1;
  if (m_fd < 0) {
    m_error = true;
    return -1;
  }
  return 0;
}

// Opens or creates the file for writing, keeping the old content unless truncate is set. readToo
// asks for read access as well, but a file that grants only writing is still accepted, so callers
// must cope with reads that fail.
int OFile::OpenWrite(const char* path, bool truncate, bool readToo) {
  Close();
  m_error = false;
  m_name = path ? path : "";
  if (!path) {
    m_error = true;
    return -1;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (truncate ? O_TRUNC : 0);
  int fd = -1;
  if (readToo) {
    // O_RDWR is an access mode of its own and not an addition to O_WRONLY, so the old mode has to
    // be removed first.
    fd = ::open(path, (flags & ~O_WRONLY) | O_RDWR, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(path, flags, 0666);  // a write-only file
  } else {
    fd = ::open(path, flags, 0666);
  }
  if (fd < 0 && errno == EACCES) {
    // An existing read-only file of ours: make it writable and try again.
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        ::chmod(path, st.st_mode | S_IWUSR) == 0)
      fd = ::open(path, flags, 0666);
  }
  if (fd < 0) {
    m_error = true;
    return -1;
  }
  // WriteAll treats each error but an interruption as failure, so writes must wait rather than
  // report that they would block.
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  m_fd = fd;
  return 0;
}

// ---------------------------------------------------------------------------
// Decoders.

template <class U>
bool TTextFileBufferT<U>::Fill() {
  auto* bytes = reinterpret_cast<std::uint8_t*>(m_buf);
  std::size_t have = 0;
  if (m_oddCount) {
    bytes[0] = m_odd[0];
    have = m_oddCount;
    m_oddCount = 0;
  }
  const ssize_t k = m_fd >= 0 ? ReadSome(m_fd, bytes + have, sizeof m_buf - have) : -1;
  if (k <= 0) {
    m_len = m_pos = 0;
    return false;  // the end (half a unit left over is dropped)
  }
  const std::size_t total = have + static_cast<std::size_t>(k);
  m_len = total / sizeof(U);
  m_pos = 0;
  if (total % sizeof(U)) {
    m_odd[0] = bytes[total - 1];
    m_oddCount = 1;
  }
  if (m_len == 0) return Fill();
  return true;
}

// Hands out a pushed-back unit first, then the buffer, refilled when it is used up. -1 marks the
// end and cannot be mistaken for text, since both unit types are unsigned.
template <class U>
int TTextFileBufferT<U>::GetChar() {
  if (m_back >= 0) {
    const int c = m_back;
    m_back = -1;
    return c;
  }
  if (m_pos >= m_len && !Fill()) return -1;
  return static_cast<int>(m_buf[m_pos++]);
}

// Bytes taken from the descriptor but not yet delivered, which TIFile::Tell subtracts. With 10
// UTF-16 units loaded, 4 delivered and one odd byte kept, that is 12 + 1 = 13.
template <class U>
std::uint64_t TTextFileBufferT<U>::ReadAhead() const {
  return (m_len - m_pos) * sizeof(U) + m_oddCount + (m_back >= 0 ? sizeof(U) : 0);
}

// Needed whenever the descriptor is moved; otherwise units, the odd byte or a pushed-back unit
// from the old place would come out first.
template <class U>
void TTextFileBufferT<U>::Reset() {
  m_len = m_pos = 0;
  m_oddCount = 0;
  m_back = -1;
}

template class TTextFileBufferT<unsigned char>;
template class TTextFileBufferT<char16_t>;

bool TTextFileBufferUTF16BE::Fill() {
  if (!TTextFileBufferUTF16::Fill()) return false;
  for (std::size_t i = 0; i < m_len; ++i) m_buf[i] = Swap16(m_buf[i]);
  return true;
}

// Decodes one character and returns it as UTF-16. A character above U+FFFF takes two calls: its
// high surrogate is returned at once and the low one waits in m_units. m_lastBytes holds how many
// file bytes the returned unit stands for.
int TTextFileBufferUTF8::GetChar() {
  if (m_pending > 0) {
    --m_pending;
    m_lastBytes = m_unitBytes[m_pending];
    return m_units[m_pending];
  }
  if (m_end) return -1;
  for (;;) {
    const int b = NextByte();
    if (b < 0) return -1;
    if (b < 0x80) {
      m_lastBytes = 1;
      return b;
    }
    if (b < 0xC0 || b >= 0xF8) continue;  // not a lead: skip the byte
    int need;
    std::uint32_t cp;
    if (b < 0xE0) need = 1, cp = b & 0x1F;
    else if (b < 0xF0) need = 2, cp = b & 0x0F;
    else need = 3, cp = b & 0x07;
    for (int i = 0; i < need; ++i) {
      const int t = NextByte();
      if (t <= 0) {
        // A 0 (or the end) inside a sequence ends the data.
        m_end = true;
        return -1;
      }
      cp = (cp << 6) | (static_cast<std::uint32_t>(t) & 0x3F);
    }
    m_lastBytes = need + 1;
    if (cp <= 0xFFFF) return static_cast<int>(cp);
    if (cp > 0x10FFFF) return 0xFFFD;
    // F0 9F 98 80 decodes to 0x1F600. The low half is 0xDC00 + 0x200 = 0xDE00, the high half
    // 0xD7C0 + 0x7D = 0xD83D; 0xD7C0 is 0xD800 with the 0x10000 offset already taken off.
    m_units[m_pending] = static_cast<int>(0xDC00 + (cp & 0x3FF));
    // The low half counts 0 bytes because the high half has already been counted with all four.
    m_unitBytes[m_pending++] = 0;
    return static_cast<int>(0xD7C0 + (cp >> 10));
  }
}

// Reads a large piece, converts it through the detector and then hands out the units one by one.
int TTextFileBufferCC::GetChar() {
  if (m_back >= 0) {
    const int c = m_back;
    m_back = -1;
    return c;
  }
  // A loop, because a piece made of 0 bytes alone converts to nothing and the next one must then
  // be tried.
  while (m_next >= m_units.size()) {
    if (m_end) return -1;
    std::string raw = std::move(m_rawLeft);
    m_rawLeft.clear();
    char buf[65536];
    bool atEnd = false;
    while (raw.size() < kPiece) {
      const ssize_t k = m_fd >= 0 ? ReadSome(m_fd, buf, sizeof buf) : -1;
      if (k <= 0) {
        atEnd = true;
        break;
      }
      raw.append(buf, static_cast<std::size_t>(k));
    }
    if (!atEnd) {
      // Cut behind the last line feed, so that a character split by the end of the read is not
      // converted in halves. From "ab", LF, "cd" the first three bytes are converted now and "cd"
      // starts the next piece. At the end of the file there is nothing to wait for and the whole
      // rest is converted.
      const std::size_t lf = raw.rfind('\n');
      if (lf != std::string::npos) {
        m_rawLeft = raw.substr(lf + 1);
        raw.resize(lf + 1);
      }
    } else {
      m_end = true;
    }
    // Convert between 0 bytes (the converter stops at one; the reader drops
    // them anyway).
    m_units.clear();
    m_next = 0;
    std::u16string piece;
    std::size_t start = 0;
    while (start < raw.size() && m_detector) {
      std::size_t stop = raw.find('\0', start);
      if (stop == std::string::npos) stop = raw.size();
      const std::size_t n = stop - start;
      if (n > 0 && n < 0x7FFFFFFF) {
        std::size_t cap = n + 1;
        for (int attempt = 0; attempt < 4; ++attempt) {
          piece.resize(cap);
          // Set anew for each attempt, since Convert takes the length by reference and may change
          // it.
          int len = static_cast<int>(n);
          const int units =
              m_detector->Convert(m_code, ccUTF16LE, raw.data() + start, len, piece.data(), static_cast<int>(cap));
          if (units >= 0) {
            m_units.append(piece.data(), static_cast<std::size_t>(units));
            break;
          }
          cap = cap * 2 + 1024;
        }
      }
      start = stop + 1;
    }
  }
  return m_units[m_next++];
}

// Clears the converted text and the end flag too, so reading can resume after a seek even when the
// end had been reached.
void TTextFileBufferCC::Reset() {
  TTextFileBufferUTF16::Reset();
  m_units.clear();
  m_next = 0;
  m_rawLeft.clear();
  m_end = false;
}

// ---------------------------------------------------------------------------
// General reader.

TIFile::~TIFile() { Close(); }

int TIFile::Open(std::u16string_view path, TCharCodeId forced, TCharCodeBase* detector) {
  return Open(FsPath(path).c_str(), forced, detector);
}

int TIFile::Open(const char* path, TCharCodeId forced, TCharCodeBase* detector) {
  m_decoder.reset();
  if (OpenRead(path) != 0) return -1;
  // Kept for Rewind, which runs the whole selection again.
  m_forced = forced;
  m_detector = detector;
  return Select();
}

// Goes back to the start, settles the code and installs a fresh decoder. Resolution expects the
// stream at 0 and leaves it behind the mark, where the decoder begins to read.
int TIFile::Select() {
  m_decoder.reset();
  if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
    m_error = true;
    return -1;
  }
  TCharCodeStreamFD stream(m_fd);
  const TCodeResolution r = ResolveCharCode(stream, m_forced, m_detector, TResolveFor::GeneralReader);
  if (!r.ok) {
    m_error = true;
    return -1;
  }
  m_code = r.code;
  m_wide = r.wide;
  m_ansi = false;
  if (r.wide) {
    if (r.code == ccUTF16BE) m_decoder = std::make_unique<TTextFileBufferUTF16BE>(m_fd);
    else m_decoder = std::make_unique<TTextFileBufferUTF16>(m_fd);
  } else if (r.convert && m_detector) {
    m_decoder = std::make_unique<TTextFileBufferCC>(m_fd, m_detector, r.code);
  } else if (r.code == ccUTF8) {
    m_decoder = std::make_unique<TTextFileBufferUTF8>(m_fd);
  } else if (r.code == ccASCII) {
    m_decoder = std::make_unique<TTextFileBufferAsc>(m_fd);
  } else {
    m_decoder = std::make_unique<TTextFileBufferAnsi>(m_fd);
    // This decoder yields single bytes, of which a Shift_JIS character may need two. ReadLine
    // therefore gathers the line's bytes and converts them together.
    m_ansi = true;
  }
  return 0;
}

// Returns the line's length in units, 0 for an empty line and -1 at the end. LF, CR and CR LF each
// end a line. Units 0 and 0x1A are dropped wherever they stand, unlike in the fast reader, where a
// 0 ends the line.
int TIFile::ReadLine(__uxstrW& line) {
  line.clear();
  if (!m_decoder) return -1;
  TTextFileBuffer& d = *m_decoder;
  if (m_ansi) m_bytes.clear();
  bool ended = false;  // a line end was read
  for (;;) {
    const int c = d.GetChar();
    if (c < 0) break;
    if (c == 0 || c == 0x1A) continue;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (c == '\r') {
      const int next = d.GetChar();
      // Whatever follows a lone CR belongs to the next line.
      if (next >= 0 && next != '\n') d.UngetChar(next);
      ended = true;
      break;
    }
    if (m_ansi) m_bytes.push_back(static_cast<char>(c));
    else line.push_back(static_cast<char16_t>(c));
  }
  if (m_ansi) {
    // A last line without a line end still counts: "a", LF, "b" gives 1, 1 and then -1. With "a",
    // LF alone the second call returns -1 rather than an empty line.
    if (!ended && m_bytes.empty()) return -1;
    line = AnsiToWide(m_bytes);
  } else if (!ended && line.empty()) {
    return -1;
  }
  return static_cast<int>(line.size());
}

// A bare seek to 0 would feed a byte-order mark to the decoder as text; selecting again skips it.
int TIFile::Rewind() { return Select(); }

// Moves to a byte offset, mark included, and keeps the decoder chosen at opening. Its buffered
// text is dropped because it belongs to the old place.
int TIFile::Seek(std::uint64_t offset) {
  if (m_fd < 0 || ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    m_error = true;
    return -1;
  }
  if (m_decoder) m_decoder->Reset();
  return 0;
}

// The descriptor stands behind everything the decoder has fetched. At 65536 with 60000 bytes still
// undelivered, the text position is 5536.
std::int64_t TIFile::Tell() const {
  if (m_fd < 0) return -1;
  const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return static_cast<std::int64_t>(pos) - static_cast<std::int64_t>(m_decoder ? m_decoder->ReadAhead() : 0);
}

int TIFile::Close() {
  // The decoder works on the descriptor and so goes before it is closed.
  m_decoder.reset();
  return File::Close();
}

// Reads until count bytes are there, so a smaller result means the end of the file. On an error
// the result is -1 even if some bytes had arrived, and the offset has moved past those.
std::int64_t BIFile::Read(void* buffer, std::size_t count) {
  if (m_fd < 0) return -1;
  std::size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t k = ReadSome(m_fd, p + done, count - done);
    if (k < 0) {
      m_error = true;
      return -1;
    }
    if (k == 0) break;
    done += static_cast<std::size_t>(k);
  }
  return static_cast<std::int64_t>(done);
}

int BIFile::Seek(std::uint64_t offset) {
  return (m_fd >= 0 && ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) >= 0) ? 0 : -1;
}

std::int64_t BIFile::Tell() const {
  if (m_fd < 0) return -1;
  const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t BOFile::Write(const void* buffer, std::size_t count) {
  if (m_fd < 0 || !WriteAll(m_fd, static_cast<const char*>(buffer), count)) {
    m_error = true;
    return -1;
  }
  return static_cast<std::int64_t>(count);
}

// ---------------------------------------------------------------------------
// Writer.

TOFileBase::~TOFileBase() { Close(); }

int TOFileBase::Create(std::u16string_view path) { return Create(FsPath(path).c_str()); }
int TOFileBase::OpenAppend(std::u16string_view path) { return OpenAppend(FsPath(path).c_str()); }

int TOFileBase::Create(const char* path) {
  m_out.clear();
  m_highSurrogate = -1;
  return OpenWrite(path, true);
}

// Continues an existing file or starts a new one. The position is set once instead of using
// O_APPEND, because the text has to overwrite a closing end-of-file mark: a file of 100 bytes
// ending in 0x1A is written from offset 99. If the last byte cannot be read, writing starts at the
// very end.
int TOFileBase::OpenAppend(const char* path) {
  m_out.clear();
  m_highSurrogate = -1;
  if (OpenWrite(path, false, true) != 0) return -1;
  struct stat st {};
  if (fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t end = st.st_size;
    unsigned char last = 0;
    if (end > 0 && ::pread(m_fd, &last, 1, end - 1) == 1 && last == 0x1A) --end;  // before an end-of-file mark
    if (::lseek(m_fd, end, SEEK_SET) < 0) {
      m_error = true;
      return -1;
    }
  }
  return 0;
}

// Text is encoded when it is put, so only later text takes the new code. A high surrogate still
// waiting for its partner is dropped. A failed flush is not returned here but stays in m_error for
// Close.
void TOFileBase::SetEncoding(int code) {
  Flush();
  m_code = code;
  m_highSurrogate = -1;
}

// Puts raw bytes at the current place, so it has to come before any text. A code without a mark
// gives -1 and leaves m_error alone.
int TOFileBase::WriteBOM() {
  switch (m_code) {
    case kUTF16LE: return PutBytes("\xFF\xFE", 2);
    case kUTF16BE: return PutBytes("\xFE\xFF", 2);
    case kUTF8: return PutBytes("\xEF\xBB\xBF", 3);
    default: return -1;
  }
}

int TOFileBase::Flush() {
  if (m_out.empty()) return 0;
  const bool ok = m_fd >= 0 && WriteAll(m_fd, m_out.data(), m_out.size());
  // Emptied even on failure: part of it may already be written, and a second attempt would write
  // that part twice.
  m_out.clear();
  if (!ok) {
    m_error = true;
    return -1;
  }
  return 0;
}

int TOFileBase::Close() {
  if (m_fd < 0) return 0;
  m_highSurrogate = -1;
  // Flushing needs the open descriptor, so it comes first; the file is closed even when it fails.
  const int f = Flush();
  const int c = File::Close();
  // An earlier failed write means the file is not what was written.
  return (f == 0 && c == 0 && !m_error) ? 0 : -1;
}

// The buffer is flushed once it reaches kBufferBytes, so it may pass that size by the length of
// one addition.
int TOFileBase::PutBytes(const char* bytes, std::size_t count) {
  if (m_fd < 0) return -1;
  m_out.append(bytes, count);
  return m_out.size() >= kBufferBytes ? Flush() : 0;
}

// Encodes the units into the buffer according to m_code; line ends are the caller's business. On
// -1 the units before the failure may already be in the file.
int TOFileBase::PutUnits(const char16_t* text, std::size_t count) {
  if (m_fd < 0) return -1;
  switch (m_code) {
    case kUTF16LE:
    case kUTF16BE:
      for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = text[i];
        // Splitting by shifts makes the byte order in the file independent of the machine's own.
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if (m_code == kUTF16LE) {
          m_out.push_back(lo);
          m_out.push_back(hi);
        } else {
          m_out.push_back(hi);
          m_out.push_back(lo);
        }
        if (m_out.size() >= kBufferBytes && Flush() != 0) return -1;
      }
      return 0;
    case kUTF8:
      for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = text[i];
        // The high surrogate is a member, so a pair divided between two calls is still joined.
        // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
        if (m_highSurrogate >= 0) {
          const int high = m_highSurrogate;
          m_highSurrogate = -1;
          if (u >= 0xDC00 && u <= 0xDFFF) {
            const std::uint32_t cp = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (u - 0xDC00);
            const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
            m_out.append(b, 4);
          }
          // An unpaired high surrogate goes, and the unit after it with it.
        } else if (u >= 0xD800 && u <= 0xDBFF) {
          m_highSurrogate = u;
        } else if (u < 0x80) {
          m_out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
          // U+00E9 becomes C3 A9: the upper bits 3 and the lower six bits 0x29.
          const char b[2] = {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
          m_out.append(b, 2);
        } else {
          // U+3042 becomes E3 81 82, from the bit groups 3, 1 and 2.
          const char b[3] = {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                             static_cast<char>(0x80 | (u & 0x3F))};
          m_out.append(b, 3);
        }
        if (m_out.size() >= kBufferBytes && Flush() != 0) return -1;
      }
      return 0;
    case kAnsi: {
      // In pieces, never splitting a surrogate pair.
      std::size_t i = 0;
      while (i < count) {
        std::size_t n = std::min<std::size_t>(count - i, 2048);
        // If unit 2047 of a full piece is a high surrogate, the piece shrinks to 2047 units and
        // the pair opens the next one.
        if (i + n < count && text[i + n - 1] >= 0xD800 && text[i + n - 1] <= 0xDBFF) --n;
        if (n == 0) n = 1;
        TConvResult how = TConvResult::Complete;
        const __uxstrA bytes = WideToAnsi(std::u16string_view(text + i, n), &how);
        if (how == TConvResult::Failed) {
          m_error = true;
          return -1;
        }
        m_out += bytes;
        if (m_out.size() >= kBufferBytes && Flush() != 0) return -1;
        i += n;
      }
      return 0;
    }
    default:
      m_error = true;
      return -1;
  }
}

// In text mode each LF is written as CR LF: "a", LF, "b" goes out as "a", CR LF and "b". A CR
// already in front of the LF is written as well. The line end passes through PutUnits so that it
// gets the file's code like the text.
int TOFileT<char16_t>::Write(const char16_t* text, std::size_t count) {
  if (m_fd < 0) return -1;
  if (!text || count == 0) return 0;
  if (!m_textMode) return PutUnits(text, count);
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] != u'\n') continue;
    if (PutUnits(text + start, i - start) != 0 || PutUnits(u"\r\n", 2) != 0) return -1;
    start = i + 1;
  }
  return PutUnits(text + start, count - start);
}

// The line end goes through Write too, so it is CR LF in text mode and a bare LF otherwise.
int TOFileT<char16_t>::WriteLine(std::u16string_view text) {
  if (Write(text.data(), text.size()) != 0) return -1;
  return Write(u"\n", 1);
}

// Opens a file to add text. Opening creates a missing file, so size 0 covers new and empty ones
// alike; these become UTF-16LE with a mark. For a file with content the code already set in out
// stays, and the caller must see that it fits.
int OpenProgramTextFile(TOFileW& out, const char* path) {
  if (out.OpenAppend(path) != 0) return -1;
  struct stat st {};
  if (fstat(out.Handle(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    out.SetEncoding(TOFileBase::kUTF16LE);
    if (out.WriteBOM() != 0) return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// File utilities.

namespace {

// Deletes the entries below the directory open as dirFd (consumed).
bool DeleteBelow(int dirFd) {
  // On success the directory stream owns the descriptor and closedir releases it; only on failure
  // is it still to be closed here.
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return false;
  }
  // Subdirectories are noted first and emptied after the scan, while other entries are deleted at
  // once. The first failure stops the work and leaves the rest in place.
  std::vector<std::string> subdirs;
  bool ok = true;
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    // A symbolic link is judged as a link, so it is unlinked itself and what it points to stays
    // untouched.
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      subdirs.emplace_back(name);
    } else if (unlinkat(dirfd(dir), name, 0) != 0) {
      ok = false;
      break;
    }
  }
  for (std::size_t i = 0; ok && i < subdirs.size(); ++i) {
    // O_NOFOLLOW makes the open fail if the name has become a link since the scan, instead of
    // descending into another tree.
    const int sub = openat(dirfd(dir), subdirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The order matters: a directory can be removed only once it is empty, and DeleteBelow closes
    // sub in either case.
    ok = sub >= 0 && DeleteBelow(sub) && unlinkat(dirfd(dir), subdirs[i].c_str(), AT_REMOVEDIR) == 0;
  }
  closedir(dir);
  return ok;
}

}  // namespace

// 0 stands for a null path or a file that cannot be examined, so callers can treat it as no stamp.
std::uint32_t GetFileStamp(const char* path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return 0;
  return FileTimeStamp(st.st_mtim);
}

std::uint32_t GetFileStamp(std::u16string_view path) { return GetFileStamp(FsPath(path).c_str()); }

bool CopyFileTimes(const char* source, const char* target) {
  struct stat st {};
  if (!source || !target || ::stat(source, &st) != 0) return false;
  // utimensat expects the access time first and the modification time second.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return utimensat(AT_FDCWD, target, times, 0) == 0;
}

bool CopyFileTimes(std::u16string_view source, std::u16string_view target) {
  return CopyFileTimes(FsPath(source).c_str(), FsPath(target).c_str());
}

// Deletes everything inside the directory but keeps the directory itself. After false, part of the
// content may be gone. The top directory may be named through a symbolic link, which is followed
// here, unlike links found below it.
bool DeleteTree(const char* directory) {
  if (!directory) return false;
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  return DeleteBelow(fd);
}

bool DeleteTree(std::u16string_view directory) { return DeleteTree(FsPath(directory).c_str()); }

// Stops at the first entry other than the two the system adds to a directory. A directory that
// cannot be opened also gives false, so false is no proof that it is empty.
bool DirHasEntries(const char* directory) {
  DIR* dir = directory ? opendir(directory) : nullptr;
  if (!dir) return false;
  bool any = false;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      any = true;
      break;
    }
  }
  closedir(dir);
  return any;
}

bool DirHasEntries(std::u16string_view directory) { return DirHasEntries(FsPath(directory).c_str()); }
