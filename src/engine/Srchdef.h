// The search request's flags word and the records in which results travel
// from the worker threads to the result view.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"
#include "text/Charcode.h"

using SearchFlags = std::uint32_t;

inline constexpr SearchFlags sfSubDirs = 0x00000001;
inline constexpr SearchFlags sfFilesOnly = 0x00000002;
inline constexpr SearchFlags sfExplicit = 0x00000004;
// Folding of spelling forms (beside the case): hiragana and katakana, full
// and half width, and the characters that conversion tables map apart.
inline constexpr SearchFlags sfFoldKana = 0x00000008;
inline constexpr SearchFlags sfFoldWidth = 0x00000200;
inline constexpr SearchFlags sfFoldVariants = 0x00008000;
inline constexpr SearchFlags sfFoldMask = sfFoldKana | sfFoldWidth | sfFoldVariants;
inline constexpr SearchFlags sfIgnoreCase = 0x00000010;
inline constexpr SearchFlags sfHead = 0x00000020;
inline constexpr SearchFlags sfWord = 0x00000040;
inline constexpr SearchFlags sfRegExp = 0x00000080;
inline constexpr SearchFlags sfNameSearch = 0x00000100;
inline constexpr SearchFlags sfCollectWords = 0x00000400;
inline constexpr SearchFlags sfAutoCode = 0x00000800;
inline constexpr SearchFlags sfSortByName = 0x00001000;
inline constexpr SearchFlags sfCheckTimestamp = 0x00002000;
inline constexpr SearchFlags sfUseCache = 0x00004000;
inline constexpr SearchFlags sfSpecial = 0x00010000;
inline constexpr SearchFlags sfLineStart = 0x00020000;  // internal
inline constexpr SearchFlags sfLineEnd = 0x00040000;    // internal
inline constexpr SearchFlags sfRomaji = 0x00800000;
inline constexpr SearchFlags sfCodeMask = 0x0F000000;
inline constexpr SearchFlags sfUseMMF = 0x10000000;
inline constexpr SearchFlags sfDebug = 0x40000000;

// Code selector values (flags & sfCodeMask).
inline constexpr SearchFlags sfCodeAuto = 0x0000000;
inline constexpr SearchFlags sfCodeAnsi = 0x1000000;
inline constexpr SearchFlags sfCodeUTF8 = 0x2000000;
inline constexpr SearchFlags sfCodeUTF16LE = 0x3000000;
inline constexpr SearchFlags sfCodeEUCJP = 0x4000000;
inline constexpr SearchFlags sfCodeJIS = 0x5000000;
inline constexpr SearchFlags sfCodeUTF16BE = 0x6000000;

// The code the selector forces; 0 means detect.
TCharCodeId CodeFromFlags(SearchFlags flags) noexcept;

// The longest pattern searched, in UTF-16 units; a longer one is refused
// (its UTF-8 form, three bytes a unit at most, stays within what the byte
// finders hold).
inline constexpr std::size_t kMaxPatternLength = 8192;
inline constexpr int kMaxHitsPerFile = 10000;
inline constexpr int kMaxPreviewBefore = 10;

// Message ids of kind-4 records and of request refusals.
inline constexpr std::int32_t kMsgBadDirectory = 0x10000005;
inline constexpr std::int32_t kMsgPathNotFound = 0x10000008;
inline constexpr std::int32_t kMsgDiskFull = 0x10000009;
inline constexpr std::int32_t kMsgFileError = 0x1000000A;
// Kind-4 records that tell of a file not searched in full, and the refusal
// of a pattern longer than kMaxPatternLength.
inline constexpr std::int32_t kMsgRegExpLimit = 0x10000040;    // code: lines given up in the file
inline constexpr std::int32_t kMsgLinePastLimit = 0x10000041;  // hits past line 2^31 on that line number
inline constexpr std::int32_t kMsgPatternTooLong = 0x10000042;

enum TFoundKind : std::int32_t {
  fkHit = 0,
  fkFinished = 1,
  fkStopped = 2,
  fkFileDone = 3,
  fkError = 4,
  fkQueueEnd = 255,
};

