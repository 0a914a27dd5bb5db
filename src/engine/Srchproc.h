// The search process of one tab: starts and stops searches, takes the
// workers' records on their threads, hands them to the GUI thread through a
// bounded ring, builds the ordered result list and feeds the result view in
// batches, with the AND filter, previews and row sorting.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"
#include "engine/Findstr.h"
#include "engine/Ringbuf.h"
#include "engine/Srchdef.h"

class TCharCode;
class TComplDB;
class TDirCache;
class TDirCacheValidatorThread;
class TFindFileTask;
class TIFastFile;
class TSearchCommon;

// The result view as the search process sees it.
//
// Threading contract:
// - Notify() and SetMessage() arrive on a search thread (the only worker or
//   the found-queue thread) with the process's consumer lock held, and
//   Notify() also from the process's own due-pump thread without it. They may
//   only queue work for the GUI thread (post an event, copy the text): never
//   call back into the process, block, or take a lock the GUI thread holds
//   while it calls the process.
// - Every other call arrives on the GUI thread, from inside a TSearchProcI
//   call (Start, Stop, Update, SetAndText, the preview changes). The records
//   the view reads (Item, hits, preview lines) change only during those calls.
class TSearchViewI {
 public:
  virtual ~TSearchViewI() = default;
  virtual void Refresh(bool relayout) = 0;
  virtual void BeginPass() = 0;
  virtual void EndPass() = 0;
  virtual void SaveSelection() = 0;
  virtual void RestoreSelection() = 0;
  virtual void AddFile(int fileIndex) = 0;
  virtual void AddHit(int fileIndex, int hitIndex) = 0;
  virtual void SetElapsed(int ms) = 0;
  virtual void SetState(int state) = 0;
  // Records arrived, or a throttled pump fell due: schedule Update on the GUI
  // thread. Any thread (see above).
  virtual void Notify() = 0;
  virtual void Finished(bool stopped) = 0;
  // The display is about to be reset: the rows still name valid records
  // until the Clear() that follows (a model's beginResetModel).
  virtual void BeginClear() {}
  // The display was reset (and the result list emptied when a search
  // starts): remove all rows.
  virtual void Clear() = 0;
  virtual bool GetRow(int row, __uxstrW& path, int& line, int& column, __uxstrW& text) = 0;
  // Re-sort rows; at most once per pump, after hits were added while sorting
  // by hit count.
  virtual void Resort() = 0;
  virtual std::uint16_t GetSortType() = 0;
  // An error record's message. Search thread, consumer lock held.
  virtual void SetMessage(const __uxstrW& text) = 0;
  // Milliseconds between pumps (0: no throttling); read at each start.
  virtual int UpdateInterval() { return 0; }
};

// State word bits of SetState.
inline constexpr int kStateIdle = 0;
inline constexpr int kStateSearching = 1;
inline constexpr int kStateDirMasks = 0x100;
inline constexpr int kStateAndText = 0x200;

// Sort type: low byte the key, bit 0x100 hit count first.
inline constexpr std::uint16_t kSortHitCount = 0x100;
enum TSortKey : std::uint16_t {
  skDefault = 0,
  skName = 1,
  skNew = 2,
  skOld = 3,
  skSmall = 4,
  skLarge = 5,
  skExtension = 8,
};

class TSearchProc;

class TSearchProcI {
 public:
  explicit TSearchProcI(TSearchViewI* view);
  ~TSearchProcI();
  TSearchProcI(const TSearchProcI&) = delete;
  TSearchProcI& operator=(const TSearchProcI&) = delete;

