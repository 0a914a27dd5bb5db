// The dictionary engine: index, data blocks with their one-block cache, free
// space, the search cursor and the operations on one open dictionary file.
//
// Crash safety: the header, extended header and index are written together
// in one write (a checkpoint), after the data blocks they refer to. Between
// checkpoints no block that the index on disk refers to is overwritten: a
// changed block goes to a new place and its old run is freed only at the next
// checkpoint. Between checkpoints the header on disk names no free chain, so
// free blocks may be reused at once. A process that dies therefore leaves the
// file as of its last checkpoint (only free space may be lost, and is found
// again by the next writer).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Dicdata.h"

namespace lexa {

struct IndexEntry {
  std::string word;          // encoded first word of the block
  std::uint32_t block = 0;   // first physical block
  std::uint32_t nblk = 0;    // run length, 0 until read
  bool prot = false;         // named by the index on disk: never overwritten in place
};

struct Run {
  std::uint32_t start, len;
};

// One logical data block in memory.
struct BlockBuf {
  std::vector<std::uint8_t> data;
  std::size_t size = 0;  // bytes read (nblk * block size)
  std::size_t used = 0;  // bytes up to the end marker's end; 0 = not computed
  bool wide = false;
  std::uint32_t block = kNoBlock;
  std::uint64_t gen = 0;
};

// Result of a consistency check.
struct CheckResult {
  std::uint32_t words = 0, indexEntries = 0, dataBlocks = 0, usedBlocks = 0, freeBlocks = 0, lostBlocks = 0;
  int error = 0;
  std::string message;
};

// Search cursor (one per dictionary).
struct AllSearchParam {
  static constexpr std::size_t kBefore = SIZE_MAX;      // before the block's first record
  static constexpr std::size_t kEnd = SIZE_MAX - 1;     // at the block's end marker
  std::uint32_t flags = 4, mode = 4;
  long e = -1;                 // -1 before the first block; index count = after the last
  std::size_t off = kBefore;
  std::string word;            // current word, encoded
  bool prefixOn = false;
  std::string prefix;
  std::uint64_t change = 0;
  std::u16string text;         // for the text modes (lowered with 0x800)
  std::vector<std::uint32_t> shift;
  int lvLow = 0, lvHigh = 15;
  BlockBuf buf;
};

class Lexa {
 public:
  Lexa();
  ~Lexa();
  Lexa(const Lexa&) = delete;
  Lexa& operator=(const Lexa&) = delete;

  // Each returns kErrNone or an error code (also kept in LastError()).
  int Create(const std::string& path, std::u16string_view title, std::uint32_t langProc);
  int Open(const std::string& path, bool readOnly, const std::uint8_t* dictId = nullptr);
  // Flushes and releases the file (a failing flush is reported, the file is released anyway).
  int Close();
  int Flush();
  int SetFastMode(bool on);

  bool IsOpen() const { return m_file.IsOpen(); }
  bool IsReadOnly() const { return m_ro; }
  int LastError() const { return m_err; }
  void SetError(int e) { m_err = e; }
  const std::string& Path() const { return m_path; }

  // Entries. `found` tells whether the word exists (the result is then kErrNone).
  int Find(std::u16string_view word, Japa* out, bool* found, std::u16string* wordOut = nullptr);
  int Record(std::u16string_view word, Japa& body);
  int Update(std::u16string_view word, Japa& body, bool* found);
  int Erase(std::u16string_view word);
  int Rename(std::u16string_view from, std::u16string_view to, bool* found);
  enum class Field { Translation, Example };
  int ChangeText(std::u16string_view word, Field f, std::u16string_view text, bool* found);
  int ChangeAttr(std::u16string_view word, std::uint8_t value, std::uint8_t mask, bool* found);
  int AddLevel(std::u16string_view word, int delta, int lo, int hi, bool* found);
  std::uint32_t WordCount();
  std::uint32_t IndexCount();

