/*
 * Keeps a sorted word dictionary in one file: header, extended header, index area, then data
 * blocks holding runs of prefix-compressed records. A lookup takes the shared lock, searches the
 * in-memory index for the one run that can hold the word, and walks that run. A change takes the
 * exclusive lock, edits a single cached run and lets a checkpoint write it out. Runs that the
 * index on disk names are not overwritten: the new copy goes elsewhere and the old place waits as
 * pending until a new index has been written. Header, free chain and block numbers must therefore
 * be updated in the order that the checkpoint code uses.
 */
#include "Hdicdata.h"

#include "Dicwalk.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <atomic>

#include "Bocu1.h"
#include "commonLib/prgcommon.h"

namespace lexa {

namespace {

// Rounds up to whole blocks: 1025 bytes in blocks of 1024 give (1025 + 1023) / 1024 = 2, and 0
// bytes give 0.
std::uint32_t Ceil(std::size_t n, std::uint32_t bs) { return static_cast<std::uint32_t>((n + bs - 1) / bs); }

// Parses index entries; fails with 31 on anything out of order or range.
void ParseIndex(const std::uint8_t* p, std::size_t n, std::uint32_t count, bool blk32, std::uint32_t dataBlocks,
                std::vector<IndexEntry>& out, std::size_t& wordBytes) {
  out.clear();
  wordBytes = 0;
  // The count comes from the file, so an implausible one reserves just 256 entries; the vector
  // still grows as entries are really parsed.
  out.reserve(count == 0 || count > 0x7FFF00 ? 256 : count);
  const std::size_t bw = blk32 ? 4 : 2;
  std::size_t i = 0;
  while (out.size() < count) {
    // At least a block number and one terminator byte must remain. The subtraction cannot wrap,
    // because i moves only past bytes already found inside the area.
    if (n - i < bw + 1) Fail(kErrDamaged, "index entry past the index area");
    const std::uint32_t blk = blk32 ? Get32(p + i) : Get16(p + i);
    i += bw;
    const void* z = std::memchr(p + i, 0, n - i);
    if (!z) Fail(kErrDamaged, "index word without end");
    const std::size_t len = static_cast<const std::uint8_t*>(z) - (p + i);
    // An empty word ends the index even when fewer than count entries were read; the block number
    // in front of it is ignored.
    if (len == 0) break;
    if (len > kMaxWordBytes) Fail(kErrDamaged, "index word too long");
    if (blk >= dataBlocks) Fail(kErrDamaged, "index entry past the data area");
    IndexEntry ent;
    ent.word.assign(reinterpret_cast<const char*>(p + i), len);
    ent.block = blk;
    // The index on disk names this run, so its blocks must keep their contents until a newer index
    // has been written.
    ent.prot = true;
    // Equal words fail too. IndexSearch relies on strictly rising words.
    if (!out.empty() && Compare(out.back().word, ent.word) >= 0) Fail(kErrDamaged, "index out of order");
    // Counts words and terminators only. The block numbers are added in IndexBytes, since their
    // width can change as the data area grows.
    wordBytes += len + 1;
    out.push_back(std::move(ent));
    i += len + 1;
  }
}

// One read buffer per thread, shared by all dictionaries the thread uses. The owner number tells
// whose block it holds; instance numbers start at 1, so 0 means nobody's.
thread_local BlockBuf tlsRead;
thread_local std::uint64_t tlsReadOwner = 0;
// Where the last find on tlsRead ended, for the change that usually follows.
thread_local std::string tlsFindKey;
// Guards both the key above and the position in FindMemo; neither may be used while this is false.
thread_local bool tlsFindValid = false;
std::atomic<std::uint64_t> g_instances{0};

}  // namespace

// One remembered position per thread, not per dictionary, so it has meaning only together with
// tlsFindValid and tlsReadOwner.
Lexa::Pos& Lexa::FindMemo() {
  thread_local Pos memo;
  return memo;
}

// ---- construction ------------------------------------------------------------

Lexa::Lexa() : m_instance(++g_instances) {}
// The result of Close is dropped here. A caller that must know whether the last checkpoint
// succeeded has to call Close itself.
Lexa::~Lexa() { Close(); }

// Forgets the open dictionary without writing anything, so changes that should be kept need a
// Checkpoint first, as in Close. m_err is left alone, which lets Open and Close reset the state
// and still report their error.
void Lexa::ResetState() {
  m_file.Close();
  m_path.clear();
  m_ro = m_fast = m_broken = false;
  m_brokenCode = 0;
  m_lp = nullptr;
  m_ext.clear();
  m_extSize = 0;
  m_index.clear();
  m_indexWordBytes = 0;
  m_indexBlocks = 0;
  m_bs = kBlockSize;
  m_dataBlocks = m_wordCount = 0;
  m_emptyBlockOnOpen = kNoBlock;
  m_freeBuilt = false;
  m_free.clear();
  m_pending.clear();
  m_chainOnDisk.clear();
  m_chainKnown = false;
  m_cache = BlockBuf();
  // Makes the insert hint stale, as its offsets belong to the cache contents just thrown away.
  ++m_cacheEdits;
  m_cacheEntry = -1;
  m_cacheDirty = m_metaDirty = m_headerDirty = false;
  m_diskChainLive = false;
  m_cur = AllSearchParam();
  // Raised, not zeroed: the instance number survives a reopen, so a thread's old read buffer is
  // recognised as stale only by a generation that never repeats.
  ++m_gen;
}

// Turns exceptions into error codes, so none leaves the public methods that use it. Success clears
// m_err only when write is set; a successful find or flush leaves an earlier error standing.
int Lexa::Run_(const char*, bool write, const std::function<void()>& fn) {
  int code;
  try {
    fn();
    if (write) m_err = kErrNone;
    return kErrNone;
  } catch (const LexaError& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    code = kErrMemory;
  } catch (...) {
    code = kErrSystem;
  }
  m_err = code;
  return code;
}

int Lexa::Create(const std::string& path, std::u16string_view title, std::uint32_t langProc) {
  std::unique_lock lk(m_rw);
  ResetState();
  const int rc = Run_("create", true, [&] {
    const LangProc* lp = FindLangProc(langProc);
    if (!lp) Fail(kErrLangProc);
    int e = m_file.Open(path, true, true);
    if (e) Fail(e);
    // A file that already exists at this path loses its contents here.
    m_file.Truncate(0);
    // Identifier: clock, a random sequence and bytes of the file name.
    std::uint8_t id[8];
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::random_device rd;
    const std::uint32_t r = rd();
    // An FNV-1a hash over the bytes of the path; its two halves are folded into 16 bits below.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : path) h = (h ^ c) * 16777619u;
    Put16(id, static_cast<std::uint32_t>(ts.tv_nsec ^ ts.tv_sec));
    Put32(id + 2, r);
    Put16(id + 6, h ^ (h >> 16));
    std::string t = EncodeText(lp, title);
    // The title is at most 39 bytes; never cut inside a character.
    while (t.size() > 39) t = EncodeText(lp, title = title.substr(0, title.size() - 1));
    m_hdr.InitNew(t, lp->id, id);
    m_file.WriteAt(0, m_hdr.b, kHeaderSize);
    m_diskHdr = m_hdr;
    m_lp = lp;
    m_path = path;
    m_freeBuilt = true;  // nothing free yet
    m_chainKnown = true;
  });
  // m_lp and m_path are set only after the header was written, so after a failure before that
  // point closing the file is enough to return to the unopened state.
  if (rc) m_file.Close();
  return rc;
}

// A failed open resets everything again, so no half-loaded index or header fields stay visible;
// the code remains in m_err.
int Lexa::Open(const std::string& path, bool readOnly, const std::uint8_t* dictId) {
  std::unique_lock lk(m_rw);
  ResetState();
  const int rc = Run_("open", true, [&] { (void)OpenImpl(path, readOnly, dictId); });
  if (rc) ResetState();
  return rc;
}

// Loads the file front to back: header, extended header, index. Each size is taken from the header
// and checked before the part that depends on it is read, and any failure leaves by exception for
// Open to clean up.
int Lexa::OpenImpl(const std::string& path, bool readOnly, const std::uint8_t* dictId) {
  int e = m_file.Open(path, !readOnly, false);
  if (e) Fail(e);
  if (m_file.Size() < kHeaderSize) Fail(kErrRead);
  m_file.ReadAt(0, m_hdr.b, kHeaderSize);
  e = m_hdr.Check(readOnly);
  if (e) Fail(e);
  m_lp = FindLangProc(m_hdr.u32(DicHeader::kLangProc));
  if (!m_lp) Fail(kErrLangProc);
  m_ro = readOnly;
  m_bs = m_hdr.u16(DicHeader::kBlockSz);
  m_extSize = m_hdr.u32(DicHeader::kExtSize);
  m_indexBlocks = m_hdr.u16(DicHeader::kIndexBlocks);
  m_dataBlocks = m_hdr.u32(DicHeader::kDataBlocks);
  m_wordCount = m_hdr.u32(DicHeader::kWordCount);
  m_emptyBlockOnOpen = m_hdr.u32(DicHeader::kEmptyBlock);
  // Only the head of the free chain is checked here. The chain itself is walked in EnsureFreeList,
  // when a change first needs space.
  if (m_emptyBlockOnOpen != kNoBlock && m_emptyBlockOnOpen >= m_dataBlocks)
    Fail(kErrDamaged, "empty link list - linkage error");
  // Computed in 64 bits because block count times block size can pass the 32-bit range.
  const std::uint64_t end = DataStart() + static_cast<std::uint64_t>(m_dataBlocks) * m_bs;
  // A file shorter than its header promises is refused. A longer one is accepted, and a full
  // checkpoint that writes the free chain cuts the surplus off.
  if (m_file.Size() < end) Fail(kErrRead);
  if (m_extSize) {
    std::vector<std::uint8_t> ext(m_extSize);
    m_file.ReadAt(kHeaderSize, ext.data(), ext.size());
    if (!ParseExtHeader(ext.data(), ext.size(), m_ext)) Fail(kErrDamaged, "extended header");
  }
  const std::uint32_t count = m_hdr.u32(DicHeader::kIndexCount);
  if (count && !m_indexBlocks) Fail(kErrDamaged, "index entries without an index area");
  if (m_indexBlocks) {
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(m_indexBlocks) * m_bs);
    m_file.ReadAt(kHeaderSize + m_extSize, idx.data(), idx.size());
    ParseIndex(idx.data(), idx.size(), count, m_hdr.b[DicHeader::kIndexBlkbit] != 0, m_dataBlocks, m_index,
               m_indexWordBytes);
  }
  if (dictId) {
    // Replaces the eight identifier bytes in memory. With write access the dirty flag gets them to
    // disk at the next checkpoint; a read-only dictionary shows them only in HeaderImage.
    std::memcpy(m_hdr.b + DicHeader::kDictId, dictId, 8);
    m_headerDirty = !readOnly;
  }
  m_diskHdr = m_hdr;
  // While this is set, the header on disk points at a free chain, and BeforeFreeWrite must remove
  // that link before a free block is overwritten.
  m_diskChainLive = m_emptyBlockOnOpen != kNoBlock;
  m_path = path;
  m_cur = AllSearchParam();
  m_cur.change = m_changeCount;
  return 0;
}