  bool Start(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& directories,
             const __uxstrW& fileMasks, const __uxstrW& dirMasks, SearchFlags flags);
  void Stop();
  // Ends preview loading at its next read, also in the middle of a long
  // line, and loads no more previews until the next Start or preview
  // change: hits then come without them. Any thread; async-signal-safe, so
  // a stop signal can reach a GUI thread that is busy loading.
  void InterruptPreviews() noexcept;
  // One pump. False: more is pending, call again at the next idle turn.
  // True: nothing to do until the view is notified (a pump held back by the
  // update interval is notified when it falls due).
  bool Update();
  // Whether Update has something to do: records to take, a pump cut short,
  // or the end to report. A loop that sleeps until Notify looks here after
  // saying it sleeps (see Notify) and before it does. The thread that calls
  // Update.
  bool HasWork() const;
  void SetAndText(const __uxstrW& text);
  void SetWorkerCount(int n);
  void SetTabNumber(int n);
  void SetFilesOnlyView(bool on);
  void TogglePreview();
  void MorePreview();
  void LessPreview();
  int PreviewCount() const;
  // Sets the count directly (0-10), for front ends that take it as a number.
  void SetPreviewCount(int n);
  // On demand (a window): previews are loaded only for the hits the view
  // asks for with EnsurePreviews, and a count change reloads nothing.
  // Otherwise (default) the pump loads them for every hit it adds.
  void SetPreviewsOnDemand(bool on);
  // For a front end that shows each row once, as it is added, and never
  // looks back (a printer): a hit's text and preview lines are released
  // once the view has been given it, and a file's hits once the display
  // moves past the file; its record keeps the path, code and flags, with an
  // empty hit list. Keeps memory flat however much is shown. Before Start.
  void SetReleaseShown(bool on);
  // Loads the previews of one hit for the current count unless they are
  // loaded already; true when its lines changed. The loader keeps its file
  // open for the next hit until ClosePreviews.
  bool EnsurePreviews(int fileIndex, int hitIndex);
  void ClosePreviews();
  // Preview lines a hit shows before and after it at the current count,
  // known without reading the file (layout): the lines that exist before it,
  // and the full count after it.
  int PreviewBefore(const TFileLocItem& hit) const;
  int PreviewAfter() const;
  void Progress(std::uint32_t& files, std::uint64_t& bytes);
  // The running search's workers: (slot, jobs waiting) for the debug window.
  std::vector<std::pair<int, int>> WorkerBacklogs() const;
  std::uint32_t Throughput() const;
  int ItemCount() const;
  TFileItem* Item(int index) const;
  const __uxstrW& LastPattern() const;
  // The running (or last) search's request: AND text in use, directories,
  // file masks, directory masks and flags.
  const __uxstrW& AndText() const;
  const __uxstrW& Directories() const;
  const __uxstrW& FileMasks() const;
  const __uxstrW& DirMasks() const;
  SearchFlags Flags() const;
  // A search's threads are at work (started, neither finished nor stopped).
  bool IsRunning() const;
  // Size and last-write time of a file of the list, read once (stat) and
  // kept in its record; null when the file could not be read.
  const TFileFacts* FileFacts(int index) const;
  void SortRows(std::uint16_t sortType, std::vector<int>& rows) const;
  int FindRowPlace(std::uint16_t sortType, const std::vector<int>& rows, int fileIndex) const;
  // Drops the files waiting for the harvester, then clears the database.
  void ClearCompletion();
  // Waits until the files handed to the harvester are recorded, at most
  // timeoutMs (negative: no limit), for a program that ends after one
  // search; true when they are.
  bool FinishHarvest(int timeoutMs = -1);
  // The tab's completion database, for the pattern box's queries.
  TComplDB& Completion() const;
  // Never null: before the first search it highlights nothing.
  TSearchCommon* Highlighter() const { return m_highlighter.get(); }
  // Hit lines kept (a running total) and dropped, and whether the last
  // search has ended.
  std::uint32_t HitCount() const;
  std::uint32_t DroppedCount() const;
  // Lines of the last search that the regular expression gave up on (its
  // match limit), and the first file that had any; such lines are not
  // known to match or not.
  std::uint64_t GivenUpLines() const;
  __uxstrW GivenUpPath() const;
  bool IsFinished() const;
  bool WasStopped() const;
  std::uint32_t ElapsedMs() const;

 private:
  TSearchViewI* m_view;
  std::unique_ptr<TSearchProc> m_impl;
  std::unique_ptr<TSearchCommon> m_highlighter;
};

// The last non-zero preview count, shared by every tab.
int LastPreviewCount();
// Seeds it from the settings ("Common", "DefPreviewLines") without showing
// previews anywhere; values outside 1-10 are ignored.
void SeedLastPreviewCount(int n);