  // Header and extended header.
  void HeaderImage(std::uint8_t out[kHeaderSize]);
  std::uint16_t Version();
  int GetExtItem(std::string_view name, std::string* value, bool* found);
  int SetExtItem(std::string_view name, std::string_view value);
  int DeleteExtItem(std::string_view name, bool* found);
  const LangProc* Lang() const { return m_lp; }

  // Cursor.
  int InitSearch(std::uint32_t flags, std::u16string_view text);
  int Jump(std::u16string_view word, bool backward, bool inclusive);
  // 1 delivered, 0 nothing this step, -2 end, -1 error.
  int Next(std::u16string& word, Japa& body);
  int Prev(std::u16string& word, Japa& body);
  int BSearch(std::u16string_view word, std::u16string& wordOut, Japa& body, bool* found);
  int InitScan();
  int DirectJump(long n, bool* ok);
  int Percent();

  int Check(CheckResult& res);
  // Closes every gap in the data area and truncates the file.
  int Optimize();
  // Hands out the next embedded-object identifier.
  int TakeObjectId(std::uint32_t* id);

  std::uint64_t ChangeCount() const { return m_changeCount; }

 private:
  // Positions and walking.
  struct Pos;
  class Walker;
  std::size_t IndexSearch(std::string_view key) const;
  void ReadRun(std::uint32_t block, BlockBuf& out) const;
  void ComputeUsed(BlockBuf& b) const;
  const BlockBuf& BlockForRead(std::size_t e, BlockBuf& tmp) const;
  // Where the last record went that was inserted into the cached block, so
  // that an insert of a greater key into the same block (records going in
  // key order) walks on from there instead of from the block's start.
  struct InsertHint {
    std::uint64_t edits = 0;  // m_cacheEdits when it was taken; 0: none
    std::size_t off = 0;      // the inserted record
    std::size_t prevOff = 0;  // the record before it
    std::string prev;         // that record's word; empty when it is the first
    std::string key;          // the inserted word
  };
  bool LocateIn(const BlockBuf& b, std::string_view key, Pos& pos, const InsertHint* from = nullptr) const;
  void LoadCache(std::size_t e);
  void WriteBackCache();
  void DropCache();

  // Changes (under the write lock; throw LexaError).
  void BeginChange();
  void EndChange();
  void InsertImpl(const std::string& key, Japa& japa, const Pos* known = nullptr);
  void InsertOwnBlock(const std::string& key, std::uint8_t attr, const std::string& body);
  void NewBlockAt(std::size_t at, const std::string& key, std::uint8_t attr, const std::string& body, bool wide);
  void InsertRecordInCache(const Pos& pos, const std::string& key, std::uint8_t attr, const std::string& body);
  // Edits the cached block; when the edit makes it outgrow its blocks (a
  // split, new space) a failure puts memory back as it was before the edit.
  void EditCacheGrowing(std::size_t grownBytes, const std::function<void()>& edit);
  void MarkBroken(int code);
  void ReplaceRecordInCache(const Pos& pos, std::uint8_t attr, const std::string& body);
  void EraseInCache(const Pos& pos);
  bool EraseImpl(const std::string& key);
  void FitCache(bool inserted);
  void SplitCache(std::size_t splitOff);
  std::size_t CountRecords(const BlockBuf& b) const;
  void Splice(BlockBuf& b, std::size_t from, std::size_t to, std::string_view with);
  void CompactStep();
  std::uint32_t RecordLimit() const;
  bool FindForChange(const std::string& key, Pos& pos);
  static Pos& FindMemo();

