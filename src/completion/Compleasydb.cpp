#include "completion/Compleasydb.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <iterator>

#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"
#include "commonLib/tracelog.h"
#include "commonLib/vec128.h"
#include "completion/LexaUni.h"

namespace {

constexpr std::uint8_t kWordChar = 1, kDigit = 2;

// Word characters among the ASCII units: digits, letters, apostrophe,
// underscore. Bytes from 0x80 up are never word characters.
struct TWordTable {
  std::uint8_t t[256] = {};
  TWordTable() {
    for (int c = '0'; c <= '9'; ++c) t[c] = kWordChar | kDigit;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kWordChar;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kWordChar;
    t[static_cast<int>('\'')] = t[static_cast<int>('_')] = kWordChar;
  }
};
const TWordTable kWords;

constexpr char16_t kProlonged = 0x30FC;
constexpr std::size_t kMinWord = 3;
// Pending new words that make a flush into the word dictionary.
constexpr std::size_t kFlushAt = 16384;

bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::u16string Lowered(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = CharLowerW(c);
  return out;
}

}  // namespace

// ---- word batches ---------------------------------------------------------------

namespace {

// Words are found as runs of set bits in masks of 64 units, so the cost goes
// with the number of words rather than with a branch per byte.
constexpr std::size_t kBlock = 64;

// Calls emit(start, length) for every run of word units in [0, n); maskOf
// (base, count) gives the word-unit bits of units [base, base + count), bit i
// for unit base + i, and no bits at count or above.
template <class MaskOf, class Emit>
inline void ForEachRun(std::size_t n, MaskOf maskOf, Emit emit) {
  bool inRun = false;
  std::size_t runStart = 0;
  for (std::size_t base = 0; base < n; base += kBlock) {
    std::uint64_t m = maskOf(base, std::min(kBlock, n - base));
    if (inRun) {
      if (m == ~0ull) continue;  // the run goes on through this block
      const int e = __builtin_ctzll(~m);
      emit(runStart, base + static_cast<std::size_t>(e) - runStart);
      inRun = false;
      m &= ~0ull << e;
    }
    while (m) {
      const int s = __builtin_ctzll(m);
      const std::uint64_t rest = ~(m >> s);
      const int len = rest ? __builtin_ctzll(rest) : 64;
      if (s + len == 64) {  // reaches the block's end: it may go on in the next
        inRun = true;
        runStart = base + static_cast<std::size_t>(s);
        break;
      }
      emit(base + static_cast<std::size_t>(s), static_cast<std::size_t>(len));
      m &= ~0ull << (s + len);
    }
  }
  if (inRun) emit(runStart, n - runStart);
}

// Word-byte bits of sixteen bytes: letters, digits, apostrophe, underscore.
inline std::uint64_t WordByteBits(vec::V x) {
  const vec::V folded = vec::Or(x, vec::Splat8(0x20));  // A-Z onto a-z; nothing else lands there
  const vec::V letter = vec::And(vec::AtLeast8(folded, vec::Splat8('a')), vec::AtMost8(folded, vec::Splat8('z')));
  const vec::V digit = vec::And(vec::AtLeast8(x, vec::Splat8('0')), vec::AtMost8(x, vec::Splat8('9')));
  const vec::V mark = vec::Or(vec::Eq8(x, vec::Splat8('_')), vec::Eq8(x, vec::Splat8('\'')));
  return vec::Bits8(vec::Or(vec::Or(letter, digit), mark));
}
inline std::uint64_t WordBits16(const unsigned char* p) { return WordByteBits(vec::Load(p)); }

// The same for sixteen UTF-16 units, the prolonged sound mark among them.
inline std::uint64_t WordUnitBits16(const char16_t* p) {
  const vec::V a = vec::Load(p), b = vec::Load(p + 8);
  const vec::V prolonged = vec::Splat16(kProlonged);
  const std::uint64_t marks = vec::Bits8(vec::Narrow16(vec::Eq16(a, prolonged), vec::Eq16(b, prolonged)));
  const vec::V bytes = vec::PackSat16(a, b);  // every unit that is not ASCII becomes a byte that is not
  return WordByteBits(bytes) | marks;
}

inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 31);
}