// Closing an unopened dictionary succeeds. The file is closed and the state reset even when the
// final checkpoint fails, so its changes cannot be retried afterwards; call Flush first where that
// matters.
int Lexa::Close() {
  std::unique_lock lk(m_rw);
  if (!m_file.IsOpen()) return kErrNone;
  // A broken dictionary writes nothing more: what changed since its last
  // checkpoint is lost, and the caller is told so.
  const int rc = m_broken ? (m_err = m_brokenCode) : Run_("close", false, [&] { Checkpoint(true); });
  ResetState();
  return rc;
}

// Unlike Close, a failure keeps the changes and their dirty flags in memory, so the call can be
// repeated once the cause, such as a full disk, is gone.
int Lexa::Flush() {
  std::unique_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  if (m_broken) return m_err = m_brokenCode;
  return Run_("flush", false, [&] { Checkpoint(true); });
}

// Switching on only sets the flag, which makes EndChange put off most checkpoints. Switching off
// writes at once what was held back.
int Lexa::SetFastMode(bool on) {
  std::unique_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  if (on) {
    m_fast = true;
    return kErrNone;
  }
  m_fast = false;
  if (m_broken) return m_err = m_brokenCode;
  return Run_("fastmode", false, [&] { Checkpoint(true); });
}

// ---- reading -------------------------------------------------------------------

std::size_t Lexa::IndexSearch(std::string_view key) const {
  // Last entry whose word is not above the key; entry 0 when none is.
  std::size_t lo = 0, hi = m_index.size();
  // Finds the first word above the key, then steps back one. With b, d, f and key e, lo ends at 2
  // and the result is 1, the entry of d.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (Compare(m_index[mid].word, key) <= 0) lo = mid + 1;
    else hi = mid;
  }
  // An empty index gives 0 as well, so callers must test for it before using the result. Entry 0
  // also stands for a key below all words, where an insert has to go in front.
  return lo == 0 ? 0 : lo - 1;
}

// Reads the first block to learn the length of the run, then the rest. The first two bytes hold
// the block count in their low 15 bits and the wide form in bit 15: 0x8003 is a wide run of three
// blocks.
void Lexa::ReadRun(std::uint32_t block, BlockBuf& out) const {
  if (block >= m_dataBlocks) Fail(kErrDamaged, "block outside the data area");
  if (out.data.size() < m_bs) out.data.resize(m_bs);
  m_file.ReadAt(BlockOffset(block), out.data.data(), m_bs);
  const std::uint16_t h = Get16(out.data.data());
  const std::uint32_t cnt = h & 0x7FFF;
  // WriteChain gives free blocks two zero bytes at the front, so a count of zero means that the
  // index points into free space.
  if (cnt == 0) Fail(kErrDamaged, "free block named by the index");
  if (static_cast<std::uint64_t>(block) + cnt > m_dataBlocks) Fail(kErrDamaged, "block run past the data area");
  const std::size_t size = static_cast<std::size_t>(cnt) * m_bs;
  // The buffer only grows and may be longer than the run it holds; bounds must come from out.size,
  // not from data.size().
  if (out.data.size() < size) out.data.resize(size);
  if (cnt > 1) m_file.ReadAt(BlockOffset(block) + m_bs, out.data.data() + m_bs, size - m_bs);
  out.size = size;
  // Zero stands for not yet computed. WriteBlocks then copies every byte as read, while the change
  // cache needs ComputeUsed first.
  out.used = 0;
  out.wide = (h & 0x8000) != 0;
  out.block = block;
  // BlockForRead compares this stamp with m_gen, which each block write raises, to tell whether
  // the buffer is still current.
  out.gen = m_gen;
}

void Lexa::ComputeUsed(BlockBuf& b) const {
  // Hops over the records by their lengths only; their contents are checked
  // when they are walked.
  const std::size_t hdr = RecHeader(b.wide), endm = EndMarker(b.wide);
  const std::uint8_t* d = b.data.data();
  // Skips the two bytes with the run length.
  std::size_t off = 2;
  for (;;) {
    if (off + endm > b.size) Fail(kErrDamaged, "HLexaData: record past the block");
    const std::size_t len = b.wide ? Get32(d + off) : Get16(d + off);
    if (len == 0) break;
    if (len > b.size - off - hdr || b.size - off - hdr - len < endm) Fail(kErrDamaged, "HLexaData: record past the block");
    off += hdr + len;
  }
  // A run in the index holds at least one record, because EraseImpl gives the whole run back when
  // the last one goes.
  if (off == 2) Fail(kErrDamaged, "empty data block");
  // The used size includes the end marker, so a splice moves the marker along with the records
  // behind the edit.
  b.used = off + endm;
}

std::size_t Lexa::CountRecords(const BlockBuf& b) const {
  std::size_t off = 2, n = 0;
  RecView r;
  while (ParseRecord(b.data.data(), b.size, off, b.wide, r) == 1) {
    off = r.next;
    ++n;
  }
  return n;
}

const BlockBuf& Lexa::BlockForRead(std::size_t e, BlockBuf& tmp) const {
  // The cached block may hold edits the file does not have yet, so it takes precedence over the
  // file. Callers must use the returned reference and not assume that tmp was filled.
  if (static_cast<long>(e) == m_cacheEntry) return m_cache;
  // The last block this thread read for this dictionary is kept while no
  // block has been written since.
  if (&tmp == &tlsRead && tlsReadOwner == m_instance && tmp.block == m_index[e].block && tmp.gen == m_gen &&
      tmp.size)
    return tmp;
  ReadRun(m_index[e].block, tmp);
  if (&tmp == &tlsRead) tlsReadOwner = m_instance;
  return tmp;
}

// Places pos at the first record whose word is not below the key and returns true; pos.exact tells
// whether it is equal. Returns false when all words are below the key, with pos.off at the end
// marker, which is the place to insert. An empty key lands on the first record.
bool Lexa::LocateIn(const BlockBuf& b, std::string_view key, Pos& pos, const InsertHint* from) const {
  // Walks the records comparing through shared-prefix lengths: with lcp the
  // length the current word shares with the key, a record sharing more than
  // lcp with its predecessor is still below the key, one sharing less is
  // above it, and only one sharing exactly lcp needs its tail compared. The
  // word is rebuilt only for records passed over.
  std::uint8_t word[kMaxWordBytes];
  std::size_t len = 0, lcp = 0, off = 2, prevOff = 0, count = 0;
  const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
  if (from) {
    // Every record before the hinted one is below the key: start there, as
    // if the walk had just passed the record before it.
    off = from->off;
    prevOff = from->prevOff;
    len = from->prev.size();
    std::memcpy(word, from->prev.data(), len);
    // Needs only to be non-zero past the first record: it switches off the check that the first
    // record has no prefix and lets pos.prev be filled.
    count = off == 2 ? 0 : 1;
    const std::size_t n = std::min(len, key.size());
    while (lcp < n && word[lcp] == k[lcp]) ++lcp;
  }
  RecView r;
  for (;;) {
    const int rc = ParseRecord(b.data.data(), b.size, off, b.wide, r);
    if (rc < 0) Fail(kErrDamaged, "HLexaData: record past the block");
    if (rc == 0) break;
    if (count == 0 && r.prefix != 0) Fail(kErrDamaged, "HLexaData: first record shares a prefix");
    if (r.prefix > len) Fail(kErrDamaged, "HLexaData: shared prefix longer than the word");
    const std::size_t nl = r.prefix + r.tailLen;
    // Keeps the rebuilt word within the fixed buffer before anything is copied into it, and
    // refuses empty words.
    if (nl > kMaxWordBytes || nl == 0) Fail(kErrDamaged, "HLexaData::recSearch");
    const std::uint8_t* tail = b.data.data() + r.tailOff;
    int c;  // the record's word against the key
    std::size_t newLcp = lcp;
    // Example with car, cart, dog and key cat: car is compared and leaves lcp at 2; cart shares 3
    // bytes with car, more than 2, so it is below without a comparison; dog shares 0, so it is
    // above. The walk stops at dog with prev set to cart.
    if (r.prefix > lcp) {
      c = -1;
    } else if (r.prefix < lcp && r.prefix < 255) {
      // The record leaves its predecessor at a byte where the predecessor still equals the key,
      // and it sorts after the predecessor, so it also sorts after the key. A stored 255 may stand
      // for a longer match and proves nothing, so it goes to the comparison.
      c = 1;
    } else {
      // Shares exactly lcp bytes (or the capped 255, which may hide more):
      // compare the tail with the key from there.
      const std::size_t base = r.prefix;
      // Cannot wrap: base is either lcp or a 255 below lcp, and lcp never exceeds the key length.
      const std::size_t kr = key.size() - base;
      const std::size_t n = std::min(r.tailLen, kr);
      std::size_t i = 0;
      while (i < n && tail[i] == k[base + i]) ++i;
      newLcp = base + i;
      if (i < n) c = tail[i] < k[base + i] ? -1 : 1;
      else c = r.tailLen < kr ? -1 : r.tailLen > kr ? 1 : 0;
    }
    if (c >= 0) {
      pos.off = r.off;
      pos.rec = r;
      pos.atEnd = false;
      pos.exact = c == 0;
      pos.prev.assign(reinterpret_cast<const char*>(word), count ? len : 0);
      pos.word.assign(reinterpret_cast<const char*>(word), r.prefix);
      pos.word.append(reinterpret_cast<const char*>(tail), r.tailLen);
      pos.prevOff = prevOff;
      return true;
    }
    // The first r.prefix bytes are already right, as they are shared with the word passed before.
    std::memcpy(word + r.prefix, tail, r.tailLen);
    len = nl;
    lcp = newLcp;
    prevOff = r.off;
    off = r.next;
    ++count;
  }
  pos.atEnd = true;
  pos.exact = false;
  pos.off = off;
  pos.prev.assign(reinterpret_cast<const char*>(word), len);
  pos.word.clear();
  return false;
}