// A block of units that texts share, freed by whichever thread drops its
// last reference. The count is kept by hand so that a pool can take many
// references at once and hand them out one by one without touching it: a
// worker then pays no atomic operation per hit on a cache line that the
// consumer, releasing the texts, keeps taking away.
class TTextBlock {
 public:
  // A block for units, holding refs references.
  static TTextBlock* Make(std::size_t units, std::size_t refs);
  char16_t* Units() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
  void AddRef() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // Drops n references, freeing the block with the last.
  void Release(std::size_t n = 1) noexcept;

 private:
  explicit TTextBlock(std::size_t refs) noexcept : m_refs(refs) {}
  std::atomic<std::size_t> m_refs;
};

// The text of a hit record. Its units live in a block shared with the
// texts of other records (see TFoundTextPool): a worker then makes one
// allocation for many hits, and whichever thread drops a block's last
// record frees it once. A malloc per hit on the workers and a free per hit
// on the consumer would fight over the allocator's lock instead.
class TFoundText {
 public:
  TFoundText() = default;
  // A copy of text in a block of its own.
  TFoundText(std::u16string_view text);  // NOLINT: implicit, as the string it replaces
  TFoundText(const std::u16string& text) : TFoundText(std::u16string_view(text)) {}  // NOLINT
  // Takes over one reference of block.
  TFoundText(TTextBlock* block, const char16_t* data, std::size_t size, bool alone) noexcept
      : m_block(block), m_data(data), m_size(size), m_alone(alone ? 1 : 0) {}
  TFoundText(const TFoundText& other) noexcept
      : m_block(other.m_block), m_data(other.m_data), m_size(other.m_size), m_alone(other.m_alone) {
    if (m_block) m_block->AddRef();
  }
  TFoundText(TFoundText&& other) noexcept
      : m_block(other.m_block), m_data(other.m_data), m_size(other.m_size), m_alone(other.m_alone) {
    other.m_block = nullptr;
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_alone = 0;
  }
  TFoundText& operator=(TFoundText other) noexcept {
    std::swap(m_block, other.m_block);
    std::swap(m_data, other.m_data);
    const std::size_t size = m_size, alone = m_alone;
    m_size = other.m_size;
    m_alone = other.m_alone;
    other.m_size = size;
    other.m_alone = alone;
    return *this;
  }
  ~TFoundText() {
    if (m_block) m_block->Release();
  }

  operator std::u16string_view() const noexcept { return {m_data, m_size}; }  // NOLINT
  std::u16string_view View() const noexcept { return {m_data, m_size}; }
  std::size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  // No other text lives in the block: keeping the block keeps nothing else.
  bool Alone() const noexcept { return m_alone != 0; }
  // Whether the units live in a block (not so for an empty text).
  bool HasBlock() const noexcept { return m_block != nullptr; }
  // Whether both texts live in one block: keeping either keeps it.
  bool SharesBlock(const TFoundText& other) const noexcept { return m_block && m_block == other.m_block; }

 private:
  TTextBlock* m_block = nullptr;
  const char16_t* m_data = nullptr;
  // The flag shares the size's word: every hit record carries a text.
  std::size_t m_size : 63 = 0;
  std::size_t m_alone : 1 = 0;
};

// Where one worker writes the texts of its hits: one after another into
// blocks, a long one into a block of its own. One thread.
class TFoundTextPool {
 public:
  static constexpr std::size_t kBlockUnits = 16384;
  static constexpr std::size_t kAloneUnits = kBlockUnits / 4;  // longer: a block of its own
  TFoundTextPool() = default;
  TFoundTextPool(const TFoundTextPool&) = delete;
  TFoundTextPool& operator=(const TFoundTextPool&) = delete;
  ~TFoundTextPool() { Retire(); }

  TFoundText Add(std::u16string_view text);
  // A line of UTF-8 decoded as DecodeUtf8Line does, straight into the block.
  TFoundText AddUtf8(std::string_view bytes);

 private:
  // Room for units in the current block (a new one when they do not fit).
  char16_t* Room(std::size_t units);
  // The text of the n units at at, the last ones taken from the block.
  TFoundText Take(const char16_t* at, std::size_t n) noexcept {
    m_used += n;
    --m_credit;
    return TFoundText(m_block, at, n, false);
  }
  // Gives back the references of the current block not handed out.
  void Retire() noexcept;

