// The search cursor of a dictionary: set-up, jumps and stepping in key order.
#include "Bocu1.h"
#include "Dicwalk.h"
#include "Hdicdata.h"
#include "commonLib/prgcommon.h"

namespace lexa {

namespace {
using Cur = AllSearchParam;

// Bits inside this mask form the mode, which CursorMatch compares as a whole number. The three
// flags from 0x800 up fall outside it, so they are read from m_cur.flags and never disturb the
// mode cases.
constexpr std::uint32_t kModeMask = 0x020007FF;
constexpr std::uint32_t kFlagWord = 1, kFlagTrans = 2, kFlagExample = 0x20, kFlagPron = 0x80;
constexpr std::uint32_t kFlagNoCase = 0x800, kFlagIncremental = 0x1000, kFlagFilterInc = 0x2000;

// Maps each UTF-16 unit on its own, so the length never changes.
void LowerInPlace(std::u16string& s) {
  const char16_t* t = LowerTableW();
  for (auto& c : s) c = t[c];
}

bool StartsWith(std::string_view w, std::string_view p) { return w.size() >= p.size() && w.compare(0, p.size(), p) == 0; }
}  // namespace

// Returns the block of index entry e from the shared cache or from the cursor's own buffer. The
// reference can be to m_cur.buf, which a later call for another entry refills, so copy what is
// needed before asking again.
const BlockBuf& Lexa::CursorBlock(std::size_t e) {
  if (static_cast<long>(e) == m_cacheEntry) return m_cache;
  BlockBuf& b = m_cur.buf;
  if (b.block != m_index[e].block || b.gen != m_gen || b.size == 0) {
    // Size 0 marks the buffer as unusable. If ReadRun throws, the next call reads again instead of
    // accepting a half-filled block.
    b.size = 0;
    ReadRun(m_index[e].block, b);
    b.gen = m_gen;
  }
  return b;
}

bool Lexa::CursorRecordAt(const BlockBuf& b, std::size_t off, RecView& r) {
  const int k = ParseRecord(b.data.data(), b.size, off, b.wide, r);
  if (k < 0) Fail(kErrDamaged, "HLexaData: record past the block");
  return k == 1;
}

// Needs the shift table InitSearch built from the same pattern. For "abc" the shifts are a=3, b=2,
// c=1 and 4 for the rest. In "xxabc" the first window fails, the unit after it is b, and moving by
// 2 lands on the match.
bool Lexa::TextMatch(std::u16string_view hay) const {
  const std::u16string& pat = m_cur.text;
  const std::size_t m = pat.size(), n = hay.size();
  if (m == 0) return true;
  if (n < m) return false;
  // Quick search (Sunday): shift by the unit after the window.
  std::size_t i = 0;
  while (i + m <= n) {
    if (std::equal(pat.begin(), pat.end(), hay.begin() + static_cast<long>(i))) return true;
    // The window touches the end here, so there is no following unit to look up.
    if (i + m >= n) break;
    i += m_cur.shift[hay[i + m]];
  }
  return false;
}

// Tests the record r against the mode. m_cur.word must already hold the rebuilt word of r, because
// the record itself stores only a tail.
bool Lexa::CursorMatch(const BlockBuf& b, const RecView& r) {
  const std::uint8_t a = r.attr;
  const std::uint32_t mode = m_cur.mode;
  switch (mode) {
    case 4: return true;
    case 12: return (a & kAttrMemory) != 0;
    case 16: return (a & kAttrMark2) != 0;
    case 64: {
      const int lv = a & kAttrLevel;
      return lv >= m_cur.lvLow && lv <= m_cur.lvHigh;
    }
    default: break;
  }
  if (!(mode & (kFlagWord | kFlagTrans | kFlagExample | kFlagPron))) return true;
  const bool nocase = (m_cur.flags & kFlagNoCase) != 0;
  // Takes its string by value, so lowering changes only a copy. The pattern was lowered once in
  // InitSearch.
  auto test = [&](std::u16string s) {
    if (nocase) LowerInPlace(s);
    return TextMatch(s);
  };
  // The word is tried first because it needs no parsing of the body.
  if ((mode & kFlagWord) && test(Bocu1Decode(m_cur.word))) return true;
  if (mode & (kFlagTrans | kFlagExample | kFlagPron)) {
    Japa j;
    if (!ParseBody(b.data.data() + r.bodyOff, r.bodyLen, r.attr, b.wide, j)) Fail(kErrDamaged, "record body");
    if ((mode & kFlagTrans) && test(j.trans)) return true;
    // An empty pattern matches any text, so without the attribute test a plain record would match
    // on an example it does not have.
    if ((a & kAttrExtended) && (mode & kFlagExample) && test(j.example)) return true;
    if ((a & kAttrExtended) && (mode & kFlagPron) && test(j.pron)) return true;
  }
  return false;
}

int Lexa::CursorDeliver(const BlockBuf& b, const RecView& r, std::u16string& word, Japa& body) {
  if (!ParseBody(b.data.data() + r.bodyOff, r.bodyLen, r.attr, b.wide, body)) Fail(kErrDamaged, "record body");
  word.clear();
  Bocu1Decode(m_cur.word, word);
  return 1;
}

// Walks the whole block, since the last word can only be rebuilt from those before it. Leaves the
// cursor on that record.
void Lexa::CursorLastRecord(const BlockBuf& b, RecView& r) {
  Walker w(b);
  if (w.Next() != 1) Fail(kErrDamaged, "empty data block");
  while (true) {
    r = w.r;
    m_cur.word.assign(w.Word());
    if (w.Next() != 1) break;
  }
  m_cur.off = r.off;
}

// Places the cursor so that the next step gives the wanted record. With bat, cat, dog in one block
// and "cat" sought, an inclusive forward jump stands on bat and Next gives cat; an exclusive one
// stands on cat and Next gives dog; a backward one stands on cat and Prev gives bat.
void Lexa::CursorJumpImpl(const std::string& enc, bool backward, bool inclusive) {
  const long cnt = static_cast<long>(m_index.size());
  m_cur.change = m_changeCount;
  m_cur.off = Cur::kBefore;
  if (enc.empty() || cnt == 0) {
    // An empty word means the far end: Prev then starts at the last record, Next at the first.
    m_cur.e = backward ? cnt : -1;
    return;
  }
  std::size_t e = IndexSearch(enc);
  const BlockBuf* b = &CursorBlock(e);
  Walker w(*b);
  bool found = false;
  while (w.Next() == 1) {
    if (Compare(w.Word(), enc) >= 0) {
      found = true;
      break;
    }
  }
  std::size_t off, prevOff = 0;
  std::string word, prev;
  if (found) {
    off = w.r.off;
    word.assign(w.Word());
    prev.assign(w.PrevWord());
    prevOff = w.prevOff;
  } else {
    // Every word in this block is below enc, so the candidate is the first record of the following
    // entry.
    if (static_cast<long>(e) + 1 >= cnt) {
      m_cur.e = cnt;  // above every entry
      return;
    }
    ++e;
    b = &CursorBlock(e);
    Walker w2(*b);
    if (w2.Next() != 1) Fail(kErrDamaged, "empty data block");
    off = w2.r.off;
    word.assign(w2.Word());
  }
  m_cur.e = static_cast<long>(e);
  const bool exact = word == enc;
  if (!backward && (inclusive || !exact)) {
    // Step back one record so the next step delivers the found one.
    if (off == 2) {
      // The first record has no predecessor and prevOff is 0, which is not a record offset.
      // kBefore makes Next start the block afresh.
      m_cur.off = Cur::kBefore;
    } else {
      m_cur.off = prevOff;
      // Next rebuilds its word from this one, so word and offset must always move together.
      m_cur.word = prev;
    }
  } else {
    m_cur.off = off;
    m_cur.word = word;
  }
}

// Sets the filter for later steps. Only the incremental branch moves the cursor; otherwise placing
// it is left to InitScan, Jump or DirectJump.
int Lexa::InitSearch(std::uint32_t flags, std::u16string_view text) {
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  // The shared lock admits several readers at once, so the one cursor needs its own mutex, taken
  // after m_rw.
  std::lock_guard cl(m_curMutex);
  return Run_("initsearch", false, [&] {
    m_cur.flags = flags;
    m_cur.mode = flags & kModeMask;
    m_cur.prefixOn = false;
    m_cur.prefix.clear();
    m_cur.text.clear();
    m_cur.shift.clear();
    m_cur.lvLow = 0;
    m_cur.lvHigh = 15;
    if (m_cur.mode == 64) {
      // Two digits give the range; missing digits leave it open.
      if (text.size() >= 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9') {
        const int a = text[0] - '0', b = text[1] - '0';
        // The digits may come in either order: "52" gives levels 2 to 5.
        m_cur.lvLow = std::min(a, b);
        m_cur.lvHigh = std::max(a, b);
      }
    } else if ((flags & kFlagIncremental) && (m_cur.mode & kFlagWord)) {
      std::string enc = EncodeText(m_lp, text);
      if (enc.size() > kMaxWordBytes) Fail(kErrBadWord);
      m_cur.prefixOn = true;
      m_cur.prefix = enc;
      // Words with a common prefix are neighbours in key order, so the scan starts at the first
      // word not below the prefix and ends at the first that lacks it.
      CursorJumpImpl(enc, false, true);
    } else if (m_cur.mode & (kFlagWord | kFlagTrans | kFlagExample | kFlagPron)) {
      m_cur.text.assign(text.substr(0, 65535));
      if (flags & kFlagNoCase) LowerInPlace(m_cur.text);
      const std::size_t m = m_cur.text.size();
      m_cur.shift.assign(65536, static_cast<std::uint32_t>(m + 1));
      // Later units overwrite earlier ones, so the rightmost occurrence counts: "abca" gives a=1,
      // b=3, c=2 and 5 for the rest.
      for (std::size_t i = 0; i < m; ++i) m_cur.shift[m_cur.text[i]] = static_cast<std::uint32_t>(m - i);
    }
    m_cur.change = m_changeCount;
  });
}

int Lexa::Jump(std::u16string_view word, bool backward, bool inclusive) {
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  std::lock_guard cl(m_curMutex);
  return Run_("jump", false, [&] {
    std::string enc = EncodeText(m_lp, word);
    if (enc.size() > kMaxWordBytes) Fail(kErrBadWord);
    CursorJumpImpl(enc, backward, inclusive);
  });
}

// Rewinds and drops the prefix limit but keeps the mode and pattern, so a filter set by InitSearch
// still applies.
int Lexa::InitScan() {
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  std::lock_guard cl(m_curMutex);
  m_cur.e = -1;
  m_cur.off = Cur::kBefore;
  m_cur.prefixOn = false;
  m_cur.change = m_changeCount;
  return kErrNone;
}

int Lexa::DirectJump(long n, bool* ok) {
  *ok = false;
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  std::lock_guard cl(m_curMutex);
  // An entry out of range is no error: ok stays false and the cursor does not move.
  if (n < 0 || n >= static_cast<long>(m_index.size())) return kErrNone;
  m_cur.e = n;
  m_cur.off = Cur::kBefore;
  m_cur.change = m_changeCount;
  *ok = true;
  return kErrNone;
}

// Counts index entries, not records: entry 3 of 8 gives 37.
int Lexa::Percent() {
  std::shared_lock lk(m_rw);
  std::lock_guard cl(m_curMutex);
  const long cnt = static_cast<long>(m_index.size());
  if (m_cur.e < 0 || cnt == 0) return 0;
  if (m_cur.e >= cnt) return 100;
  return static_cast<int>(m_cur.e * 100 / cnt);
}

// Returns 1 for a delivered record, 0 when a block is used up and the caller may call again, -2
// when nothing follows, -1 on error.
int Lexa::Next(std::u16string& word, Japa& body) {
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) {
    m_err = kErrNotOpen;
    return -1;
  }
  std::lock_guard cl(m_curMutex);
  // Stored offsets may no longer fit after a change to the dictionary, so stepping is refused
  // until the cursor is placed again.
  if (m_cur.change != m_changeCount) {
    m_err = kErrChanged;
    return -1;
  }
  int result = -1;
  const int rc = Run_("next", false, [&] {
    const long cnt = static_cast<long>(m_index.size());
    for (;;) {
      if (m_cur.e < 0) {
        if (cnt == 0) { result = -2; return; }
        m_cur.e = 0;
        m_cur.off = Cur::kBefore;
      }
      if (m_cur.e >= cnt) {
        m_cur.e = cnt;
        result = -2;
        return;
      }
      if (m_cur.off == Cur::kEnd) {
        ++m_cur.e;
        m_cur.off = Cur::kBefore;
        continue;
      }
      const BlockBuf& b = CursorBlock(static_cast<std::size_t>(m_cur.e));
      RecView r;
      if (m_cur.off == Cur::kBefore) {
        if (!CursorRecordAt(b, 2, r)) Fail(kErrDamaged, "empty data block");
        if (r.prefix != 0 || r.tailLen == 0 || r.tailLen > kMaxWordBytes) Fail(kErrDamaged, "HLexaData::recSearch");
        m_cur.word.assign(reinterpret_cast<const char*>(b.data.data() + r.tailOff), r.tailLen);
      } else {
        RecView cur;
        if (!CursorRecordAt(b, m_cur.off, cur)) Fail(kErrDamaged, "cursor position");
        if (!CursorRecordAt(b, cur.next, r)) {
          // Stopping here limits one call to one block even when the filter rejects every record.
          m_cur.off = Cur::kEnd;
          result = 0;
          return;
        }
        if (r.prefix > m_cur.word.size() || r.prefix + r.tailLen > kMaxWordBytes || r.prefix + r.tailLen == 0)
          Fail(kErrDamaged, "HLexaData::recSearch");
        // Keeps the shared start and adds the tail: after "car", prefix 2 and tail "t" give "cat".
        m_cur.word.resize(r.prefix);
        m_cur.word.append(reinterpret_cast<const char*>(b.data.data() + r.tailOff), r.tailLen);
      }
      // Moved before the filters run, so a rejected record is passed over by the next round.
      m_cur.off = r.off;
      if (m_cur.prefixOn && !StartsWith(m_cur.word, m_cur.prefix)) {
        result = -2;
        return;
      }
      if ((!m_cur.prefixOn || (m_cur.flags & kFlagFilterInc)) && !CursorMatch(b, r)) continue;
      result = CursorDeliver(b, r, word, body);
      return;
    }
  });
  return rc ? -1 : result;
}

