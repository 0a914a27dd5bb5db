// Searching whole buffers instead of single lines.
//
// A buffer holds complete lines of one file in one unit width: bytes (ANSI,
// UTF-8, and the raw bytes of EUC-JP or JIS files) or UTF-16 units in native
// order. Lines end at CR, LF or NUL; CR LF and NUL LF end one line together,
// exactly as the line readers split them. A fast finder proposes candidates
// over the whole buffer; only the line around a candidate is isolated and
// tested, and line ends are counted only up to a hit. What comes out equals
// what a line-by-line loop over the same file would report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

struct TBufHit {
  std::size_t lineStart = 0;  // units into the buffer
  std::size_t lineEnd = 0;    // first unit after the line's text
  std::uint64_t lineIndex = 0;
  std::int32_t column = 0;
  std::uint32_t beforeCount = 0;   // preview lines available before the hit (0..10)
  std::uint64_t beforeOffset = 0;  // file offset of the first of them
  std::uint64_t afterOffset = 0;   // file offset of the next line
};

// Where a buffer sits in its file and what came before it.
struct TBufContext {
  std::uint64_t baseOffset = 0;  // file offset of unit 0
  std::uint64_t firstLine = 0;   // index of the line that starts at unit 0
  bool atEof = true;             // the buffer's end is the end of the file
  // File offsets of the up to 10 line starts before unit 0, oldest first.
  std::uint64_t prevStarts[10] = {};
  std::uint32_t prevCount = 0;
};

template <class U>
struct TBufSearchFns {
  // First candidate at or after from, or null. Optional: without it every line is tested.
  std::function<const U*(const U* buf, std::size_t count, std::size_t from)> find;
  // The line test: the column of the accepted match, or none.
  std::function<std::optional<std::int32_t>(const U* line, std::size_t count)> test;
};

enum class TSinkAnswer { Continue, Stop };

// Reports every hit line of buf[0..count) to sink, in order. Returns false
// when the sink stopped the search.
template <class U>
bool SearchBuffer(const U* buf, std::size_t count, const TBufContext& ctx, const TBufSearchFns<U>& fns,
                  const std::function<TSinkAnswer(const TBufHit&)>& sink);

// Line-end bookkeeping shared with the chunked reader.
template <class U>
struct TLineEnds {
  static bool IsTerm(U u) noexcept { return u == U(13) || u == U(10) || u == U(0); }
  // Start of the line holding position p.
  static std::size_t LineStart(const U* buf, std::size_t p) noexcept;
  // First terminator at or after p, or count.
  static std::size_t LineEnd(const U* buf, std::size_t p, std::size_t count) noexcept;
  // Start of the line before the one that starts at pos (pos > 0).
  static std::size_t PrevLineStart(const U* buf, std::size_t pos) noexcept;
  // The start of the line need lines before the one that starts at pos,
  // as many PrevLineStart steps would find it; stops early at the buffer's
  // start, with need left at the steps not taken.
  static std::size_t LinesBack(const U* buf, std::size_t pos, std::uint32_t& need) noexcept;
  // Position after the terminator at e (CR LF and NUL LF taken together).
  static std::size_t SkipTerm(const U* buf, std::size_t e, std::size_t count) noexcept;
  // Number of line ends in buf[from..to); to must not split a CR LF or NUL LF pair.
  static std::uint64_t Count(const U* buf, std::size_t from, std::size_t to) noexcept;
};

extern template bool SearchBuffer<char>(const char*, std::size_t, const TBufContext&, const TBufSearchFns<char>&,
                                        const std::function<TSinkAnswer(const TBufHit&)>&);
extern template bool SearchBuffer<char16_t>(const char16_t*, std::size_t, const TBufContext&,
                                            const TBufSearchFns<char16_t>&,
                                            const std::function<TSinkAnswer(const TBufHit&)>&);
extern template struct TLineEnds<char>;
extern template struct TLineEnds<char16_t>;