// A hash of n bytes at p, eight at a time; end is where the readable memory
// ends, so the last few bytes may be read as one word and masked.
inline std::uint64_t BytesHash(const unsigned char* p, std::size_t n, const unsigned char* end, std::uint64_t seed) {
  std::uint64_t h = seed ^ (n * 0xC2B2AE3D27D4EB4Full);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) h = Mix(h, Load64(p + i));
  if (const std::size_t k = n - i) {
    std::uint64_t v = 0;
    if (std::endian::native == std::endian::little && end - (p + i) >= 8) {
      v = Load64(p + i) & (~0ull >> (64 - 8 * k));
    } else {
      std::memcpy(&v, p + i, k);
    }
    h = Mix(h, v);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

constexpr std::uint64_t kAsciiSeed = 0x243F6A8885A308D3ull;  // words of ASCII units, as bytes
constexpr std::uint64_t kUnitsSeed = 0x13198A2E03707344ull;  // words holding U+30FC, as UTF-16

}  // namespace

TComplWordBatch::TComplWordBatch() : m_slots(1024, 0) {}

void TComplWordBatch::Clear() {
  if (m_slots.size() > 65536) {
    m_slots.assign(1024, 0);  // a huge file's table is not kept
  } else {
    for (const std::uint32_t s : m_used) m_slots[s] = 0;  // a small file's words leave few slots to free
  }
  m_used.clear();
  m_pool.clear();
  m_words.clear();
}

std::u16string TComplWordBatch::Entry(std::u16string_view word) {
  std::u16string e(2 * word.size() + 1, u'\t');
  for (std::size_t i = 0; i < word.size(); ++i) {
    e[i] = CharLowerW(word[i]);
    e[word.size() + 1 + i] = word[i];
  }
  return e;
}

void TComplWordBatch::Grow() {
  m_slots.assign(m_slots.size() * 2, 0);
  m_used.clear();
  const std::size_t mask = m_slots.size() - 1;
  for (const TWord& w : m_words) {
    std::size_t s = w.hash & mask;
    while (m_slots[s]) s = (s + 1) & mask;
    m_slots[s] = w.hash;
    m_used.push_back(static_cast<std::uint32_t>(s));
  }
}

template <class U>
void TComplWordBatch::AddWord(const U* w, std::size_t n, std::uint64_t h) {
  if (h == 0) h = 1;
  const std::size_t mask = m_slots.size() - 1;
  std::size_t s = h & mask;
  for (; m_slots[s]; s = (s + 1) & mask)
    if (m_slots[s] == h) return;  // seen before in this file
  if (m_pool.size() + n > UINT32_MAX) return;
  const std::size_t at = m_pool.size();
  m_words.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(n), h});
  m_pool.resize(at + n);
  for (std::size_t i = 0; i < n; ++i) m_pool[at + i] = static_cast<char16_t>(w[i]);
  m_slots[s] = h;
  m_used.push_back(static_cast<std::uint32_t>(s));
  if (m_words.size() * 2 > m_slots.size()) Grow();
}

void TComplWordBatch::AddUnitsWord(const char16_t* w, std::size_t n) {
  // A word of ASCII units hashes as its bytes would, so that a word met in a
  // UTF-16 file and in a UTF-8 one is the same word to the known set.
  m_narrow.resize(n + 8);
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    ascii &= w[i] < 0x80;
    m_narrow[i] = static_cast<char>(w[i]);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(m_narrow.data());
  const std::uint64_t h = ascii ? BytesHash(bytes, n, bytes + m_narrow.size(), kAsciiSeed)
                                : BytesHash(reinterpret_cast<const unsigned char*>(w), 2 * n,
                                            reinterpret_cast<const unsigned char*>(w + n), kUnitsSeed);
  AddWord(w, n, h);
}

void TComplWordBatch::AddText(const char16_t* text, std::size_t n) {
  auto isWord = [](char16_t c) -> std::uint64_t { return c < 128 ? (kWords.t[c] & kWordChar) : c == kProlonged; };
  ForEachRun(
      n,
      [&](std::size_t base, std::size_t count) {
        if (count == kBlock) {
          const char16_t* t = text + base;
          return WordUnitBits16(t) | WordUnitBits16(t + 16) << 16 | WordUnitBits16(t + 32) << 32 |
                 WordUnitBits16(t + 48) << 48;
        }
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < count; ++i) m |= isWord(text[base + i]) << i;
        return m;
      },
      [&](std::size_t start, std::size_t len) {
        // Digits before a word's first other character are not part of it.
        while (len && text[start] < 128 && (kWords.t[text[start]] & kDigit)) ++start, --len;
        if (len >= kMinWord) AddUnitsWord(text + start, len);
      });
}