// Looks for an exact match. The position is kept per thread, so that a change to the same word
// right afterwards can skip the search.
int Lexa::Find(std::u16string_view word, Japa* out, bool* found, std::u16string* wordOut) {
  *found = false;
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  return Run_("find", false, [&] {
    const std::string key = EncodeText(m_lp, word);
    // A word that cannot be stored, or an empty dictionary, is reported as not found and not as an
    // error.
    if (key.empty() || key.size() > kMaxWordBytes || m_index.empty()) return;
    const std::size_t e = IndexSearch(key);
    const BlockBuf& b = BlockForRead(e, tlsRead);
    Pos& pos = FindMemo();
    // Cleared before LocateIn overwrites the remembered position, since a damaged block would end
    // the walk with the position half filled.
    tlsFindValid = false;
    const bool hit = LocateIn(b, key, pos);
    // A hit in the change cache is not remembered, because FindForChange takes the shortcut only
    // for a block it has just loaded from the read buffer.
    if (&b == &tlsRead) {
      pos.e = e;
      tlsFindKey = key;
      tlsFindValid = true;
    }
    if (!hit || !pos.exact) return;
    if (out && !ParseBody(b.data.data() + pos.rec.bodyOff, pos.rec.bodyLen, pos.rec.attr, b.wide, *out))
      Fail(kErrDamaged, "record body");
    if (wordOut) {
      wordOut->clear();
      Bocu1Decode(pos.word, *wordOut);
    }
    *found = true;
  });
}

// Finds the first word at or above the given one and returns that word with its body. An empty key
// is let through and yields the first word of the dictionary.
int Lexa::BSearch(std::u16string_view word, std::u16string& wordOut, Japa& body, bool* found) {
  *found = false;
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  return Run_("bsearch", false, [&] {
    const std::string key = EncodeText(m_lp, word);
    if (m_index.empty() || key.size() > kMaxWordBytes) return;
    std::size_t e = IndexSearch(key);
    Pos pos;
    const BlockBuf* b = &BlockForRead(e, tlsRead);
    if (!LocateIn(*b, key, pos)) {
      // All words of this block are below the key, so the answer is the first word of the next
      // entry; without a next entry nothing is found.
      if (e + 1 >= m_index.size()) return;
      // May reuse the same buffer for the next block. That works because pos holds offsets and
      // copied strings, and is filled again from the new block.
      b = &BlockForRead(++e, tlsRead);
      if (!LocateIn(*b, std::string_view(), pos)) Fail(kErrDamaged, "empty data block");
    }
    if (!ParseBody(b->data.data() + pos.rec.bodyOff, pos.rec.bodyLen, pos.rec.attr, b->wide, body))
      Fail(kErrDamaged, "record body");
    wordOut.clear();
    Bocu1Decode(pos.word, wordOut);
    *found = true;
  });
}

std::uint32_t Lexa::WordCount() {
  std::shared_lock lk(m_rw);
  return m_wordCount;
}

std::uint32_t Lexa::IndexCount() {
  std::shared_lock lk(m_rw);
  return static_cast<std::uint32_t>(m_index.size());
}

std::uint16_t Lexa::Version() {
  std::shared_lock lk(m_rw);
  return m_hdr.u16(DicHeader::kVer);
}

// Takes the exclusive lock although it only returns data, because BuildHeader first brings the
// fields of m_hdr up to date. A read-only dictionary returns the header as loaded.
void Lexa::HeaderImage(std::uint8_t out[kHeaderSize]) {
  std::unique_lock lk(m_rw);
  if (!m_ro && m_file.IsOpen()) BuildHeader(m_freeBuilt ? (m_free.empty() ? kNoBlock : m_free[0].start)
                                                        : m_emptyBlockOnOpen);
  std::memcpy(out, m_hdr.b, kHeaderSize);
}

// ---- the change cache --------------------------------------------------------

void Lexa::LoadCache(std::size_t e) {
  // Makes entry e the cached block, writing the previous one back first. Returning early matters
  // for runs of inserts, since it leaves m_cacheEdits and so the insert hint intact.
  if (m_cacheEntry == static_cast<long>(e)) return;
  ++m_cacheEdits;
  // The block this thread has just read is still current when nothing was
  // written since; writing back the cached block does not touch it.
  const bool fromRead =
      tlsReadOwner == m_instance && tlsRead.block == m_index[e].block && tlsRead.gen == m_gen && tlsRead.size;
  // The test above has to be done before this call: writing back raises m_gen and would make the
  // thread's read buffer look stale.
  WriteBackCache();
  // No entry counts as cached while the buffer is being refilled, so a failing read cannot leave a
  // half-filled block that looks valid.
  m_cacheEntry = -1;
  if (!fromRead) tlsFindValid = false;
  if (fromRead) {
    m_cache.data.assign(tlsRead.data.begin(), tlsRead.data.begin() + static_cast<long>(tlsRead.size));
    m_cache.size = tlsRead.size;
    m_cache.wide = tlsRead.wide;
    m_cache.block = tlsRead.block;
    m_cache.used = 0;
  } else {
    ReadRun(m_index[e].block, m_cache);
  }
  ComputeUsed(m_cache);
  // nblk is the length of the run on disk, whereas m_cacheBlocks is the length the cached contents
  // will need. They part when an edit grows the block and meet again when it is written back.
  m_index[e].nblk = static_cast<std::uint32_t>(m_cache.size / m_bs);
  m_cacheBlocks = m_index[e].nblk;
  m_cacheEntry = static_cast<long>(e);
  m_cacheDirty = false;
}

// Does nothing for a clean or empty cache. The dirty flag falls only after WriteRun succeeded, so
// a failed write is tried again by the next checkpoint. WriteRun may move the run and change the
// entry's block number.
void Lexa::WriteBackCache() {
  if (m_cacheEntry < 0 || !m_cacheDirty) return;
  WriteRun(static_cast<std::size_t>(m_cacheEntry), m_cache);
  m_cacheBlocks = m_index[static_cast<std::size_t>(m_cacheEntry)].nblk;
  m_cacheDirty = false;
}

// Forgets the cached block without writing it. Use it only when the contents are already on disk
// or the entry itself is going away.
void Lexa::DropCache() {
  ++m_cacheEdits;
  m_cacheEntry = -1;
  m_cacheDirty = false;
}

// Replaces the bytes from from up to to by with and shifts the rest. With 100 bytes used,
// replacing 10 to 14 by 6 bytes moves a tail of 86 and leaves 102 used. The new bytes must not
// point into b, whose buffer may be reallocated.
void Lexa::Splice(BlockBuf& b, std::size_t from, std::size_t to, std::string_view with) {
  ++m_cacheEdits;
  const std::size_t tail = b.used - to;
  const std::size_t nu = from + with.size() + tail;
  if (b.data.size() < nu) b.data.resize(std::max(nu, b.data.size() + b.data.size() / 2));
  std::memmove(b.data.data() + from + with.size(), b.data.data() + to, tail);
  if (!with.empty()) std::memcpy(b.data.data() + from, with.data(), with.size());
  // Clears the bytes given up behind the end marker, so no remains of old records lie in the
  // block.
  if (nu < b.used) std::memset(b.data.data() + nu, 0, b.used - nu);
  b.used = nu;
  b.size = b.data.size();
}

// Loads the block for the key into the cache and locates the key there. Even when the word is
// missing, the cache and pos then describe the place to insert it; only an empty index leaves pos
// untouched.
bool Lexa::FindForChange(const std::string& key, Pos& pos) {
  if (m_index.empty()) return false;
  const std::size_t e = IndexSearch(key);
  // Taken before LoadCache, after which the entry is always the cached one.
  const bool cached = m_cacheEntry == static_cast<long>(e);
  LoadCache(e);
  const Pos& memo = FindMemo();
  // LoadCache has cleared tlsFindValid unless it copied the very bytes the find walked, so the
  // remembered offsets fit the cache.
  if (!cached && tlsFindValid && tlsReadOwner == m_instance && memo.e == e && tlsFindKey == key) {
    pos = memo;  // the find just before walked the same bytes
  } else if (cached && m_hint.edits == m_cacheEdits && !m_cache.wide && Compare(m_hint.key, key) < 0) {
    // For rising inserts: with no edit since the last insert and a higher key, all records before
    // the hint are below the key, so the walk can start there instead of at the front.
    LocateIn(m_cache, key, pos, &m_hint);
  } else {
    LocateIn(m_cache, key, pos);
  }
  // The remembered position serves once, as the change that follows may move the records.
  tlsFindValid = false;
  pos.e = e;
  return pos.exact;
}

std::uint32_t Lexa::RecordLimit() const {
  // Picks the smallest i with i times 2 to the power i above the word count. For 10000 words, 9
  // gives 4608 and 10 gives 10240, so the limit is 320 records. It runs from 256 to 672, so blocks
  // get longer as the dictionary grows.
  for (std::uint32_t i = 8; i <= 21; ++i)
    if (static_cast<std::uint64_t>(i) << i > m_wordCount) return 32 * i;
  return 32 * 21;
}

void Lexa::BeginChange() {
  if (!m_file.IsOpen()) Fail(kErrNotOpen);
  if (m_ro) Fail(kErrReadOnly);
  if (m_broken) Fail(m_brokenCode);
}

// Called when a change stops with memory half altered. From then on BeginChange refuses changes
// and Checkpoint writes nothing, so the half-made change does not reach the disk. The stored code
// is never zero, since later calls return it as their error.
void Lexa::MarkBroken(int code) {
  if (!m_broken) DebugLog("change failed half-way (%d): no more writes to %s", code, m_path.c_str());
  m_broken = true;
  m_brokenCode = code ? code : kErrDamaged;
}

void Lexa::EndChange() {
  // Memory holds the whole change now; a checkpoint that fails (a full disk)
  // leaves it there for the next checkpoint to write, and the dictionary
  // keeps working.
  m_inChange = false;
  ++m_changeCount;
  // When this checkpoint fails, the caller gets its error although the change stays in memory;
  // m_inChange is already false, so the dictionary is not marked broken.
  if (!m_fast) {
    Checkpoint(true);
  } else {
    std::uint64_t pend = 0;
    for (const auto& r : m_pending) pend += r.len;
    // Fast mode writes only when replaced runs hold much space: with 800 data blocks, once more
    // than 64 + 100 = 164 blocks are pending. The short checkpoint releases them without writing
    // the free chain.
    if (pend > 64 + m_dataBlocks / 8) Checkpoint(false);
  }
}

// Serialises one record with a given prefix count.
static std::string MakeRecord(std::string_view prev, std::string_view word, bool first, std::uint8_t attr,
                              std::string_view body, bool wide) {
  const std::size_t p = first ? 0 : SharedPrefix(prev, word);
  std::string s;
  s.reserve(word.size() + body.size() + 8);
  AppendRecord(s, wide, static_cast<std::uint8_t>(p), attr, word.substr(p), body);
  return s;
}

// The header and word tail of a record re-based on a new predecessor; the
// body bytes stay where they are.
static std::string RebaseHead(std::string_view newPrev, bool first, std::string_view word, const RecView& r) {
  const std::size_t p = first ? 0 : SharedPrefix(newPrev, word);
  std::string s;
  std::uint8_t h[4];
  // The length covers word tail, terminator and body, not the four header bytes. For cart after
  // car with a body of 10 bytes, the prefix is 3 and the length 4 - 3 + 1 + 10 = 12. With its
  // 16-bit length this head fits only blocks that are not wide.
  Put16(h, static_cast<std::uint32_t>(word.size() - p + 1 + r.bodyLen));
  h[2] = static_cast<std::uint8_t>(p);
  h[3] = r.attr;
  s.append(reinterpret_cast<char*>(h), 4);
  s.append(word.substr(p));
  s.push_back('\0');
  return s;
}

