// Consistency check of a dictionary file as it is on disk: header, index,
// every data block and record, and the free chain.
#include <cstdarg>
#include <cstdio>

#include "Dicwalk.h"
#include "Hdicdata.h"

namespace lexa {

namespace {
// Records the first problem found.
__attribute__((format(printf, 2, 3))) void Bad(CheckResult& res, const char* fmt, ...) {
  // The first finding stays, since later ones may merely follow from it, and code calling Bad can
  // go on without testing res.error. A message is cut at 159 characters.
  if (res.error) return;
  res.error = kErrDamaged;
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  res.message = buf;
}
}  // namespace

// The return value tells whether the check could run; what it found is in res, so a damaged file
// still gives kErrNone with res.error set. The passes build on one another: the header gives the
// layout, the index gives the block runs, and the runs fill the state map that the free chain is
// tested against.
int Lexa::Check(CheckResult& res) {
  std::unique_lock lk(m_rw);
  res = CheckResult();
  if (!m_file.IsOpen()) return m_err = kErrNotOpen;
  // What is in memory reaches the file first, so the file is what is checked.
  int rc = Run_("check", false, [&] { Checkpoint(true); });
  if (rc) return rc;
  try {
    DicHeader h;
    m_file.ReadAt(0, h.b, kHeaderSize);
    // Passing true applies the rules for reading, so the read-only mark is not refused as an
    // access error. After a failure here the sizes in the header cannot be relied on, so nothing
    // further is read.
    if (int e = h.Check(true)) {
      res.error = e;
      res.message = "header";
      return kErrNone;
    }
    if (!h.DigestMatches()) Bad(res, "header digest does not match");
    if (!FindLangProc(h.u32(DicHeader::kLangProc))) Bad(res, "language processor not registered");
    const std::uint32_t bs = h.u16(DicHeader::kBlockSz);
    const std::uint32_t ext = h.u32(DicHeader::kExtSize);
    const std::uint32_t ib = h.u16(DicHeader::kIndexBlocks);
    const std::uint32_t db = h.u32(DicHeader::kDataBlocks);
    // The areas lie in the order header, extended header, index blocks, data blocks. The casts
    // keep the sum in 64 bits, since a block count times the block size can pass 32.
    const std::uint64_t dataStart = kHeaderSize + static_cast<std::uint64_t>(ext) + static_cast<std::uint64_t>(ib) * bs;
    res.dataBlocks = db;
    if (m_file.Size() < dataStart + static_cast<std::uint64_t>(db) * bs) Bad(res, "file shorter than its data area");
    if (ext) {
      std::vector<std::uint8_t> x(ext);
      m_file.ReadAt(kHeaderSize, x.data(), x.size());
      std::vector<HeaderItem> items;
      if (!ParseExtHeader(x.data(), x.size(), items)) Bad(res, "extended header");
    }
    std::vector<IndexEntry> idx;
    std::size_t wb = 0;
    const std::uint32_t count = h.u32(DicHeader::kIndexCount);
    if (ib) {
      std::vector<std::uint8_t> area(static_cast<std::size_t>(ib) * bs);
      m_file.ReadAt(kHeaderSize + ext, area.data(), area.size());
      // ParseIndex lives with the engine; reuse it through a small copy of its rules.
      const bool b32 = h.b[DicHeader::kIndexBlkbit] != 0;
      const std::size_t bw = b32 ? 4 : 2;
      std::size_t i = 0;
      while (idx.size() < count) {
        // i never passes the end of the area, so the subtraction cannot wrap. With 16-bit block
        // numbers at least 3 bytes must remain: the number and one byte for memchr to look at.
        if (area.size() - i < bw + 1) { Bad(res, "index entry past the index area"); break; }
        const std::uint32_t blk = b32 ? Get32(&area[i]) : Get16(&area[i]);
        i += bw;
        const void* z = std::memchr(&area[i], 0, area.size() - i);
        if (!z) { Bad(res, "index word without end"); break; }
        const std::size_t len = static_cast<const std::uint8_t*>(z) - &area[i];
        if (len == 0 || len > kMaxWordBytes) { Bad(res, "index word length %zu", len); break; }
        IndexEntry ent;
        ent.word.assign(reinterpret_cast<const char*>(&area[i]), len);
        ent.block = blk;
        if (blk >= db) Bad(res, "index entry %zu past the data area", idx.size());
        // Equal neighbours fail as well as reversed ones, so a word may appear in the index once.
        if (!idx.empty() && Compare(idx.back().word, ent.word) >= 0) Bad(res, "index out of order at %zu", idx.size());
        idx.push_back(std::move(ent));
        i += len + 1;
      }
      (void)wb;
    } else if (count) {
      Bad(res, "index entries without an index area");
    }
    if (idx.size() != count) Bad(res, "index holds %zu entries, header says %u", idx.size(), count);
    res.indexEntries = static_cast<std::uint32_t>(idx.size());
    // The next pass uses the block numbers as subscripts of state, which needs every one of them
    // to be below db.
    if (res.error) return kErrNone;

    // One byte per data block: 0 not reached, 1 part of a run the index leads to, 2 on the free
    // chain.
    std::vector<std::uint8_t> state(db, 0);
    std::string lastWord;
    BlockBuf b;
    for (std::size_t e = 0; e < idx.size() && !res.error; ++e) {
      const std::uint32_t blk = idx[e].block;
      b.data.resize(bs);
      m_file.ReadAt(dataStart + static_cast<std::uint64_t>(blk) * bs, b.data.data(), bs);
      // The first two bytes of a run hold its length in the low 15 bits and the 32-bit flag on
      // top: 0x8003 is a wide run of 3 blocks. That is why one block is read first and the rest
      // after it.
      const std::uint16_t hh = Get16(b.data.data());
      const std::uint32_t n = hh & 0x7FFF;
      // A run may end exactly at db: with db 10 and blk 8, n = 2 passes and n = 3 does not.
      if (n == 0 || static_cast<std::uint64_t>(blk) + n > db) { Bad(res, "block %u: run length %u", blk, n); break; }
      b.data.resize(static_cast<std::size_t>(n) * bs);
      if (n > 1) m_file.ReadAt(dataStart + static_cast<std::uint64_t>(blk + 1) * bs, b.data.data() + bs, (n - 1) * static_cast<std::size_t>(bs));
      b.size = b.data.size();
      b.wide = (hh & 0x8000) != 0;
      for (std::uint32_t k = blk; k < blk + n; ++k) {
        if (state[k]) Bad(res, "block %u used twice", k);
        state[k] = 1;
      }
      res.usedBlocks += n;
      Walker w(b);
      std::size_t recs = 0;
      while (w.Next() == 1) {
        ++recs;
        if (recs == 1 && w.Word() != idx[e].word) Bad(res, "block %u: first word differs from its index entry", blk);
        // lastWord outlives the block, so the first word of a run is also compared with the last
        // word of the run before it.
        if (!lastWord.empty() && Compare(lastWord, w.Word()) >= 0) Bad(res, "block %u: words out of order", blk);
        lastWord.assign(w.Word());
        Japa j;
        if (!ParseBody(b.data.data() + w.r.bodyOff, w.r.bodyLen, w.r.attr, b.wide, j)) Bad(res, "block %u: record body", blk);
      }
      if (recs == 0) Bad(res, "block %u holds no record", blk);
      if (b.wide && recs != 1) Bad(res, "block %u: a 32-bit block holds %zu records", blk, recs);
      res.words += static_cast<std::uint32_t>(recs);
    }
    if (!res.error && res.words != h.u32(DicHeader::kWordCount))
      Bad(res, "header counts %u words, blocks hold %u", h.u32(DicHeader::kWordCount), res.words);
    // Free chain.
    std::uint32_t f = h.u32(DicHeader::kEmptyBlock);
    while (f != kNoBlock && !res.error) {
      if (f >= db) { Bad(res, "free chain points outside (%u)", f); break; }
      if (state[f] == 2) { Bad(res, "free chain loops at %u", f); break; }
      std::uint8_t m[6];
      m_file.ReadAt(dataStart + static_cast<std::uint64_t>(f) * bs, m, 6);
      if (Get16(m) != 0) break;  // the chain ends at a used block
      // The first block of a run cannot start with zero, because n was tested above. A block
      // caught here is a later one of a run.
      if (state[f] == 1) { Bad(res, "free chain runs into used block %u", f); break; }
      // Each pass marks one more block, so even a circular chain ends after at most db passes.
      state[f] = 2;
      ++res.freeBlocks;
      f = Get32(m + 2);
    }
    // Blocks in neither state are counted but are no error. After an early stop this includes
    // blocks that were just not visited yet.
    for (std::uint32_t k = 0; k < db; ++k)
      if (state[k] == 0) ++res.lostBlocks;
  } catch (const LexaError& e) {
    // ReadAt throws when the file ends early; a problem already recorded is more exact and is
    // kept.
    if (!res.error) {
      res.error = e.code;
      res.message = "damaged block";
    }
  }
  return kErrNone;
}

}  // namespace lexa