void TComplWordBatch::AddText(const char* text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + n;
  ForEachRun(
      n,
      [&](std::size_t base, std::size_t count) {
        if (count == kBlock) {
          return WordBits16(p + base) | WordBits16(p + base + 16) << 16 | WordBits16(p + base + 32) << 32 |
                 WordBits16(p + base + 48) << 48;
        }
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < count; ++i) m |= static_cast<std::uint64_t>(kWords.t[p[base + i]] & kWordChar) << i;
        return m;
      },
      [&](std::size_t start, std::size_t len) {
        // Word bytes are ASCII, the same in UTF-8 and the ANSI code page.
        if (len >= kMinWord) AddWord(p + start, len, BytesHash(p + start, len, end, kAsciiSeed));
      });
}

// ---- the database ------------------------------------------------------------------

TComplEasyDB::TComplEasyDB() = default;

TComplEasyDB::~TComplEasyDB() {
  std::unique_lock lock(m_lock);
  Flush(lock);
  CloseStores();  // the files stay for a later search of the same tab
}

std::string TComplEasyDB::WordFile(int tab) { return CacheFolderPath() + "/ComplDB" + std::to_string(4 * tab) + ".dic"; }
std::string TComplEasyDB::FileFile(int tab) {
  return CacheFolderPath() + "/ComplDB" + std::to_string(4 * tab + 1) + ".dic";
}

std::u16string TComplEasyDB::EncodeStamp(TComplStamp stamp) {
  std::u16string s;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned d = (stamp >> shift) & 0xF;
    if (s.empty() && d == 0) continue;
    s.push_back(static_cast<char16_t>(0x30 + d));
  }
  return s;
}

TComplStamp TComplEasyDB::DecodeStamp(std::u16string_view text) {
  TComplStamp v = 0;
  for (char16_t c : text) v = v * 16 + static_cast<TComplStamp>(c - 0x30);
  return v;
}

bool TComplEasyDB::TKnownSet::Insert(std::uint64_t h) {
  if (h == 0) h = 1;
  if ((m_count + 1) * 2 > m_slots.size()) {
    std::vector<std::uint64_t> old(std::max<std::size_t>(4096, m_slots.size() * 2), 0);
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const std::uint64_t k : old)
      if (k) {
        std::size_t s = k & mask;
        while (m_slots[s]) s = (s + 1) & mask;
        m_slots[s] = k;
      }
  }
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    if (m_slots[s] == h) return false;
    if (m_slots[s] == 0) {
      m_slots[s] = h;
      ++m_count;
      return true;
    }
  }
}

void TComplEasyDB::TKnownSet::Clear() {
  m_slots.clear();
  m_slots.shrink_to_fit();
  m_count = 0;
}

void TComplEasyDB::Flush(std::unique_lock<std::mutex>& lock) {
  if (m_pending.empty() || !m_words) return;
  // Words harvested while this batch goes in wait for the next flush.
  std::vector<std::u16string> batch;
  batch.swap(m_pending);
  std::sort(batch.begin(), batch.end());
  const std::uint64_t session = m_session;
  std::size_t n = 0;
  for (const std::u16string& entry : batch) {
    if (++n % 256 == 0) {
      // A big batch goes in slices: a query or a stamp waits for one slice.
      lock.unlock();
      lock.lock();
      if (!m_words || m_session != session) return;  // cleared meanwhile
    }
    if ((m_knownAll || !m_words->Exists(entry)) && !m_words->Record(entry, u"")) {
      TurnOff("cannot record in", m_words->Path(), m_words->ErrorCode());
      return;
    }
  }
}

void TComplEasyDB::CloseStores(bool quiet) {
  m_open.store(false, std::memory_order_release);
  ++m_session;
  // The engine writes what it kept in memory now; a failure loses it.
  for (TCPDataBase* d : {m_words.get(), m_files.get()})
    if (d && !d->Close() && !quiet) TracePrint("completion: closing %s failed (error %d)", d->Path().c_str(), d->ErrorCode());
  m_words.reset();
  m_files.reset();
  m_known.Clear();
  m_knownAll = false;
  m_pending.clear();
  m_pending.shrink_to_fit();
}

void TComplEasyDB::TurnOff(const char* what, std::string file, int code) {
  CloseStores(true);  // the one line below says it all
  if (m_off) return;
  m_off = true;
  TracePrint("completion off: %s %s (error %d)", what, file.c_str(), code);
}

bool TComplEasyDB::IsOff() {
  std::lock_guard lock(m_lock);
  return m_off;
}