// Adds a record in front of pos and gives the following one a new head, since its prefix counts
// from its predecessor. With do put between cat and dog, dog goes from prefix 0 to 2 and keeps
// only g as its tail. pos must describe the cache as it is now.
void Lexa::InsertRecordInCache(const Pos& pos, const std::string& key, std::uint8_t attr, const std::string& body) {
  const std::size_t e = static_cast<std::size_t>(m_cacheEntry);
  const bool first = pos.off == 2;
  std::string with = MakeRecord(pos.prev, key, first, attr, body, false);
  std::size_t to = pos.off;
  if (!pos.atEnd) {
    with += RebaseHead(key, false, pos.word, pos.rec);
    // Replaces the next record only up to its body, which is moved but not rebuilt.
    to = pos.rec.bodyOff;
  }
  EditCacheGrowing(m_cache.used - (to - pos.off) + with.size(), [&] {
    m_inChange = true;
    Splice(m_cache, pos.off, to, with);
    m_hint.edits = m_cacheEdits;  // until a split or another edit moves records
    m_hint.off = pos.off;
    m_hint.prevOff = pos.prevOff;
    m_hint.prev = first ? std::string() : pos.prev;
    m_hint.key = key;
    m_cacheDirty = true;
    ++m_wordCount;
    // The index word must equal the first word of the block, or IndexSearch would send lookups to
    // the wrong run.
    if (first) SetEntryWord(e, key);
    FitCache(true);
  });
}

// The word stays the same, so the prefix of the following record remains right and only this
// record is rebuilt.
void Lexa::ReplaceRecordInCache(const Pos& pos, std::uint8_t attr, const std::string& body) {
  std::string with = MakeRecord(pos.prev, pos.word, pos.off == 2, attr, body, false);
  EditCacheGrowing(m_cache.used - (pos.rec.next - pos.off) + with.size(), [&] {
    m_inChange = true;
    Splice(m_cache, pos.off, pos.rec.next, with);
    m_cacheDirty = true;
    FitCache(false);
  });
}

// Runs an edit that leaves grownBytes in the cached block. Where it may split or move the run, the
// state it touches is saved first and put back on failure, so an error such as a full disk costs
// only this change and does not break the dictionary.
void Lexa::EditCacheGrowing(std::size_t grownBytes, const std::function<void()>& edit) {
  if (grownBytes <= static_cast<std::size_t>(m_cacheBlocks) * m_bs || m_cacheBlocks <= 1) {
    edit();  // fits, or a single block that just grows: nothing here can fail
    return;
  }
  // The block will be split or moved. Index room and the free list are made
  // ready first, so that what follows touches only what is saved here.
  if (IndexFree() < 2080) TakeFront(16);
  // Has to come before the copies below, as does TakeFront: both may change the free list, and
  // TakeFront also renumbers blocks, which would make the copies useless.
  EnsureFreeList();
  const std::size_t e = static_cast<std::size_t>(m_cacheEntry);
  BlockBuf cache = m_cache;
  const std::uint32_t cacheBlocks = m_cacheBlocks, words = m_wordCount, dataBlocks = m_dataBlocks;
  const IndexEntry ent = m_index[e];
  const std::size_t indexSize = m_index.size(), wordBytes = m_indexWordBytes;
  const std::vector<Run> freeRuns = m_free, pending = m_pending;
  m_compactDue = 0;
  // SplitCache then only counts the compaction steps it wants; they run after the edit has
  // succeeded.
  m_deferCompact = true;
  try {
    edit();
    m_deferCompact = false;
  } catch (...) {
    m_deferCompact = false;
    // Blocks written meanwhile went to space that is free again now, or to
    // the block's own unprotected place, which the dirty cache rewrites.
    if (m_index.size() > indexSize) m_index.erase(m_index.begin() + static_cast<long>(e) + 1);
    // A split has inserted its second half right behind e. With that entry removed, e gets back
    // its old word, block and protection.
    m_index[e] = ent;
    m_indexWordBytes = wordBytes;
    m_cache = std::move(cache);
    ++m_cacheEdits;
    m_cacheEntry = static_cast<long>(e);
    // The run on disk may already hold only the first half of a split, so the restored contents
    // have to be written again.
    m_cacheDirty = true;
    m_cacheBlocks = cacheBlocks;
    m_wordCount = words;
    m_dataBlocks = dataBlocks;
    m_free = freeRuns;
    m_pending = pending;
    // Blocks written to free space may have overwritten chain markers, so the next full checkpoint
    // rewrites the whole chain.
    m_chainKnown = false;
    m_metaDirty = true;
    m_compactDue = 0;
    ++m_gen;
    tlsFindValid = false;
    // Everything is as before the edit, which tells LEXA_CHANGE to report the error without
    // marking the dictionary broken.
    m_inChange = false;
    throw;
  }
  // Compaction moves other blocks and is not covered by the saved state.
  for (; m_compactDue > 0; --m_compactDue) CompactStep();
}

// Removes one record and gives its successor a new head. Erasing car from cab, car, cart leaves
// cart with prefix 2 and tail rt. The block cannot grow, since the bytes the successor gains were
// in the erased tail, so FitCache is not needed. EraseImpl deals with wide blocks and with the
// only record of a block.
void Lexa::EraseInCache(const Pos& pos) {
  const std::size_t e = static_cast<std::size_t>(m_cacheEntry);
  RecView nr;
  const int k = ParseRecord(m_cache.data.data(), m_cache.used, pos.rec.next, m_cache.wide, nr);
  if (k < 0) Fail(kErrDamaged, "HLexaData: record past the block");
  m_inChange = true;
  if (k == 1) {
    if (nr.prefix > pos.word.size()) Fail(kErrDamaged, "HLexaData: shared prefix longer than the word");
    // The successor's shared bytes exist only in the erased word, so its full word is rebuilt
    // before the splice.
    std::string next = pos.word.substr(0, nr.prefix);
    next.append(reinterpret_cast<const char*>(m_cache.data.data() + nr.tailOff), nr.tailLen);
    const bool first = pos.off == 2;
    Splice(m_cache, pos.off, nr.bodyOff, RebaseHead(pos.prev, first, next, nr));
    if (first) SetEntryWord(e, next);
  } else {
    Splice(m_cache, pos.off, pos.rec.next, std::string_view());
  }
  m_cacheDirty = true;
  --m_wordCount;
}

// Decides after an edit whether the block keeps its run, takes a longer one or is split. Only the
// wanted length is noted here; WriteRun finds the space when the block is written.
void Lexa::FitCache(bool inserted) {
  const std::uint32_t have = m_cacheBlocks;
  if (m_cache.used <= static_cast<std::size_t>(have) * m_bs) return;
  if (have <= 1) {  // a single block always grows
    m_cacheBlocks = Ceil(m_cache.used, m_bs);
    return;
  }
  const std::size_t cnt = CountRecords(m_cache);
  // Leaves out the record just added, so the limits apply to the block as it was before the
  // insert.
  const std::size_t before = cnt - (inserted ? 1 : 0);
  const std::uint32_t need = Ceil(m_cache.used, m_bs);
  // Besides too many records, a large size for their number splits the block. With 20 earlier
  // records and 1024-byte blocks the bound is max(1024, 2560): 3000 bytes split, 2500 do not. A
  // single record cannot be split.
  const bool split = cnt >= 2 && (before > RecordLimit() ||
                                  std::max<std::size_t>(m_bs, 128 * before) < m_cache.used || need > kMaxRunBlocks);
  if (!split) {
    if (need > kMaxRunBlocks) Fail(kErrFull);
    m_cacheBlocks = need;
    return;
  }
  // Split where the first part fills its last physical block best.
  std::size_t best = 0, bestScore = 0;
  std::size_t off = 2;
  RecView r;
  bool firstRec = true;
  while (ParseRecord(m_cache.data.data(), m_cache.used, off, false, r) == 1) {
    // Splitting before the first record would leave the first part empty.
    if (!firstRec) {
      // Measures how far the first part, with its two-byte end marker, reaches into its last
      // block. With 1024-byte blocks, offset 2000 scores 978 and offset 2050 scores 4, so 2000
      // wins.
      const std::size_t score = (off + 2) % m_bs;
      if (best == 0 || score > bestScore) {
        best = off;
        bestScore = score;
      }
    }
    firstRec = false;
    off = r.next;
  }
  if (best == 0) return;
  SplitCache(best);
}

// Cuts the cached block in two at a record boundary. The first part stays cached and is written to
// its entry; the second goes to a new run with an entry right behind it.
void Lexa::SplitCache(std::size_t splitOff) {
  ++m_cacheEdits;
  m_inChange = true;
  if (IndexFree() < 2080) TakeFront(16);
  const std::size_t e = static_cast<std::size_t>(m_cacheEntry);
  // Word of the record at the split point.
  Walker w(m_cache);
  while (w.Next() == 1 && w.r.off != splitOff) {
  }
  if (w.r.off != splitOff) Fail(kErrDamaged, "split point");
  // Copied out, because the bytes it was built from are cleared below.
  const std::string word(w.Word());
  const RecView r = w.r;
  std::string second;
  second.reserve(m_cache.used - splitOff + 1100);
  second.append(2, '\0');
  // The first record of a block has no predecessor, so it is stored with prefix 0 and its whole
  // word. The records after it can be copied unchanged, as the word they build on is the same.
  AppendRecord(second, false, 0, r.attr, word, Sv(m_cache.data.data() + r.bodyOff, r.bodyLen));
  second.append(reinterpret_cast<const char*>(m_cache.data.data() + r.next), m_cache.used - r.next);
  // First part: records before the split point and a new end marker.
  std::memset(m_cache.data.data() + splitOff, 0, m_cache.used - splitOff);
  m_cache.used = splitOff + 2;
  m_cacheDirty = true;
  WriteBackCache();
  BlockBuf sb;
  sb.data.assign(second.begin(), second.end());
  sb.used = sb.size = second.size();
  const std::uint32_t n = Ceil(sb.used, m_bs);
  const std::uint32_t blk = AllocRun(n);
  WriteBlocks(blk, sb, n);
  InsertEntry(e + 1, IndexEntry{word, blk, n, false});
  // Normally one compaction step per split, and five when the word count is a multiple of 10.
  m_compactDue = (m_wordCount % 10 == 0) ? 5 : 1;
  if (!m_deferCompact)
    for (; m_compactDue > 0; --m_compactDue) CompactStep();
}