  // Space.
  void EnsureFreeList();
  std::uint32_t AllocRun(std::uint32_t n, std::uint32_t minStart = 0);
  void FreeRun(std::uint32_t start, std::uint32_t n, bool prot);
  void AddFree(std::vector<Run>& list, std::uint32_t start, std::uint32_t n);
  void WriteRun(std::size_t e, BlockBuf& b);
  void WriteBlocks(std::uint32_t block, BlockBuf& b, std::uint32_t n);
  std::uint32_t RunLength(std::size_t e);
  void TakeFront(std::uint32_t k);
  void Renumber(long delta);
  void BeforeFreeWrite();
  void InsertEntry(std::size_t at, IndexEntry ent);
  void RemoveEntry(std::size_t e);
  void SetEntryWord(std::size_t e, const std::string& w);
  std::size_t IndexBytes() const;
  std::size_t IndexFree() const;
  void EnsureIndexRoom(std::size_t extra, std::size_t ahead);
  void Checkpoint(bool full);
  void MetaWrite();
  void WriteChain();
  void BuildHeader(std::uint32_t emptyBlock);
  std::uint64_t DataStart() const {
    return kHeaderSize + static_cast<std::uint64_t>(m_extSize) + static_cast<std::uint64_t>(m_indexBlocks) * m_bs;
  }
  std::uint64_t BlockOffset(std::uint32_t n) const { return DataStart() + static_cast<std::uint64_t>(n) * m_bs; }

  // Cursor helpers (cursor mutex held).
  const BlockBuf& CursorBlock(std::size_t e);
  bool CursorFirst(std::size_t e);
  bool CursorMatch(const BlockBuf& b, const RecView& r);
  int CursorDeliver(const BlockBuf& b, const RecView& r, std::u16string& word, Japa& body);
  bool CursorRecordAt(const BlockBuf& b, std::size_t off, RecView& r);
  void CursorLastRecord(const BlockBuf& b, RecView& r);
  bool TextMatch(std::u16string_view hay) const;
  void CursorJumpImpl(const std::string& enc, bool backward, bool inclusive);

  int Run_(const char* what, bool write, const std::function<void()>& fn);

  void ResetState();
  int OpenImpl(const std::string& path, bool readOnly, const std::uint8_t* dictId);

  mutable std::shared_mutex m_rw;  // shared: finds and cursor steps; exclusive: changes
  std::mutex m_curMutex;           // the cursor's own state
  FileBuf m_file;
  std::string m_path;
  bool m_ro = false;
  bool m_fast = false;
  // A change failed half-way and could not be rolled back: no more writes, no
  // more checkpoints; later changes, flushes and the close answer the cause.
  bool m_broken = false;
  int m_brokenCode = 0;
  bool m_inChange = false; // memory has been changed by the running change
  bool m_deferCompact = false;  // a split leaves its compaction steps to the caller
  int m_compactDue = 0;
  int m_err = 0;
  const LangProc* m_lp = nullptr;

  DicHeader m_hdr;       // last header read or written, fields of the open file
  DicHeader m_diskHdr;   // exactly what is on disk
  bool m_diskChainLive = false;  // the header on disk names a free chain
  std::vector<HeaderItem> m_ext;
  std::uint32_t m_extSize = 0;
  std::vector<IndexEntry> m_index;
  std::size_t m_indexWordBytes = 0;
  std::uint32_t m_indexBlocks = 0;
  std::uint32_t m_bs = kBlockSize;
  std::uint32_t m_dataBlocks = 0;
  std::uint32_t m_wordCount = 0;
  std::uint32_t m_emptyBlockOnOpen = kNoBlock;

  bool m_freeBuilt = false;
  std::vector<Run> m_free;      // sorted, merged
  std::vector<Run> m_pending;   // freed runs still named by the index on disk
  std::vector<Run> m_chainOnDisk;
  bool m_chainKnown = false;    // m_chainOnDisk reflects the markers on disk

  BlockBuf m_cache;
  std::uint64_t m_cacheEdits = 1;  // raised whenever records of the cached block move or it is replaced
  InsertHint m_hint;
  long m_cacheEntry = -1;
  bool m_cacheDirty = false;
  std::uint32_t m_cacheBlocks = 0;  // physical blocks the cached block spans now
  bool m_metaDirty = false;
  bool m_headerDirty = false;
  std::uint64_t m_changeCount = 0;
  std::uint64_t m_gen = 1;  // raised on every write of data blocks or renumbering

  AllSearchParam m_cur;
  const std::uint64_t m_instance;  // tells dictionaries apart in per-thread read caches
};

}  // namespace lexa
