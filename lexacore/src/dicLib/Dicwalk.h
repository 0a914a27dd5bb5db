// Walking the records of one data block, rebuilding each word from the
// shared prefix and the stored tail. Internal to the engine's sources.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "Hdicdata.h"

namespace lexa {

// Orders by unsigned bytes; on a tie the shorter comes first, so "car" precedes "cart". The n test
// keeps memcmp away from the null pointer of an empty view.
inline int Compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Makes a view, not a copy; it is valid only while the bytes are.
inline std::string_view Sv(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// ---- walking the records of a block ----------------------------------------

struct Lexa::Pos {
  std::size_t e = 0;
  std::size_t off = 0;
  bool atEnd = false;
  bool exact = false;
  RecView rec;
  std::size_t prevOff = 0;
  // Owned copies, which outlive the Walker whose views they may come from.
  std::string word;
  std::string prev;
};

// Reads records strictly forward from offset 2, keeping the current and previous words in two
// fixed buffers. The block must outlive the Walker.
class Lexa::Walker {
 public:
  explicit Walker(const BlockBuf& b) : m_b(b) {}
  // 1: a record (its word rebuilt), 0: the end marker.
  int Next() {
    // Once the end is met, further calls return 0 and r still holds the last record.
    if (m_end) return 0;
    const std::size_t off = m_count == 0 ? 2 : r.next;
    RecView nr;
    const int k = ParseRecord(m_b.data.data(), m_b.size, off, m_b.wide, nr);
    if (k < 0) Fail(kErrDamaged, "HLexaData: record past the block");
    if (k == 0) {
      endOff = off;
      m_end = true;
      return 0;
    }
    if (m_count == 0 && nr.prefix != 0) Fail(kErrDamaged, "HLexaData: first record shares a prefix");
    if (nr.prefix > m_curLen) Fail(kErrDamaged, "HLexaData: shared prefix longer than the word");
    const std::size_t nl = nr.prefix + nr.tailLen;
    // Guards the copies below, as each buffer holds exactly kMaxWordBytes.
    if (nl > kMaxWordBytes || nl == 0) Fail(kErrDamaged, "HLexaData::recSearch");
    // The old word becomes the previous one, from which the shared prefix is then copied.
    std::swap(m_cur, m_prv);
    std::memcpy(m_cur, m_prv, nr.prefix);
    std::memcpy(m_cur + nr.prefix, m_b.data.data() + nr.tailOff, nr.tailLen);
    m_prvLen = m_curLen;
    m_curLen = nl;
    prevOff = m_count == 0 ? 0 : r.off;
    r = nr;
    ++m_count;
    return 1;
  }
  std::string_view Word() const { return Sv(m_cur, m_curLen); }
  // Empty on the first record, which has no predecessor.
  std::string_view PrevWord() const { return m_count > 1 ? Sv(m_prv, m_prvLen) : std::string_view(); }
  std::size_t Count() const { return m_count; }

  RecView r;
  std::size_t prevOff = 0;
  std::size_t endOff = 0;

 private:
  const BlockBuf& m_b;
  std::uint8_t m_a[kMaxWordBytes], m_bb[kMaxWordBytes];
  std::uint8_t* m_cur = m_a;
  std::uint8_t* m_prv = m_bb;
  std::size_t m_curLen = 0, m_prvLen = 0, m_count = 0;
  bool m_end = false;
};

}  // namespace lexa