// Creates a run holding just this record and enters it at position at, which the caller must
// choose so that the index stays in order.
void Lexa::NewBlockAt(std::size_t at, const std::string& key, std::uint8_t attr, const std::string& body, bool wide) {
  // Done first, since making room may move runs and write a checkpoint. Four bytes allow for the
  // widest block number and one for the terminator.
  EnsureIndexRoom(4 + key.size() + 1, wide ? 1040 : 0);
  BlockBuf b;
  std::string s(2, '\0');
  AppendRecord(s, wide, 0, attr, key, body);
  s.append(EndMarker(wide), '\0');
  b.data.assign(s.begin(), s.end());
  b.used = b.size = s.size();
  b.wide = wide;
  const std::uint32_t n = Ceil(b.used, m_bs);
  if (n > kMaxRunBlocks) Fail(kErrTooLarge);
  const std::uint32_t blk = AllocRun(n);
  try {
    WriteBlocks(blk, b, n);
  } catch (...) {
    FreeRun(blk, n, false);  // nothing names the new run yet
    throw;
  }
  // Set only now: if nothing earlier in the change had set it, a failure up to this point leaves
  // the dictionary usable.
  m_inChange = true;
  InsertEntry(at, IndexEntry{key, blk, n, false});
  ++m_wordCount;
}

// Puts a record that needs the wide form into a run of its own. The word must not be in the
// dictionary any more.
void Lexa::InsertOwnBlock(const std::string& key, std::uint8_t attr, const std::string& body) {
  if (m_index.empty()) return NewBlockAt(0, key, attr, body, true);
  Pos pos;
  FindForChange(key, pos);
  const std::size_t e = pos.e;
  std::size_t at;
  if (m_cache.wide) {
    // The key is below the entry's word only when it is below the whole index, since IndexSearch
    // otherwise returns an entry that is not above it.
    at = Compare(key, m_index[e].word) < 0 ? e : e + 1;
  } else if (pos.atEnd) {
    at = e + 1;
  } else if (pos.off == 2) {
    at = e;
  } else {
    // The word falls inside this block: split it there to keep the order.
    SplitCache(pos.off);
    // The second half of the split now stands at e + 1 and is pushed to e + 2, so the new run
    // comes between the halves.
    at = e + 1;
  }
  NewBlockAt(at, key, attr, body, true);
}

// Adds a word that is known to be absent; callers erase an old record first. The body is
// serialised in the ordinary form to learn its size, and again in the wide form when it needs one.
void Lexa::InsertImpl(const std::string& key, Japa& japa, const Pos* known) {
  std::string body = SerializeBody(japa, m_lp, false);
  if (NeedsWideBlock(japa, body.size())) {
    body = SerializeBody(japa, m_lp, true);
    return InsertOwnBlock(key, japa.attr, body);
  }
  if (m_index.empty()) return NewBlockAt(0, key, japa.attr, body, false);
  Pos pos;
  // A position found earlier counts only while the cache still holds the same entry.
  if (known && static_cast<long>(known->e) == m_cacheEntry) pos = *known;
  else FindForChange(key, pos);
  const std::size_t e = pos.e;
  if (m_cache.wide) {
    // A block of its own holds one entry; use the next ordinary block or a new one.
    if (Compare(key, m_index[e].word) < 0) return NewBlockAt(e, key, japa.attr, body, false);
    if (e + 1 < m_index.size()) {
      LoadCache(e + 1);
      if (!m_cache.wide) {
        Pos p2;
        // The key lies below every word of this block, so p2 lands on the first record, and the
        // insert also sets the entry's word to the key.
        LocateIn(m_cache, key, p2);
        p2.e = e + 1;
        return InsertRecordInCache(p2, key, japa.attr, body);
      }
    }
    return NewBlockAt(e + 1, key, japa.attr, body, false);
  }
  InsertRecordInCache(pos, key, japa.attr, body);
}

bool Lexa::EraseImpl(const std::string& key) {
  Pos pos;
  if (!FindForChange(key, pos)) return false;
  const std::size_t e = pos.e;
  RecView nr;
  const bool alone = pos.off == 2 &&
                     ParseRecord(m_cache.data.data(), m_cache.used, pos.rec.next, m_cache.wide, nr) == 0;
  m_inChange = true;
  if (m_cache.wide || alone) {
    EnsureFreeList();
    // Freed before RemoveEntry, which takes away the block number, length and protection needed
    // here. RemoveEntry then drops the cached block unwritten.
    FreeRun(m_index[e].block, RunLength(e), m_index[e].prot);
    RemoveEntry(e);
    --m_wordCount;
    CompactStep();
    return true;
  }
  EraseInCache(pos);
  return true;
}

// ---- public changes ------------------------------------------------------------

namespace {
// Changes refuse an empty or overlong word with an error, whereas Find merely reports it as not
// found.
std::string KeyOf(const LangProc* lp, std::u16string_view word) {
  std::string k = EncodeText(lp, word);
  if (k.empty() || k.size() > kMaxWordBytes) Fail(kErrBadWord);
  return k;
}
}  // namespace

// Wraps the body of a change: exclusive lock, write check, and the rule that an exception while
// m_inChange is set marks the dictionary broken. The body is a lambda, so a return inside it ends
// the change with success and skips EndChange; it belongs only before anything has been altered.
#define LEXA_CHANGE(name, ...)                                   \
  std::unique_lock lk(m_rw);                                      \
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;               \
  return Run_(name, true, [&] {                                   \
    BeginChange();                                                \
    try {                                                         \
      __VA_ARGS__                                                 \
    } catch (const LexaError& ex) {                               \
      if (m_inChange) MarkBroken(ex.code);                        \
      m_inChange = false;                                         \
      throw;                                                      \
    } catch (const std::bad_alloc&) {                             \
      if (m_inChange) MarkBroken(kErrMemory);                     \
      m_inChange = false;                                         \
      throw;                                                      \
    } catch (...) {                                               \
      if (m_inChange) MarkBroken(kErrSystem);                     \
      m_inChange = false;                                         \
      throw;                                                      \
    }                                                             \
    m_inChange = false;                                           \
  });

// Adds the word or replaces its record. The engine works on a copy, so the caller's japa is not
// modified.
int Lexa::Record(std::u16string_view word, Japa& japa) {
  LEXA_CHANGE("record", {
    const std::string key = KeyOf(m_lp, word);
    Japa j = japa;
    std::string body = SerializeBody(j, m_lp, false);  // fails with 29 before anything changes
    Pos pos;
    if (FindForChange(key, pos)) {
      // A record that is wide now, or has to become so, cannot be replaced in place, since wide
      // and ordinary records do not share a block. It is erased and inserted anew.
      if (m_cache.wide || NeedsWideBlock(j, body.size())) {
        EraseImpl(key);
        InsertImpl(key, j);
      } else {
        ReplaceRecordInCache(pos, j.attr, body);
      }
    } else {
      // The failed search has already loaded the block and found the gap, so its position is
      // passed on.
      InsertImpl(key, j, &pos);
    }
    EndChange();
  })
}

// Replaces an existing record only. A missing word leaves found false and returns success without
// touching the dictionary.
int Lexa::Update(std::u16string_view word, Japa& japa, bool* found) {
  *found = false;
  LEXA_CHANGE("update", {
    const std::string key = KeyOf(m_lp, word);
    Japa j = japa;
    std::string body = SerializeBody(j, m_lp, false);
    Pos pos;
    if (!FindForChange(key, pos)) return;
    *found = true;
    if (m_cache.wide || NeedsWideBlock(j, body.size())) {
      EraseImpl(key);
      InsertImpl(key, j);
    } else {
      ReplaceRecordInCache(pos, j.attr, body);
    }
    EndChange();
  })
}

// Erasing a missing word succeeds and changes nothing, not even the change counter.
int Lexa::Erase(std::u16string_view word) {
  LEXA_CHANGE("erase", {
    const std::string key = KeyOf(m_lp, word);
    if (EraseImpl(key)) EndChange();
  })
}

// Decodes the body, erases the old word and inserts the body under the new one, replacing a record
// that already has that word. The body must be decoded first, because erasing alters the cache pos
// points into. Names that encode to the same key count as found and change nothing.
int Lexa::Rename(std::u16string_view from, std::u16string_view to, bool* found) {
  *found = false;
  LEXA_CHANGE("rename", {
    const std::string k1 = KeyOf(m_lp, from);
    const std::string k2 = KeyOf(m_lp, to);
    Pos pos;
    if (!FindForChange(k1, pos)) return;
    *found = true;
    if (k1 == k2) return;
    Japa j;
    if (!ParseBody(m_cache.data.data() + pos.rec.bodyOff, pos.rec.bodyLen, pos.rec.attr, m_cache.wide, j))
      Fail(kErrDamaged, "record body");
    j.attr = static_cast<std::uint8_t>(pos.rec.attr & ~kAttrExtended);
    EraseImpl(k1);
    Pos p2;
    if (FindForChange(k2, p2)) EraseImpl(k2);
    InsertImpl(k2, j);
    EndChange();
  })
}

// Decodes the record, replaces one text and stores it again. Any field other than Translation sets
// the example.
int Lexa::ChangeText(std::u16string_view word, Field f, std::u16string_view text, bool* found) {
  *found = false;
  LEXA_CHANGE("changetext", {
    const std::string key = KeyOf(m_lp, word);
    Pos pos;
    if (!FindForChange(key, pos)) return;
    *found = true;
    Japa j;
    if (!ParseBody(m_cache.data.data() + pos.rec.bodyOff, pos.rec.bodyLen, pos.rec.attr, m_cache.wide, j))
      Fail(kErrDamaged, "record body");
    if (f == Field::Translation) j.trans.assign(text);
    else j.example.assign(text);
    std::string body = SerializeBody(j, m_lp, false);
    if (m_cache.wide || NeedsWideBlock(j, body.size())) {
      EraseImpl(key);
      InsertImpl(key, j);
    } else {
      ReplaceRecordInCache(pos, j.attr, body);
    }
    EndChange();
  })
}

// Overwrites the attribute byte, the last byte of the record header, in place. With an effective
// mask of 0x0F, old 0x13 and value 0x05 give 0x15. No record moves, so the insert hint stays
// usable.
int Lexa::ChangeAttr(std::u16string_view word, std::uint8_t value, std::uint8_t mask, bool* found) {
  *found = false;
  LEXA_CHANGE("changeattr", {
    const std::string key = KeyOf(m_lp, word);
    Pos pos;
    if (!FindForChange(key, pos)) return;
    *found = true;
    // The extended-form bit belongs to the engine; bit 7 is never set.
    mask = static_cast<std::uint8_t>(mask & ~kAttrExtended & 0x7F);
    const std::size_t at = pos.off + RecHeader(m_cache.wide) - 1;
    const std::uint8_t old = m_cache.data[at];
    m_cache.data[at] = static_cast<std::uint8_t>((old & ~mask) | (value & mask));
    m_cacheDirty = true;
    EndChange();
  })
}