  TTextBlock* m_block = nullptr;
  std::size_t m_used = 0;
  // References of m_block still to hand out. A block starts with one more
  // than it has units and every text takes at least one unit, so some are
  // always left until the block is retired: it cannot go while in use here.
  std::size_t m_credit = 0;
};

// One message from a worker thread to the consumer.
struct TFoundInfo {
  __uxstrW name;             // file path on the first hit of a file (and on errors)
  std::int32_t line = 0;     // 0-based hit line; -1 files-only / name search; message id on errors
  std::int32_t column = 0;   // characters before the match
  TFoundText text;           // the hit line without its line end
  std::uint32_t searchId = 0;
  std::uint32_t fileNo = 0;  // enumeration sequence number
  std::uint32_t beforeCount = 0;
  std::uint32_t code = 0;    // TCharCodeId of the file; errors: the system error code or the message's number
  SearchFlags flags = 0;
  std::int32_t kind = fkHit;  // here, not first: no padding around it
  std::uint64_t beforeOffset = 0;
  std::uint64_t afterOffset = 0;
};

// Hand-off of a record to its receiver: 0 means the receiver took it (moved
// it out of info); any other answer leaves it with the sender, who deletes it.
using TFoundCallback = int (*)(std::unique_ptr<TFoundInfo>& info, void* user);

// Records of one file handed over together, in the order they were made: a
// chunk's hits, and the file's end marker once it is done. Many hits then
// cost one hand-off, one lock and one wake instead of one each.
struct TFoundBatch {
  std::vector<TFoundInfo> records;
};
// 0: the receiver took every record; any other answer: it refused the rest
// of the batch (the records it had taken before stay taken), and the sender
// discards them.
using TFoundBatchCallback = int (*)(TFoundBatch& batch, void* user);

// A hit on its way from the consumer callback to the result list (a ring
// slot): the text still owned.
struct TFoundHit {
  std::int32_t line = 0;
  std::int32_t column = 0;
  TFoundText text;
  std::int32_t beforeCount = 0;
  std::uint64_t beforeOffset = 0;
  std::uint64_t afterOffset = 0;
};

// The preview lines of a hit, loaded on demand by the preview loader: most
// kept hits never have any, so they live apart from the hit.
struct THitPreviews {
  TStringList beforeLines;
  TStringList afterLines;
};

// One hit line in the result list. A result list may keep a million of
// these: the record is small and its text lives in the file's text store
// (see THitList), one byte a unit when every unit of the line fits in one.
struct TFileLocItem {
  std::int32_t line = 0;
  std::int32_t column = 0;
  std::int32_t beforeCount = 0;
  std::int32_t row = -1;  // kept for the view
  std::uint64_t beforeOffset = 0;
  std::uint64_t afterOffset = 0;
  std::unique_ptr<THitPreviews> previews;  // null until loaded
  std::int32_t previewsFor = 0;  // the preview count the line arrays were loaded for

  // The whole hit line as UTF-16.
  __uxstrW Text() const;
  // Its units [pos, pos + n) (cut at the end), as UTF-16.
  __uxstrW Text(std::size_t pos, std::size_t n) const;
  // The whole line without a copy when it is kept as UTF-16, else decoded
  // into scratch (narrow texts are short); valid while both live.
  std::u16string_view TextView(__uxstrW& scratch) const;
  std::size_t TextLength() const noexcept { return m_textSize & kSizeMask; }
  // Forgets the text (its units stay in the store until the list is cleared).
  void DropText() noexcept {
    m_text = nullptr;
    m_textSize = 0;
  }

  const TStringList& BeforeLines() const noexcept { return previews ? previews->beforeLines : NoLines(); }
  const TStringList& AfterLines() const noexcept { return previews ? previews->afterLines : NoLines(); }
  // The preview lines to fill, made when first needed.
  THitPreviews& Previews() {
    if (!previews) previews = std::make_unique<THitPreviews>();
    return *previews;
  }

 private:
  friend class THitList;
  static constexpr std::uint32_t kWide = 0x80000000u;  // m_textSize: the units are UTF-16
  static constexpr std::uint32_t kSizeMask = 0x7FFFFFFFu;
  static const TStringList& NoLines() noexcept;