// Mirror of Next with the same return values; 0 here means the start of a block was reached.
int Lexa::Prev(std::u16string& word, Japa& body) {
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) {
    m_err = kErrNotOpen;
    return -1;
  }
  std::lock_guard cl(m_curMutex);
  if (m_cur.change != m_changeCount) {
    m_err = kErrChanged;
    return -1;
  }
  int result = -1;
  const int rc = Run_("prev", false, [&] {
    const long cnt = static_cast<long>(m_index.size());
    for (;;) {
      if (m_cur.e < 0 || cnt == 0) {
        m_cur.e = -1;
        result = -2;
        return;
      }
      if (m_cur.e >= cnt) {
        m_cur.e = cnt - 1;
        m_cur.off = Cur::kEnd;
      }
      if (m_cur.off == Cur::kBefore) {
        if (m_cur.e == 0) {
          m_cur.e = -1;
          result = -2;
          return;
        }
        --m_cur.e;
        m_cur.off = Cur::kEnd;
        continue;
      }
      const BlockBuf& b = CursorBlock(static_cast<std::size_t>(m_cur.e));
      RecView r;
      if (m_cur.off == Cur::kEnd) {
        CursorLastRecord(b, r);
      } else {
        if (m_cur.off == 2) {
          m_cur.off = Cur::kBefore;
          result = 0;
          return;
        }
        // The record before the current one, found from the block's start.
        Walker w(b);
        bool got = false;
        while (w.Next() == 1) {
          if (w.r.next == m_cur.off) {
            got = true;
            break;
          }
          // Passing the offset without a hit means it is not a record boundary.
          if (w.r.off >= m_cur.off) break;
        }
        if (!got) Fail(kErrDamaged, "cursor position");
        r = w.r;
        m_cur.word.assign(w.Word());
        m_cur.off = r.off;
      }
      if (m_cur.prefixOn && !StartsWith(m_cur.word, m_cur.prefix)) {
        result = -2;
        return;
      }
      if ((!m_cur.prefixOn || (m_cur.flags & kFlagFilterInc)) && !CursorMatch(b, r)) continue;
      result = CursorDeliver(b, r, word, body);
      return;
    }
  });
  return rc ? -1 : result;
}

}  // namespace lexa