// Adds delta to the level in the attribute byte and clamps it. The bounds may come in either order
// and are themselves held to 0 through 15: level 3 plus 5 with bounds 0 and 6 gives 6.
int Lexa::AddLevel(std::u16string_view word, int delta, int lo, int hi, bool* found) {
  *found = false;
  LEXA_CHANGE("addlevel", {
    const std::string key = KeyOf(m_lp, word);
    Pos pos;
    if (!FindForChange(key, pos)) return;
    *found = true;
    const std::size_t at = pos.off + RecHeader(m_cache.wide) - 1;
    const std::uint8_t old = m_cache.data[at];
    const int lower = std::clamp(std::min(lo, hi), 0, 15), upper = std::clamp(std::max(lo, hi), 0, 15);
    const int lv = std::clamp((old & kAttrLevel) + delta, lower, upper);
    m_cache.data[at] = static_cast<std::uint8_t>((old & ~kAttrLevel) | lv);
    m_cacheDirty = true;
    EndChange();
  })
}

// Hands out the counter in the header and raises it. Outside fast mode the raised value is written
// before a success is returned; in fast mode it waits in memory for the next checkpoint.
int Lexa::TakeObjectId(std::uint32_t* id) {
  LEXA_CHANGE("objectid", {
    *id = m_hdr.u32(DicHeader::kNextObj);
    m_hdr.set32(DicHeader::kNextObj, *id + 1);
    m_headerDirty = true;
    if (!m_fast) Checkpoint(true);
  })
}

int Lexa::Optimize() {
  LEXA_CHANGE("optimize", {
    // Move every run down into the gap before it until no gap is left; the
    // full flush then truncates the file after the last used block.
    EnsureFreeList();
    for (int guard = 0; guard < 10000000; ++guard) {
      // A moved run that the old index named is only pending, and the gap grows by its place only
      // after this checkpoint.
      Checkpoint(false);  // releases what the last move freed
      if (m_free.empty()) break;
      const Run gap = m_free[0];
      // The run right after the first gap moves into it, or, when it does not
      // fit, to the end so that the gap grows by its length.
      std::size_t next = m_index.size();
      // Finds the run with the lowest block number behind the gap. If there is none, the only free
      // space is at the end, and the final checkpoint cuts it off.
      for (std::size_t e = 0; e < m_index.size(); ++e)
        if (m_index[e].block > gap.start && (next == m_index.size() || m_index[e].block < m_index[next].block)) next = e;
      if (next == m_index.size()) break;
      const std::uint32_t n = RunLength(next);
      BlockBuf tmp;
      ReadRun(m_index[next].block, tmp);
      // With a gap of 2 blocks and a run of 3 behind it, the run goes to the end of the data area,
      // and the gap becomes 5 after the next checkpoint.
      const std::uint32_t q = gap.len >= n ? AllocRun(n) : AllocRun(n, m_dataBlocks);
      WriteBlocks(q, tmp, n);
      if (m_cacheEntry == static_cast<long>(next)) DropCache();
      FreeRun(m_index[next].block, n, m_index[next].prot);
      m_index[next].block = q;
      m_index[next].prot = false;
      m_metaDirty = true;
    }
    ++m_changeCount;
    Checkpoint(true);
  })
}

// ---- extended header -------------------------------------------------------------

int Lexa::GetExtItem(std::string_view name, std::string* value, bool* found) {
  *found = false;
  std::shared_lock lk(m_rw);
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  for (const auto& it : m_ext)
    if (it.name == name) {
      *value = it.value;
      *found = true;
    }
  return kErrNone;
}

// Adds or replaces an item. When the extended header is too small, it grows over the front of the
// index area, which first takes the same space from the data area.
int Lexa::SetExtItem(std::string_view name, std::string_view value) {
  LEXA_CHANGE("setext", {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.size() + 1 + value.size() > 0xFFFF)
      Fail(kErrBadName);
    std::vector<HeaderItem> items = m_ext;
    bool set = false;
    for (auto& it : items)
      if (it.name == name) {
        it.value.assign(value);
        set = true;
      }
    if (!set) items.push_back(HeaderItem{std::string(name), std::string(value)});
    const std::size_t need = ExtHeaderBytes(items);
    if (need > m_extSize) {
      // The space is handed over in whole index blocks but counted in units of the header size, so
      // both sizes must be equal.
      if (m_bs != kHeaderSize) Fail(kErrFull);
      const std::uint32_t k = Ceil(need - m_extSize, kHeaderSize);
      m_inChange = true;
      // TakeFront enlarges the index area by k blocks, and the two lines below pass those on to
      // the extended header, so the index keeps its size and the data area its new start.
      TakeFront(k);
      m_indexBlocks -= k;
      m_extSize += k * kHeaderSize;
    }
    m_inChange = true;
    m_ext = std::move(items);
    m_metaDirty = true;
    EndChange();
  })
}

// The extended header keeps its size after an item is removed; the space is there for later items.
int Lexa::DeleteExtItem(std::string_view name, bool* found) {
  *found = false;
  LEXA_CHANGE("delext", {
    auto it = std::find_if(m_ext.begin(), m_ext.end(), [&](const HeaderItem& h) { return h.name == name; });
    if (it == m_ext.end()) return;
    *found = true;
    m_inChange = true;
    m_ext.erase(it);
    m_metaDirty = true;
    EndChange();
  })
}

// ---- space ---------------------------------------------------------------------------

std::uint32_t Lexa::RunLength(std::size_t e) {
  // Gives the length of the run on disk. Zero in nblk means not known yet; then only the two-byte
  // run header is read and the result kept.
  IndexEntry& ent = m_index[e];
  if (ent.nblk) return ent.nblk;
  if (ent.block >= m_dataBlocks) Fail(kErrDamaged, "block outside the data area");
  std::uint8_t h[2];
  m_file.ReadAt(BlockOffset(ent.block), h, 2);
  const std::uint32_t cnt = Get16(h) & 0x7FFF;
  if (cnt == 0) Fail(kErrDamaged, "free block named by the index");
  if (static_cast<std::uint64_t>(ent.block) + cnt > m_dataBlocks) Fail(kErrDamaged, "block run past the data area");
  ent.nblk = cnt;
  return cnt;
}

// Builds the sorted free list on first need by marking each block named by the index and then
// following the chain on disk. It may read one header per run, so it is put off until a change
// wants space.
void Lexa::EnsureFreeList() {
  if (m_freeBuilt) return;
  std::vector<std::uint8_t> state(m_dataBlocks, 0);  // 1 used, 2 free
  for (std::size_t e = 0; e < m_index.size(); ++e) {
    const std::uint32_t n = RunLength(e);
    for (std::uint32_t b = m_index[e].block; b < m_index[e].block + n; ++b) {
      if (state[b]) Fail(kErrDamaged, "data block used twice");
      state[b] = 1;
    }
  }
  // Pending runs are still named by the index on disk, so they count as used here.
  for (const auto& r : m_pending)
    for (std::uint32_t b = r.start; b < r.start + r.len; ++b) state[b] = 1;
  std::uint32_t b = m_emptyBlockOnOpen;
  while (b != kNoBlock) {
    // Meeting a block already marked free means that the chain runs in a circle.
    if (b >= m_dataBlocks || state[b] == 2) Fail(kErrDamaged, "empty link list - linkage error");
    std::uint8_t m[6];
    m_file.ReadAt(BlockOffset(b), m, 6);
    // A non-zero start means that the block has been written since the chain was made, so the
    // chain ends here. Blocks it no longer reaches are picked up below as lost. This test comes
    // before the one for used blocks, which catches only a free marker inside a used run.
    if (Get16(m) != 0) break;
    if (state[b] == 1) Fail(kErrDamaged, "empty link list - linkage error");
    state[b] = 2;
    b = Get32(m + 2);
  }
  // Blocks that neither the index nor the chain names were lost by a writer
  // that stopped early; they are free space.
  std::uint32_t lost = 0;
  m_free.clear();
  for (std::uint32_t i = 0; i < m_dataBlocks; ++i) {
    if (state[i] == 1) continue;
    if (state[i] == 0) ++lost;
    // Going upwards and joining neighbours gives a list that is sorted and has no two touching
    // runs, which AllocRun and AddFree build on.
    if (!m_free.empty() && m_free.back().start + m_free.back().len == i) ++m_free.back().len;
    else m_free.push_back(Run{i, 1});
  }
  if (lost) DebugLog("%u lost blocks reclaimed", lost);
  m_freeBuilt = true;
  // The chain on disk may differ from this list, so the next full checkpoint writes every marker.
  m_chainKnown = false;
}

void Lexa::BeforeFreeWrite() {
  if (!m_diskChainLive) return;
  // The chain named on disk is about to be overwritten: the header on disk
  // stops naming it first.
  DicHeader h = m_diskHdr;
  h.set32(DicHeader::kEmptyBlock, kNoBlock);
  h.Seal();
  m_file.WriteAt(0, h.b, kHeaderSize);
  m_diskHdr = h;
  m_diskChainLive = false;
}

// Reserves n blocks in a row at or above minStart and returns the first; the lowest run that fits
// wins. Nothing is written to the blocks, so a caller that fails to fill them has to give them
// back.
std::uint32_t Lexa::AllocRun(std::uint32_t n, std::uint32_t minStart) {
  EnsureFreeList();
  for (std::size_t i = 0; i < m_free.size(); ++i) {
    Run& r = m_free[i];
    const std::uint32_t s = std::max(r.start, minStart);
    const std::uint32_t end = r.start + r.len;
    if (s >= end || end - s < n) continue;
    BeforeFreeWrite();
    // With blocks 10 to 19 free, minStart 12 and n = 3, the result is 12, leaving 10 to 11 before
    // and 15 to 19 after.
    const Run before{r.start, s - r.start}, after{s + n, end - s - n};
    m_free.erase(m_free.begin() + static_cast<long>(i));
    // Inserting the part behind first and then the part before at the same position keeps the list
    // in order.
    if (after.len) m_free.insert(m_free.begin() + static_cast<long>(i), after);
    if (before.len) m_free.insert(m_free.begin() + static_cast<long>(i), before);
    m_metaDirty = true;
    return s;
  }
  // Extend the data area, using a free run at its end first.
  std::uint32_t s = std::max(m_dataBlocks, minStart);
  if (!m_free.empty()) {
    Run& last = m_free.back();
    // With 100 data blocks of which the last 3 are free, a request for 5 starts at 97 and the area
    // grows to 102, not 105.
    if (last.start + last.len == m_dataBlocks && last.start >= minStart) {
      s = last.start;
      m_free.pop_back();
      BeforeFreeWrite();
    }
  }
  // Blocks skipped to reach minStart become free: with 4 data blocks and minStart 16, these are
  // blocks 4 to 15.
  if (m_dataBlocks < minStart) AddFree(m_free, m_dataBlocks, minStart - m_dataBlocks);
  if (static_cast<std::uint64_t>(s) + n > DataBlockLimit()) {
    // The free run at the end was already taken off the list, so it goes back before the failure
    // is reported.
    if (s < m_dataBlocks) AddFree(m_free, s, m_dataBlocks - s);
    Fail(kErrFull);
  }
  m_dataBlocks = s + n;
  m_metaDirty = true;
  return s;
}