  std::uint32_t m_textSize = 0;  // units, and kWide (beside previewsFor: no padding)
  const void* m_text = nullptr;  // in the owning list's text store
};

// The hit lines of one file: the records in one array (no node per hit) and
// their texts in blocks of a store that only grows until the list is
// cleared. Records may move when a hit is added; the texts never do.
class THitList {
 public:
  THitList() = default;
  THitList(THitList&&) noexcept = default;
  THitList& operator=(THitList&&) noexcept = default;

  std::size_t Count() const noexcept { return m_hits.size(); }
  bool IsEmpty() const noexcept { return m_hits.empty(); }
  // The hit at i; valid until the next Add.
  TFileLocItem* operator[](std::size_t i) const noexcept { return const_cast<TFileLocItem*>(&m_hits[i]); }

  // Appends a hit with a copy of text.
  TFileLocItem& Add(std::u16string_view text);
  // The same, taking text over: a long one alone in its block is kept
  // where it is, not copied.
  TFileLocItem& AddOwned(TFoundText&& text);
  // The same, never copying: the text stays in its block, which the list
  // holds until it is cleared. The block may hold other records' texts
  // too, so this suits a list that is cleared soon (a printer's), not one
  // kept for long.
  TFileLocItem& AddShared(TFoundText&& text);
  // The file is complete: give back what the record array grew in advance.
  void Compact();
  // Frees every record and text.
  void Clear() noexcept;
  // Clears from; this list, which must be empty, takes over the room of
  // from's record array when that is larger (up to kKeptRoom records), for
  // hits of a file to come: a printer's lists then do not grow anew for
  // every file.
  void TakeRoom(THitList& from) noexcept;
  static constexpr std::size_t kKeptRoom = 1024;

 private:
  void* Allocate(std::size_t bytes, std::size_t align);

  std::vector<TFileLocItem> m_hits;
  std::vector<std::unique_ptr<unsigned char[]>> m_blocks;
  // Texts taken over, not copied: long ones whole, and one of each run of
  // shown-once texts in a worker's block.
  std::vector<TFoundText> m_adopted;
  unsigned char* m_free = nullptr;  // in the last small block
  std::size_t m_left = 0;
  std::size_t m_nextBlock = 0;  // size of the next small block
};

// One slot of the ring between the consumer callback and the GUI thread.
// A reused slot destroys the hits it still owns when it is written again.
struct TFileInfo {
  // Hits of the last file announced, in order; with a name, of that file.
  std::vector<TFoundHit> hits;
  __uxstrW name;  // not empty: the slot announces a new file
  TCharCodeId code = 0;
  SearchFlags flags = 0;
};

inline constexpr std::int32_t kFileStateNew = -1;
inline constexpr std::int32_t kFileStateNameOnly = -2;

// Size and last-write time of a listed file, read once when first needed
// (sorting by time or size, the header details).
struct TFileFacts {
  std::uint64_t size = 0;
  std::int64_t mtimeSec = 0;  // seconds since 1970
  std::int32_t mtimeNsec = 0;
};

// One file in the result list.
struct TFileItem {
  __uxstrW name;
  std::int32_t state = kFileStateNew;
  std::int32_t sequence = 0;
  TCharCodeId code = 0;
  SearchFlags flags = 0;
  THitList hits;
  // 0: not read yet, 1: facts hold, -1: the file could not be read.
  std::int8_t factsState = 0;
  TFileFacts facts;

  TFileItem() = default;
  TFileItem(__uxstrW path, std::int32_t seq, TCharCodeId c, SearchFlags f)
      : name(std::move(path)),
        state((f & (sfFilesOnly | sfNameSearch)) ? kFileStateNameOnly : kFileStateNew),
        sequence(seq),
        code(c),
        flags(f) {}
};

enum class TRequestCheck {
  Ok,
  NoPattern,     // empty, or one character while typing: stop, start nothing
  BadDirectory,  // show kMsgBadDirectory, start nothing
  PatternTooLong,  // longer than kMaxPatternLength: show kMsgPatternTooLong, start nothing
};

// The checks made before a search starts.
TRequestCheck CheckSearchRequest(const __uxstrW& pattern, const __uxstrW& directories, SearchFlags flags);