void TComplEasyDB::StartHarvest(int tab) {
  std::lock_guard lock(m_lock);
  if (m_words || m_off) return;
  if (CacheFolder().empty()) {
    m_off = true;
    TracePrint("completion off: no cache folder");
    return;
  }
  auto words = std::make_unique<TCPDataBase>(WordFile(tab), m_keepFile);
  const bool fresh = ::access(words->Path().c_str(), F_OK) != 0;
  auto files = std::make_unique<TCPDataBase>(FileFile(tab), m_keepFile);
  for (TCPDataBase* d : {words.get(), files.get()}) {
    if (d->Open()) continue;
    // A missing engine library only disables the feature, without a word.
    if (!d->IsBound()) {
      m_off = true;
      return;
    }
    m_off = true;
    TracePrint("completion off: cannot open %s (error %d)", d->Path().c_str(), d->ErrorCode());
    return;
  }
  m_words = std::move(words);
  m_files = std::move(files);
  m_knownAll = fresh;
  m_open.store(true, std::memory_order_release);
}

TComplStamp TComplEasyDB::StoredStamp(std::u16string_view path) {
  std::lock_guard lock(m_lock);
  if (!m_files) return 0;
  std::u16string t;
  return m_files->Lookup(path, t) ? DecodeStamp(t) : 0;
}

void TComplEasyDB::SetStamp(std::u16string_view path, TComplStamp stamp) {
  std::lock_guard lock(m_lock);
  if (!m_files) return;
  if (!m_files->Record(path, EncodeStamp(stamp))) TurnOff("cannot record in", m_files->Path(), m_files->ErrorCode());
}

void TComplEasyDB::HarvestLine(std::u16string_view line, std::u16string_view path) {
  TComplWordBatch b;
  b.AddText(line.data(), line.size());
  HarvestBatch(b, path);
}

void TComplEasyDB::HarvestLine(std::string_view line, std::u16string_view path, bool) {
  TComplWordBatch b;
  b.AddText(line.data(), line.size());
  HarvestBatch(b, path);
}

void TComplEasyDB::HarvestBatch(TComplWordBatch& batch, std::u16string_view) {
  if (!batch.IsEmpty()) {
    std::unique_lock lock(m_lock);
    if (m_words) {
      for (std::size_t i = 0; i < batch.Count(); ++i)
        if (m_known.Insert(batch.Hash(i))) m_pending.push_back(TComplWordBatch::Entry(batch.Word(i)));
      if (m_pending.size() >= kFlushAt) Flush(lock);
    }
  }
  batch.Clear();
}

bool TComplEasyDB::Query(std::u16string_view text, bool caseSensitive, TStringList& out, int max) {
  if (max <= 0 || !IsOpen()) return false;
  const std::u16string lowered = Lowered(text);
  auto foundPart = [](std::u16string_view key) {
    const auto tab = key.find(u'\t');
    return tab == std::u16string_view::npos ? key : key.substr(tab + 1);
  };
  std::lock_guard lock(m_lock);
  if (!m_words || !m_words->BeginPrefixWalk(lowered)) return false;
  // The dictionary's entries in key order, then the words harvested since the
  // last flush merged in, so that a query never waits for a flush.
  std::vector<std::u16string> keys;
  std::u16string key;
  while (static_cast<int>(keys.size()) < max && m_words->Next(key)) {
    if (caseSensitive && !StartsWith(foundPart(key), text)) {
      if (!StartsWith(key, lowered)) break;
      continue;
    }
    if (!StartsWith(key, lowered)) break;
    keys.push_back(key);
  }
  std::vector<std::u16string> pending;
  for (const std::u16string& e : m_pending)
    if (StartsWith(e, lowered) && (!caseSensitive || StartsWith(foundPart(e), text))) pending.push_back(e);
  if (!pending.empty()) {
    std::sort(pending.begin(), pending.end());
    std::vector<std::u16string> merged;
    merged.reserve(keys.size() + pending.size());
    std::merge(keys.begin(), keys.end(), pending.begin(), pending.end(), std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    if (static_cast<int>(merged.size()) > max) merged.resize(static_cast<std::size_t>(max));
    keys.swap(merged);
  }
  for (const std::u16string& k : keys) out.Emplace(foundPart(k));
  return !keys.empty();
}

void TComplEasyDB::Clear(int tab) {
  std::lock_guard lock(m_lock);
  CloseStores();  // pending words are dropped with the files
  ::unlink(WordFile(tab).c_str());  // errors ignored: nothing to clear, or held elsewhere
  ::unlink(FileFile(tab).c_str());
  m_off = false;
}

bool TComplEasyDB::CheckFiles(std::string* message) {
  std::unique_lock lock(m_lock);
  Flush(lock);
  for (TCPDataBase* d : {m_words.get(), m_files.get()})
    if (d && !d->Check(message)) return false;
  return true;
}

std::unique_ptr<TComplDB> CreateComplEasyDB() { return std::make_unique<TComplEasyDB>(); }