// Inserts a run in order and joins it with its neighbours, the right one first: adding blocks 7 to
// 8 to free runs 5 to 6 and 9 leaves one run of 5 blocks. The new run must not overlap a listed
// one.
void Lexa::AddFree(std::vector<Run>& list, std::uint32_t start, std::uint32_t n) {
  if (!n) return;
  auto it = std::lower_bound(list.begin(), list.end(), start, [](const Run& r, std::uint32_t s) { return r.start < s; });
  it = list.insert(it, Run{start, n});
  if (it + 1 != list.end() && it->start + it->len == (it + 1)->start) {
    it->len += (it + 1)->len;
    list.erase(it + 1);
  }
  if (it != list.begin() && (it - 1)->start + (it - 1)->len == it->start) {
    (it - 1)->len += it->len;
    list.erase(it);
  }
}

void Lexa::FreeRun(std::uint32_t start, std::uint32_t n, bool prot) {
  if (!n) return;
  EnsureFreeList();
  // The index on disk still names a protected run, so it waits in m_pending until MetaWrite has
  // replaced that index. Other runs can be reused at once.
  if (prot) m_pending.push_back(Run{start, n});
  else AddFree(m_free, start, n);
  m_metaDirty = true;
}

// Writes b as a run of n blocks with the run header filled in and the rest behind the used bytes
// zeroed. Raising m_gen makes the read buffers of all threads stale.
void Lexa::WriteBlocks(std::uint32_t block, BlockBuf& b, std::uint32_t n) {
  const std::size_t bytes = static_cast<std::size_t>(n) * m_bs;
  if (b.data.size() < bytes) b.data.resize(bytes);
  // A block copied as read (used unknown) keeps every byte.
  const std::size_t keep = b.used ? b.used : std::min(b.size, bytes);
  if (bytes > keep) std::memset(b.data.data() + keep, 0, bytes - keep);
  Put16(b.data.data(), n | (b.wide ? 0x8000u : 0u));
  m_file.WriteAt(BlockOffset(block), b.data.data(), bytes);
  b.size = bytes;
  b.block = block;
  ++m_gen;
}

// Chooses where a changed block goes. A protected run is always written to new blocks; an
// unprotected one is overwritten, extended or, when neither works, moved.
void Lexa::WriteRun(std::size_t e, BlockBuf& b) {
  const std::uint32_t n = std::max<std::uint32_t>(1, Ceil(b.used, m_bs));
  if (n > kMaxRunBlocks) Fail(kErrFull);
  const std::uint32_t m = RunLength(e);
  IndexEntry& ent = m_index[e];
  const std::uint32_t p = ent.block;
  if (!ent.prot) {
    if (n <= m) {
      WriteBlocks(p, b, n);
      // A run that got shorter gives its last blocks back at once.
      if (n < m) FreeRun(p + n, m - n, false);
    } else {
      EnsureFreeList();
      auto it = std::lower_bound(m_free.begin(), m_free.end(), p + m,
                                 [](const Run& r, std::uint32_t s) { return r.start < s; });
      // The run ends the data area, so the area is simply extended.
      if (p + m == m_dataBlocks) {
        if (static_cast<std::uint64_t>(m_dataBlocks) + (n - m) > DataBlockLimit()) Fail(kErrFull);
        m_dataBlocks += n - m;
        m_metaDirty = true;
        WriteBlocks(p, b, n);
      } else if (it != m_free.end() && it->start == p + m && it->len >= n - m) {
        // Must come before the write, which runs over a block of the free chain just behind the
        // run.
        BeforeFreeWrite();
        it->start += n - m;
        it->len -= n - m;
        if (!it->len) m_free.erase(it);
        m_metaDirty = true;
        WriteBlocks(p, b, n);
      } else {
        const std::uint32_t q = AllocRun(n);
        WriteBlocks(q, b, n);
        // The old blocks are freed after the new copy is written, so the allocation cannot pick
        // them.
        FreeRun(p, m, false);
        m_index[e].block = q;
      }
    }
  } else {
    const std::uint32_t q = AllocRun(n);
    WriteBlocks(q, b, n);
    // The old copy stays untouched as pending, so the index on disk keeps pointing at complete
    // contents until the next MetaWrite.
    FreeRun(p, m, true);
    m_index[e].block = q;
    m_index[e].prot = false;
    m_metaDirty = true;
  }
  m_index[e].nblk = n;
}

void Lexa::InsertEntry(std::size_t at, IndexEntry ent) {
  m_indexWordBytes += ent.word.size() + 1;
  m_index.insert(m_index.begin() + static_cast<long>(at), std::move(ent));
  // The cached block moved up with its entry. This has to precede EnsureIndexRoom, which may write
  // the cache back through m_cacheEntry.
  if (m_cacheEntry >= static_cast<long>(at)) ++m_cacheEntry;
  m_metaDirty = true;
  EnsureIndexRoom(0, 0);
}

// Removes only the entry; the caller frees its run first. A cached block of this entry is dropped,
// and a later one moves down with its entry.
void Lexa::RemoveEntry(std::size_t e) {
  m_indexWordBytes -= m_index[e].word.size() + 1;
  m_index.erase(m_index.begin() + static_cast<long>(e));
  if (m_cacheEntry == static_cast<long>(e)) DropCache();
  else if (m_cacheEntry > static_cast<long>(e)) --m_cacheEntry;
  m_metaDirty = true;
}

void Lexa::SetEntryWord(std::size_t e, const std::string& w) {
  if (m_index[e].word == w) return;
  m_indexWordBytes = m_indexWordBytes - m_index[e].word.size() + w.size();
  m_index[e].word = w;
  m_metaDirty = true;
  // The new first word may be longer than the old one, so the index may need another block.
  EnsureIndexRoom(0, 0);
}

std::size_t Lexa::IndexBytes() const {
  // A single block number above 0xFFFF makes all entries use four bytes. With 1000 entries,
  // crossing that line adds 2000 bytes at once. BuildHeader uses the same rule, and MetaWrite
  // relies on both agreeing.
  bool wide = false;
  for (const auto& ent : m_index)
    if (ent.block > 0xFFFF) { wide = true; break; }
  return m_index.size() * (wide ? 4 : 2) + m_indexWordBytes;
}

std::size_t Lexa::IndexFree() const {
  const std::size_t cap = static_cast<std::size_t>(m_indexBlocks) * m_bs;
  const std::size_t used = IndexBytes();
  return cap > used ? cap - used : 0;
}

void Lexa::EnsureIndexRoom(std::size_t extra, std::size_t ahead) {
  // The loop below tests again after each step, because the moves in TakeFront may push a block
  // number above 0xFFFF and so widen the whole index.
  if (ahead && IndexFree() < ahead) TakeFront(16);
  while (IndexBytes() + extra > static_cast<std::size_t>(m_indexBlocks) * m_bs) TakeFront(16);
}

// Block numbers count from the start of the data area, so when that start moves, all of them shift
// while the data stays put. After 16 blocks went to the index, d is -16 and block 40 becomes 24 at
// the same file offset. The caller changes m_indexBlocks by the opposite amount.
void Lexa::Renumber(long d) {
  for (auto& ent : m_index) ent.block = static_cast<std::uint32_t>(ent.block + d);
  for (auto& r : m_free) r.start = static_cast<std::uint32_t>(r.start + d);
  for (auto& r : m_pending) r.start = static_cast<std::uint32_t>(r.start + d);
  if (m_cache.block != kNoBlock) m_cache.block = static_cast<std::uint32_t>(m_cache.block + d);
  m_dataBlocks = static_cast<std::uint32_t>(m_dataBlocks + d);
  m_chainKnown = false;
  m_metaDirty = true;
  ++m_gen;
}

// Turns the first k data blocks into index blocks. Each round either hands over free blocks at the
// front or works towards freeing them, by a checkpoint for pending ones or by moving the front run
// away.
void Lexa::TakeFront(std::uint32_t k) {
  if (static_cast<std::uint64_t>(m_indexBlocks) + k > kMaxIndexBlocks) Fail(kErrFull);
  EnsureFreeList();
  // The front run is copied from the file below, so cached edits have to be there first.
  WriteBackCache();
  std::uint32_t gained = 0;
  int guard = 0;
  while (gained < k) {
    if (++guard > 100000) Fail(kErrDamaged, "index growth does not progress");
    const std::uint32_t need = k - gained;
    if (m_dataBlocks == 0) {
      m_indexBlocks += need;
      gained = k;
      m_metaDirty = true;
      break;
    }
    if (!m_free.empty() && m_free[0].start == 0) {
      const std::uint32_t t = std::min(m_free[0].len, need);
      m_free[0].start += t;
      m_free[0].len -= t;
      if (!m_free[0].len) m_free.erase(m_free.begin());
      Renumber(-static_cast<long>(t));
      m_indexBlocks += t;
      gained += t;
      continue;
    }
    bool pendingFront = false;
    for (const auto& r : m_pending)
      if (r.start == 0) pendingFront = true;
    if (pendingFront) {
      // Writes the index that no longer names the front run, which turns it from pending into free
      // for the next round.
      Checkpoint(false);
      continue;
    }
    std::size_t e = m_index.size();
    for (std::size_t i = 0; i < m_index.size(); ++i)
      if (m_index[i].block == 0) e = i;
    if (e == m_index.size()) Fail(kErrDamaged, "data block 0 is neither used nor free");
    // Move the front run out of the way.
    BlockBuf tmp;
    ReadRun(0, tmp);
    const std::uint32_t n = static_cast<std::uint32_t>(tmp.size / m_bs);
    m_index[e].nblk = n;
    // The minimum start keeps the moved run out of the blocks still to be handed over; otherwise
    // it would have to move again.
    const std::uint32_t q = AllocRun(n, need);
    WriteBlocks(q, tmp, n);
    FreeRun(0, n, m_index[e].prot);
    m_index[e].block = q;
    m_index[e].prot = false;
    // The contents did not change, so the cached copy stays valid and only its block number
    // follows.
    if (m_cacheEntry == static_cast<long>(e)) m_cache.block = q;
    m_metaDirty = true;
  }
}

// Closes at most one gap per call by sliding the used runs behind it down, so the cost is spread
// over many changes.
void Lexa::CompactStep() {
  EnsureFreeList();
  WriteBackCache();
  std::vector<std::size_t> byBlock;
  for (std::size_t i = 0; i < m_free.size(); ++i) {
    const Run fr = m_free[i];
    const std::uint32_t spanStart = fr.start + fr.len;
    const std::uint32_t spanEnd = i + 1 < m_free.size() ? m_free[i + 1].start : m_dataBlocks;
    const std::uint32_t span = spanEnd - spanStart;
    // The gap must be more than a twentieth of the span behind it: before 50 used blocks a gap of
    // 3 is closed (60 above 50), a gap of 2 is not (40).
    if (span == 0 || static_cast<std::uint64_t>(fr.len) * 20 <= span) continue;
    if (byBlock.empty()) {
      byBlock.resize(m_index.size());
      for (std::size_t e = 0; e < m_index.size(); ++e) byBlock[e] = e;
      std::sort(byBlock.begin(), byBlock.end(),
                [&](std::size_t a, std::size_t b) { return m_index[a].block < m_index[b].block; });
    }
    // The runs in the span, in block order; all of it must be in use.
    auto lo = std::lower_bound(byBlock.begin(), byBlock.end(), spanStart,
                               [&](std::size_t e, std::uint32_t s) { return m_index[e].block < s; });
    std::vector<std::size_t> ents;
    for (auto it = lo; it != byBlock.end() && m_index[*it].block < spanEnd; ++it) ents.push_back(*it);
    std::uint32_t at = spanStart;
    bool ok = true, prot = false;
    for (std::size_t e : ents) {
      // A hole in the sequence means that the span holds blocks outside the index, such as pending
      // ones, which must not be overwritten.
      if (m_index[e].block != at) { ok = false; break; }
      at += RunLength(e);
      prot = prot || m_index[e].prot;
    }
    if (!ok || at != spanEnd) continue;
    // Blocks named by the index on disk may move only where nothing of the
    // span lands on them.
    if (prot && span > fr.len) continue;
    BeforeFreeWrite();
    BlockBuf tmp;
    // The runs move in rising order and each is read whole before it is written lower down, so a
    // move may overlap its own old place without harming runs still to come.
    for (std::size_t e : ents) {
      ReadRun(m_index[e].block, tmp);
      const std::uint32_t n = m_index[e].nblk;
      WriteBlocks(m_index[e].block - fr.len, tmp, n);
      if (m_cacheEntry == static_cast<long>(e)) DropCache();
      m_index[e].block -= fr.len;
      m_index[e].prot = false;
    }
    m_free.erase(m_free.begin() + static_cast<long>(i));
    if (prot) {
      // With a gap at 10 to 19 and protected runs at 20 to 25, the runs move to 10 to 15, 16 to 19
      // stay free and 20 to 25 become pending.
      AddFree(m_free, fr.start + span, fr.len - span);
      m_pending.push_back(Run{spanStart, span});
    } else {
      // The gap reappears at the end of the span and joins a free run there. With a gap at 10 to
      // 12 and runs at 13 to 62, blocks 60 to 62 become free.
      AddFree(m_free, spanEnd - fr.len, fr.len);
    }
    m_metaDirty = true;
    return;
  }
}

// ---- writing the header, index and free chain ------------------------------------------

void Lexa::BuildHeader(std::uint32_t emptyBlock) {
  bool wide = false;
  for (const auto& ent : m_index)
    if (ent.block > 0xFFFF) { wide = true; break; }
  m_hdr.set16(DicHeader::kIndexBlocks, m_indexBlocks);
  m_hdr.set32(DicHeader::kWordCount, m_wordCount);
  m_hdr.set32(DicHeader::kIndexCount, static_cast<std::uint32_t>(m_index.size()));
  m_hdr.set32(DicHeader::kDataBlocks, m_dataBlocks);
  m_hdr.set32(DicHeader::kEmptyBlock, emptyBlock);
  m_hdr.set32(DicHeader::kExtSize, m_extSize);
  m_hdr.b[DicHeader::kIndexBlkbit] = wide ? 1 : 0;
  // Comes after the last field is set; a later change to the header needs another Seal, as in
  // BeforeFreeWrite.
  m_hdr.Seal();
}

void Lexa::MetaWrite() {
  m_hdr.set32(DicHeader::kUpdateCount, m_hdr.u32(DicHeader::kUpdateCount) + 1);
  // Once the free list is in use, the chain on disk may be out of date, so the header names none
  // until WriteChain has run. If the list was never built, the chain from opening still holds.
  const std::uint32_t empty = m_freeBuilt ? kNoBlock : m_emptyBlockOnOpen;
  BuildHeader(empty);
  const bool wide = m_hdr.b[DicHeader::kIndexBlkbit] != 0;
  const std::size_t idxCap = static_cast<std::size_t>(m_indexBlocks) * m_bs;
  if (IndexBytes() > idxCap) Fail(kErrFull, "index does not fit");
  // The zeroed buffer supplies the terminator of each word, which the loop merely steps over, and
  // the padding behind the last entry.
  std::vector<std::uint8_t> buf(kHeaderSize + m_extSize + idxCap, 0);
  std::memcpy(buf.data(), m_hdr.b, kHeaderSize);
  if (m_extSize) SerializeExtHeader(m_ext, buf.data() + kHeaderSize, m_extSize);
  std::uint8_t* p = buf.data() + kHeaderSize + m_extSize;
  for (const auto& ent : m_index) {
    if (wide) { Put32(p, ent.block); p += 4; }
    else { Put16(p, ent.block); p += 2; }
    std::memcpy(p, ent.word.data(), ent.word.size());
    p += ent.word.size() + 1;
  }
  m_file.WriteAt(0, buf.data(), buf.size());
  m_diskHdr = m_hdr;
  m_diskChainLive = empty != kNoBlock;
}

void Lexa::WriteChain() {
  // Gives the link that block b had in a free list, or kNoBlock for none; isFree separates the
  // last block of the chain from one that was not in the list.
  auto nextIn = [](const std::vector<Run>& list, std::uint32_t b, bool* isFree) -> std::uint32_t {
    auto it = std::upper_bound(list.begin(), list.end(), b, [](std::uint32_t s, const Run& r) { return s < r.start; });
    *isFree = false;
    if (it == list.begin()) return kNoBlock;
    --it;
    if (b >= it->start + it->len) return kNoBlock;
    *isFree = true;
    if (b + 1 < it->start + it->len) return b + 1;
    ++it;
    return it == list.end() ? kNoBlock : it->start;
  };
  for (std::size_t i = 0; i < m_free.size(); ++i) {
    const Run r = m_free[i];
    // The last block of a run links to the next run: with 3 to 4 and 9 free, 3 names 4, 4 names 9
    // and 9 names kNoBlock.
    const std::uint32_t last = i + 1 < m_free.size() ? m_free[i + 1].start : kNoBlock;
    bool whole = !m_chainKnown;
    if (!whole) {
      bool f;
      std::uint32_t changed = 0;
      for (std::uint32_t b = r.start; b < r.start + r.len && changed < 2; ++b) {
        const std::uint32_t want = b + 1 < r.start + r.len ? b + 1 : last;
        if (nextIn(m_chainOnDisk, b, &f) != want || !f) ++changed;
      }
      // A single differing marker is patched with six bytes; from two on the whole run is
      // rewritten. Counting stops at two, so a long changed run is not scanned to its end.
      whole = changed >= 2;
      if (!whole && changed == 1) {
        for (std::uint32_t b = r.start; b < r.start + r.len; ++b) {
          const std::uint32_t want = b + 1 < r.start + r.len ? b + 1 : last;
          if (nextIn(m_chainOnDisk, b, &f) != want || !f) {
            std::uint8_t m[6] = {0, 0};
            Put32(m + 2, want);
            m_file.WriteAt(BlockOffset(b), m, 6);
          }
        }
      }
    }
    if (whole) {
      // A whole run at once: zeroed blocks, each with its marker.
      const std::uint32_t chunk = 256;
      std::vector<std::uint8_t> buf;
      for (std::uint32_t s = r.start; s < r.start + r.len; s += chunk) {
        const std::uint32_t n = std::min(chunk, r.start + r.len - s);
        buf.assign(static_cast<std::size_t>(n) * m_bs, 0);
        for (std::uint32_t j = 0; j < n; ++j) {
          const std::uint32_t b = s + j;
          Put32(buf.data() + static_cast<std::size_t>(j) * m_bs + 2, b + 1 < r.start + r.len ? b + 1 : last);
        }
        m_file.WriteAt(BlockOffset(s), buf.data(), buf.size());
      }
    }
  }
  m_chainOnDisk = m_free;
  m_chainKnown = true;
}

// Brings the file up to date: cached block, then index and header, then the release of pending
// runs. With full set it also writes the free chain and cuts the file. Without it the header may
// name no chain, and EnsureFreeList regains such blocks as lost ones after the next open.
void Lexa::Checkpoint(bool full) {
  if (m_ro || !m_file.IsOpen() || m_broken) return;
  WriteBackCache();
  if (full && m_indexBlocks >= 8 &&
      static_cast<std::size_t>(m_indexBlocks) * m_bs - std::min<std::size_t>(IndexBytes(), static_cast<std::size_t>(m_indexBlocks) * m_bs) >=
          16 * static_cast<std::size_t>(m_bs) &&
      static_cast<std::uint64_t>(m_dataBlocks) + 8 <= DataBlockLimit()) {
    // Unused index space goes back to the data area as free blocks at its front.
    EnsureFreeList();
    // With 32 index blocks of which 15 are filled, 17 are spare, so 8 go back and 9 remain.
    // Renumber marks the index dirty, so the smaller index is written before its old blocks get
    // chain markers.
    m_indexBlocks -= 8;
    Renumber(8);
    AddFree(m_free, 0, 8);
  }
  const bool wrote = m_metaDirty || m_headerDirty || !m_pending.empty();
  if (wrote) MetaWrite();
  // Only now that the index on disk no longer names these runs may they be reused; doing it before
  // MetaWrite could overwrite data the old index still needs.
  for (const auto& r : m_pending) AddFree(m_free, r.start, r.len);
  m_pending.clear();
  // Every entry is now named by the index on disk, so the next change to any run has to go to new
  // blocks.
  for (auto& ent : m_index) ent.prot = true;
  const bool tailFree = !m_free.empty() && m_free.back().start + m_free.back().len == m_dataBlocks;
  if (full && m_freeBuilt &&
      (wrote || tailFree || !m_chainKnown || (!m_diskChainLive && !m_free.empty()))) {
    if (!m_free.empty() && m_free.back().start + m_free.back().len == m_dataBlocks) {
      // Free blocks at the end leave the data area instead of joining the chain.
      m_dataBlocks = m_free.back().start;
      m_free.pop_back();
    }
    WriteChain();
    // The header names the chain only after all its markers are written, and the file is cut only
    // after the header has stopped counting the blocks behind the new end.
    BuildHeader(m_free.empty() ? kNoBlock : m_free[0].start);
    m_file.WriteAt(0, m_hdr.b, kHeaderSize);
    m_diskHdr = m_hdr;
    m_diskChainLive = !m_free.empty();
    const std::uint64_t end = DataStart() + static_cast<std::uint64_t>(m_dataBlocks) * m_bs;
    if (m_file.Size() > end) m_file.Truncate(end);
  }
  // Cleared last, so a checkpoint that failed on the way is repeated in full by the next one.
  m_metaDirty = m_headerDirty = false;
}

}  // namespace lexa
