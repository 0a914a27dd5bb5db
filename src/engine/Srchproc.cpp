#include "engine/Srchproc.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "cache/Changefilenotify.h"
#include "cache/Dircache.h"
#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"
#include "completion/Compleasydb.h"
#include "engine/Enginelog.h"
#include "engine/Foldfind.h"
#include "engine/Findfiletask.h"
#include "engine/Harvester.h"
#include "engine/Srchcommon.h"
#include "text/Charcode.h"
#include "text/Fileio.h"

namespace {

constexpr std::uint32_t kRingCapacity = 1024;
constexpr std::size_t kSlotHits = 8;  // hits in one slot of the ring at most
constexpr int kPassesPerPump = 256;
// A preview line keeps its first 4096 bytes (UTF-16 files: units), more than
// a row can show; the rest of a longer line is read past, never held.
constexpr std::size_t kPreviewLineUnits = 4096;
// Reads of 64 Ki units: a long line is read past in few calls.
constexpr std::size_t kPreviewBufferUnits = 65536;

std::atomic<int> g_lastPreviewCount{5};

std::uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::u16string_view Extension(std::u16string_view path) {
  const std::u16string_view name = LastPathComponent(path);
  const std::size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

// Reads a file's size and time into its record once.
const TFileFacts* ReadFacts(TFileItem& item) {
  if (item.factsState == 0) {
    struct stat st {};
    if (StatLongPath(PathToNative(item.name), st) == 0) {
      item.facts.size = static_cast<std::uint64_t>(st.st_size);
      item.facts.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      item.facts.mtimeNsec = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
      item.factsState = 1;
    } else {
      EngineLog("filesize error : %d", errno);
      item.factsState = -1;
    }
  }
  return item.factsState > 0 ? &item.facts : nullptr;
}

// The text of a kind-4 record: the message, with the file in place of its
// "%s" (a message-text file may leave it out).
__uxstrW NoticeText(std::int32_t id, const __uxstrW& path) {
  __uxstrW text = MessageText(id);
  const std::size_t at = text.find(u"%s");
  if (at != __uxstrW::npos) text.replace(at, 2, path);
  return text;
}

// Calls the view's Notify when a pump that the update interval held back
// falls due, so that the view needs no timer of its own. The thread starts
// at the first Arm and waits on a condition until then.
class TDueNotifier {
 public:
  explicit TDueNotifier(TSearchViewI* view) : m_view(view) {}
  ~TDueNotifier() {
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
  }
  TDueNotifier(const TDueNotifier&) = delete;
  TDueNotifier& operator=(const TDueNotifier&) = delete;

  // GUI thread. An earlier due time already armed stays.
  void Arm(std::chrono::steady_clock::time_point due) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_due && *m_due <= due) return;
      m_due = due;
    }
    if (!m_thread.joinable()) m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    else m_cv.notify_all();
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!stop.stop_requested()) {
      if (!m_due) {
        m_cv.wait(lock, stop, [&] { return m_due.has_value(); });
        continue;
      }
      const auto due = *m_due;
      if (m_cv.wait_until(lock, stop, due, [&] { return !m_due || *m_due != due; })) continue;
      if (stop.stop_requested()) break;
      m_due.reset();
      lock.unlock();
      m_view->Notify();
      lock.lock();
    }
  }

  TSearchViewI* m_view;
  std::mutex m_lock;
  std::condition_variable_any m_cv;
  std::optional<std::chrono::steady_clock::time_point> m_due;  // guarded by m_lock
  std::jthread m_thread;
};

}  // namespace

int LastPreviewCount() { return g_lastPreviewCount.load(); }

void SeedLastPreviewCount(int n) {
  if (n >= 1 && n <= 10) g_lastPreviewCount.store(n);
}

// ---------------------------------------------------------------------------

class TSearchProc {
 public:
  explicit TSearchProc(TSearchViewI* view)
      : m_view(view),
        m_completion(CreateComplEasyDB()),
        m_harvester(*m_completion),
        m_ring(kRingCapacity, true),
        m_due(view) {}
  ~TSearchProc();

  bool Start(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& directories,
             const __uxstrW& fileMasks, const __uxstrW& dirMasks, SearchFlags flags);
  void Stop();
  bool Update();
  bool SetAndText(const __uxstrW& text);
  void ChangePreview(int count);
  bool EnsurePreviews(TFileItem& item, TFileLocItem& hit);
  void ClosePreview();
  void Progress(std::uint32_t& files, std::uint64_t& bytes);
  std::vector<std::pair<int, int>> WorkerBacklogs() {
    TFindFileTask* task = m_running.load();
    return task ? task->WorkerBacklogs() : std::vector<std::pair<int, int>>{};
  }
  int StateWord() const;

  static int FoundProc(std::unique_ptr<TFoundInfo>& record, void* user);
  static int FoundBatchProc(TFoundBatch& batch, void* user);
  // Hands records[0..n) on, under m_consumerLock; the number taken (the
  // rest is refused: another search's, or the ring was aborted).
  std::size_t Deliver(TFoundInfo* records, std::size_t n);

  TSearchViewI* m_view;
  std::unique_ptr<TComplDB> m_completion;
  TWordHarvester m_harvester;  // after the database: it stops first
  int m_tabNumber = 0;
  std::uint32_t m_searchCounter = 0;
  FlexObjectArray<TFileItem> m_items;
  std::uint32_t m_received = 0;
  std::uint32_t m_dropped = 0;
  std::uint32_t m_hitTotal = 0;  // hit lines kept
  // Written by FoundProc (under m_consumerLock) while the GUI thread may
  // read them: atomics. m_finished is stored last, so a GUI thread that sees
  // it set also sees the stop mark, end time and totals of that search.
  std::atomic<bool> m_finished{false};
  bool m_reported = false;
  std::atomic<bool> m_stopped{false};
  int m_curFile = 0;
  int m_curHit = 0;
  bool m_filesOnlyView = false;
  int m_workerCount = 1;
  TRingBufferPtr<TFileInfo> m_ring;
  TDirCache* m_cache = nullptr;
  TDirCache* m_nextCache = nullptr;
  std::unique_ptr<TDirCacheValidatorThread> m_validator;
  int m_updateInterval = 0;
  std::uint32_t m_lastPump = 0;
  std::uint32_t m_startTime = 0;
  std::atomic<std::uint32_t> m_endTime{0};
  __uxstrW m_lastPattern;
  __uxstrW m_directories;
  __uxstrW m_fileMasks;
  __uxstrW m_dirMasks;
  SearchFlags m_flags = 0;
  __uxstrW m_andText;
  std::unique_ptr<FindStr> m_andExact;
  std::unique_ptr<FindStr> m_andFolded;
  mutable std::unique_ptr<TFoldPattern> m_andFold;  // the AND text by key, for folded searches
  mutable SearchFlags m_andFoldFlags = 0;
  bool m_andExclude = false;
  TFileItem* m_filterFile = nullptr;
  bool m_filterFileShown = false;
  std::atomic<std::uint32_t> m_totalFiles{0};
  std::atomic<std::uint64_t> m_totalBytes{0};
  std::atomic<bool> m_morePending{false};  // GUI thread writes, FoundProc reads
  int m_previewCount = 0;
  bool m_previewsOnDemand = false;
  bool m_releaseShown = false;  // see TSearchProcI::SetReleaseShown
  THitList m_spareHits;  // no hits: the room of a shown file's list, for the next file's
  bool m_tooManyLogged = false;
  // Lines the regular expression gave up on, and the first file that had
  // any (written by FoundProc, read by the GUI thread).
  std::atomic<std::uint64_t> m_givenUpLines{0};
  mutable std::mutex m_givenUpLock;  // guards m_givenUpPath
  __uxstrW m_givenUpPath;

  // Serialises FoundProc against Stop; FoundProc holds it while it writes
  // the ring, so the GUI thread never waits for it outside Start and Stop
  // (a full ring would block it forever).
  std::mutex m_consumerLock;
  // Written under m_consumerLock; the GUI thread reads it without the lock.
  // The task stays alive while in m_tasks, which only the GUI thread prunes.
  std::atomic<TFindFileTask*> m_running{nullptr};
  // Every task this process started, joined once finished.
  std::vector<std::unique_ptr<TFindFileTask>> m_tasks;

  // The preview loader. m_stopPreviews (any thread, also a signal handler)
  // ends the loading at its next read and keeps it off until the next
  // start or preview change.
  std::atomic<bool> m_stopPreviews{false};
  __uxstrW m_previewPath;
  std::unique_ptr<TIFastFile> m_previewFile;
  std::unique_ptr<TCharCode> m_previewDetector;

  // Destroyed first (declared last): its thread calls the view.
  TDueNotifier m_due;

 private:
  void ResetDisplay(bool emptyList);
  void ReapTasks(bool all);
  bool TakeFromRing();
  void Pump(bool filtered);
  void NextFile();
  static void ReleaseHit(TFileLocItem& hit);
  bool AndShows(const __uxstrW& text, bool folded) const;
  void LoadPreviews(TFileItem& item, TFileLocItem& hit, int before, int after);
  bool ReadPreviewLine(__uxstrW& out);
  void UpdateCaches(const __uxstrW& directories, const __uxstrW& fileMasks, const __uxstrW& dirMasks,
                    SearchFlags flags, bool afterStart);
};

TSearchProc::~TSearchProc() {
  Stop();
  m_ring.Abort();  // releases any producer still blocked on a full ring
  ReapTasks(true);
  if (m_validator) {
    m_validator->Stop(true);
    m_validator.reset();
  }
  if (m_cache) m_cache->ClearAll();
  if (m_nextCache) m_nextCache->ClearAll();
}

void TSearchProc::ReapTasks(bool all) {
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    TFindFileTask* t = it->get();
    if (t == m_running) {
      ++it;
      continue;
    }
    if (all) {
      t->Stop(false);
      t->Wait();
    } else if (!t->Finished()) {
      ++it;
      continue;
    }
    it = m_tasks.erase(it);  // joins a finished thread at once
  }
}

void TSearchProc::ResetDisplay(bool emptyList) {
  m_view->BeginClear();
  if (emptyList) {
    ClosePreview();
    m_items.Clear();
    m_received = m_dropped = m_hitTotal = 0;
  }
  m_curFile = 0;
  m_curHit = 0;
  m_morePending = true;
  m_filterFile = nullptr;
  m_filterFileShown = false;
  m_view->Clear();
  m_view->Notify();
}

int TSearchProc::StateWord() const {
  int s = kStateSearching;
  const TFindFileTask* task = m_running.load();
  if (task && task->HasDirMasks()) s |= kStateDirMasks;
  if (!m_andText.empty()) s |= kStateAndText;
  return s;
}

void TSearchProc::UpdateCaches(const __uxstrW& directories, const __uxstrW& fileMasks, const __uxstrW& dirMasks,
                               SearchFlags flags, bool afterStart) {
  if (!(flags & sfUseCache)) {
    if (!afterStart && m_cache) {
      m_cache->ClearAll();
      m_cache = nullptr;
    }
    return;
  }
  if (!afterStart) {
    if (m_nextCache && m_nextCache->Complete()) {
      if (m_validator) {
        m_validator->Wait();
        m_validator.reset();
      }
      if (m_cache) m_cache->Release();
      m_cache = m_nextCache;
      m_nextCache = nullptr;
      EngineLog("Change dir cache");
    } else if (!m_cache) {
      m_cache = new TDirCache;
    }
    return;
  }
  if (!m_nextCache && !GetCacheFolder().empty()) {
    if (m_validator) {  // an earlier validator that never completed
      m_validator->Stop(true);
      m_validator.reset();
    }
    m_nextCache = new TDirCache;
    m_nextCache->AddRef();
    m_validator = std::make_unique<TDirCacheValidatorThread>(m_nextCache);
    m_validator->Setup(0, __uxstrW(), directories, fileMasks, dirMasks, flags, nullptr, nullptr, nullptr);
    m_validator->Start();
  }
}

bool TSearchProc::Start(const __uxstrW& patternIn, const __uxstrW& andText, const __uxstrW& directories,
                        const __uxstrW& fileMasks, const __uxstrW& dirMasks, SearchFlags flags) {
  if (patternIn.empty() || (patternIn.size() == 1 && !(flags & (sfExplicit | sfRegExp | sfSpecial)))) {
    Stop();
    m_view->SetState(kStateIdle);
    return false;
  }
  Stop();
  if (patternIn.size() > kMaxPatternLength) {
    // Never searched cut: a part of the pattern finds lines the whole does not.
    m_view->SetState(kStateIdle);
    m_view->SetMessage(MessageText(kMsgPatternTooLong));
    return false;
  }
  ReapTasks(false);
  const __uxstrW& pattern = patternIn;
  UpdateCaches(directories, fileMasks, dirMasks, flags, false);

  m_finished = false;
  m_reported = false;
  m_stopped = false;
  m_stopPreviews = false;
  m_totalFiles = 0;
  m_totalBytes = 0;
  m_lastPump = 0;
  m_tooManyLogged = false;
  m_givenUpLines = 0;
  {
    std::lock_guard<std::mutex> lock(m_givenUpLock);
    m_givenUpPath.clear();
  }
  ResetDisplay(true);

  if (m_cache) m_cache->AddRef();
  auto task = std::make_unique<TFindFileTask>(m_cache);
  if (flags & sfCollectWords) m_completion->StartHarvest(m_tabNumber);
  // Files wait for the harvester until the search has ended: the search has
  // the processors to itself.
  m_harvester.Hold(true);
  task->Setup(m_searchCounter++, pattern, directories, fileMasks, dirMasks, flags, &TSearchProc::FoundProc, this,
              (flags & sfCollectWords) ? &m_harvester : nullptr);
  m_updateInterval = m_view->UpdateInterval();
  task->SetBatchCallback(&TSearchProc::FoundBatchProc);
  task->SetWorkerCount(m_workerCount);
  {
    std::lock_guard<std::mutex> lock(m_consumerLock);
    m_running = task.get();
    if (!task->Start()) {
      m_running = nullptr;
      EngineLog("FFTask::Start error");
      return false;
    }
  }
  m_tasks.push_back(std::move(task));
  SetAndText(andText);
  m_startTime = m_endTime = NowMs();
  m_lastPattern = pattern;
  m_directories = directories;
  m_fileMasks = fileMasks;
  m_dirMasks = dirMasks;
  m_flags = flags;
  UpdateCaches(directories, fileMasks, dirMasks, flags, true);
  m_view->SetState(StateWord());
  m_view->SetElapsed(-1);
  return true;
}

void TSearchProc::Stop() {
  // Silence the task first: FoundProc may be waiting on a full ring with the
  // consumer lock held, so the ring is drained before the lock is taken.
  if (TFindFileTask* running = m_running.load()) running->Stop(false);
  m_ring.Drain();
  {
    std::lock_guard<std::mutex> lock(m_consumerLock);
    m_running = nullptr;
  }
  m_ring.Drain();
}

int TSearchProc::FoundProc(std::unique_ptr<TFoundInfo>& record, void* user) {
  auto* self = static_cast<TSearchProc*>(user);
  std::lock_guard<std::mutex> lock(self->m_consumerLock);
  if (self->Deliver(record.get(), 1) != 1) return -1;
  record.reset();
  return 0;
}

int TSearchProc::FoundBatchProc(TFoundBatch& batch, void* user) {
  auto* self = static_cast<TSearchProc*>(user);
  std::lock_guard<std::mutex> lock(self->m_consumerLock);
  const std::size_t taken = self->Deliver(batch.records.data(), batch.records.size());
  return taken == batch.records.size() ? 0 : -1;
}

std::size_t TSearchProc::Deliver(TFoundInfo* records, std::size_t n) {
  // The hits of one file travel in one ring slot: a slot per hit would cost
  // a lock and a wake each. The slots are filled in place under one hold
  // of the push lock for the whole hand-off, each published once it is
  // full, at the next file or record of another kind, or at the end.
  TRingBufferPtr<TFileInfo>::TFill fill(m_ring);
  TFileInfo* slot = nullptr;
  auto flush = [&] {
    if (!slot) return;
    slot = nullptr;
    fill.Commit();
  };
  auto startSlot = [&] {
    if (slot) return true;
    TFileInfo** s = fill.Open();
    if (!s) return false;
    if (!*s) *s = new TFileInfo;
    slot = *s;
    slot->hits.clear();  // what the slot held was taken or dropped
    slot->name.clear();
    slot->code = 0;
    slot->flags = 0;
    return true;
  };
  std::size_t taken = 0;
  bool added = false;
  for (; taken < n; ++taken) {
    TFoundInfo& record = records[taken];
    TFindFileTask* task = m_running;
    if (!task || !task->HasCallback() || record.searchId != task->SearchId()) break;
    if (record.kind == fkHit) {
      if (!record.name.empty()) {
        flush();
        if (!startSlot()) {
          EngineLog("push_in_new error-1");
          break;
        }
        slot->name = std::move(record.name);
        slot->code = static_cast<TCharCodeId>(record.code);
        slot->flags = record.flags;
      }
      if (record.line >= 0) {
        if (!startSlot()) {
          EngineLog("push_in_new error-2");
          break;
        }
        TFoundHit& hit = slot->hits.emplace_back();
        hit.line = record.line;
        hit.column = record.column;
        hit.text = std::move(record.text);
        hit.beforeCount = static_cast<std::int32_t>(record.beforeCount);
        hit.beforeOffset = record.beforeOffset;
        hit.afterOffset = record.afterOffset;
        // Few per slot: what a stop still shows (the ring's content) stays
        // about what it was with a hit a slot.
        if (slot->hits.size() >= kSlotHits) flush();
      }
      added = true;
      continue;
    }
    // Anything else goes after the hits before it.
    flush();
    if (record.kind == fkFinished || record.kind == fkStopped) {
      std::uint32_t files = 0;
      std::uint64_t bytes = 0;
      task->Progress(files, bytes);
      m_totalFiles = files;
      m_totalBytes = bytes;
      m_stopped = record.kind == fkStopped;
      m_endTime = NowMs();
      m_running = nullptr;
      m_finished = true;  // last: the GUI thread reads the rest after it
      m_view->Notify();
    } else if (record.kind == fkError) {
      EngineLog("FoundProc: error %u: %s", record.code, PathToNative(record.name).c_str());
      bool show = true;
      if (record.line == kMsgRegExpLimit) {
        // Counted for the status line; the message names the first file only.
        show = m_givenUpLines.fetch_add(record.code) == 0;
        if (show) {
          std::lock_guard<std::mutex> pathLock(m_givenUpLock);
          m_givenUpPath = record.name;
        }
      }
      if (show) m_view->SetMessage(NoticeText(record.line, record.name));
    }
  }
  flush();
  fill.Close();  // the view is told with the ring's lock given up
  if (added && !m_morePending) m_view->Notify();
  return taken;
}

bool TSearchProc::TakeFromRing() {
  TFileInfo* slot = nullptr;
  if (!m_ring.TryTake(slot)) return false;
  if (slot) {
    if (!slot->name.empty()) {
      // Complete now; a list that is cleared once shown is not worth it.
      if (!m_items.IsEmpty() && !m_releaseShown) m_items[m_items.Count() - 1]->hits.Compact();
      m_items.Emplace(std::move(slot->name), static_cast<std::int32_t>(m_received++), slot->code, slot->flags);
      if (m_releaseShown) m_items[m_items.Count() - 1]->hits.TakeRoom(m_spareHits);
    }
    THitList* hits = m_items.IsEmpty() ? nullptr : &m_items[m_items.Count() - 1]->hits;
    for (TFoundHit& from : slot->hits) {
      if (hits && hits->Count() < kMaxHitsPerFile) {
        // A list kept for the view gets its own compact copy of the text;
        // one cleared once shown keeps the worker's block a moment instead.
        TFileLocItem& hit = m_releaseShown ? hits->AddShared(std::move(from.text)) : hits->AddOwned(std::move(from.text));
        hit.line = from.line;
        hit.column = from.column;
        hit.beforeCount = from.beforeCount;
        hit.beforeOffset = from.beforeOffset;
        hit.afterOffset = from.afterOffset;
        ++m_received;
        ++m_hitTotal;
      } else if (m_dropped++ == 0 && !m_tooManyLogged) {
        EngineLog("Too many!!");
        m_tooManyLogged = true;
      }
    }
    slot->hits.clear();
  }
  m_ring.Release();
  return true;
}

bool TSearchProc::AndShows(const __uxstrW& text, bool folded) const {
  if (m_flags & sfFoldMask) {
    // Folded as the search is; built when the text or the folds change.
    const SearchFlags want = (m_flags & sfFoldMask) | (folded ? sfIgnoreCase : 0);
    const std::u16string_view rest =
        m_andExclude ? std::u16string_view(m_andText).substr(1) : std::u16string_view(m_andText);
    if (!m_andFold || m_andFoldFlags != want) {
      m_andFold = std::make_unique<TFoldPattern>(rest, want);
      m_andFoldFlags = want;
    }
    const bool found = m_andFold->Find(text.data(), text.size()).has_value();
    return found != m_andExclude;
  }
  const FindStr& f = folded ? *m_andFolded : *m_andExact;
  const bool found = f.Find(text.data(), text.size()) != nullptr;
  return found != m_andExclude;
}

void TSearchProc::Pump(bool filtered) {
  const std::uint16_t sortType = m_view->GetSortType();
  int passes = 0;
  bool hitsAdded = false;
  m_morePending = false;
  for (;;) {
    // The next thing to show, from the display cursor. The ring is read only
    // when everything taken has been shown: a slot holds several hits, and
    // taking one per hit shown would pile up taken hits that a stop still
    // has to show.
    bool something = false;
    while (m_curFile < static_cast<int>(m_items.Count())) {
      const TFileItem* it = m_items[static_cast<std::size_t>(m_curFile)];
      if (m_curHit < static_cast<int>(it->hits.Count()) || (it->state == kFileStateNameOnly && m_curHit == 0)) {
        something = true;
        break;
      }
      if (m_curFile + 1 >= static_cast<int>(m_items.Count())) break;
      NextFile();
    }
    if (!something) {
      // Nothing taken: the ring is empty, or a producer has written a slot
      // and not yet published it. Either way it notifies once it has (more
      // pending is false now), so waiting here would only spin.
      if (!TakeFromRing()) break;
      continue;
    }
    TFileItem* item = m_items[static_cast<std::size_t>(m_curFile)];
    if (!filtered) {
      if (passes >= kPassesPerPump) {
        m_morePending = true;
        break;
      }
      ++passes;
      if (m_curHit == 0) m_view->AddFile(m_curFile);
      if (m_filesOnlyView || item->hits.IsEmpty()) {
        NextFile();
      } else {
        TFileLocItem& hit = *item->hits[static_cast<std::size_t>(m_curHit)];
        if (!m_previewsOnDemand) EnsurePreviews(*item, hit);
        m_view->AddHit(m_curFile, m_curHit);
        if (m_releaseShown) ReleaseHit(hit);
        ++m_curHit;
        hitsAdded = true;
      }
      continue;
    }
    if (m_curHit == 0) {
      m_filterFile = item;
      m_filterFileShown = false;
    }
    if (item->hits.IsEmpty()) {
      if (AndShows(item->name, true)) {
        if (passes >= kPassesPerPump) {
          m_morePending = true;
          break;
        }
        ++passes;
        m_view->AddFile(m_curFile);
      }
      NextFile();
      continue;
    }
    TFileLocItem* hit = item->hits[static_cast<std::size_t>(m_curHit)];
    if (AndShows(hit->Text(), false)) {
      if (passes >= kPassesPerPump) {
        m_morePending = true;
        break;
      }
      ++passes;
      if (!m_filterFileShown) {
        m_view->AddFile(m_curFile);
        m_filterFileShown = true;
      }
      if (!m_filesOnlyView) {
        if (!m_previewsOnDemand) EnsurePreviews(*item, *hit);
        m_view->AddHit(m_curFile, m_curHit);
      }
    }
    if (m_releaseShown) ReleaseHit(*hit);
    ++m_curHit;
  }
  ClosePreview();
  // One re-sort per pump, not one per added hit.
  if (hitsAdded && !filtered && (sortType & kSortHitCount)) m_view->Resort();
  m_view->EndPass();
}

void TSearchProc::NextFile() {
  // Hits arrive only for the last file: one that is not last is complete.
  // Its room goes to a file to come.
  if (m_releaseShown && m_curFile + 1 < static_cast<int>(m_items.Count()))
    m_spareHits.TakeRoom(m_items[static_cast<std::size_t>(m_curFile)]->hits);
  ++m_curFile;
  m_curHit = 0;
}

void TSearchProc::ReleaseHit(TFileLocItem& hit) {
  hit.DropText();
  hit.previews.reset();
}

bool TSearchProc::Update() {
  if (m_morePending || m_ring.Pending()) {
    const std::uint32_t now = NowMs();
    if (m_updateInterval > 0 && m_lastPump != 0 && now - m_lastPump < static_cast<std::uint32_t>(m_updateInterval)) {
      // Held back: the notifier wakes the view when the pump falls due.
      const std::uint32_t wait = static_cast<std::uint32_t>(m_updateInterval) - (now - m_lastPump);
      m_due.Arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(wait));
      return true;
    }
    m_lastPump = now;
    m_view->SaveSelection();
    Pump(!m_andText.empty());
    m_view->RestoreSelection();
    if (m_morePending) return false;
  }
  ReapTasks(false);
  if (m_finished.load() && !m_reported && !m_ring.Pending()) {
    m_view->SetState(kStateIdle);
    m_view->SetElapsed(static_cast<int>(m_endTime.load() - m_startTime));
    m_reported = true;
    m_harvester.Hold(false);
    m_view->Finished(m_stopped.load());
  }
  return true;
}

bool TSearchProc::SetAndText(const __uxstrW& text) {
  if (text == m_andText) return false;
  m_andText = text;
  m_andExclude = !text.empty() && text[0] == u'^';
  const std::u16string_view rest = m_andExclude ? std::u16string_view(text).substr(1) : std::u16string_view(text);
  m_andExact = std::make_unique<FindStr>(rest, false);
  m_andFolded = std::make_unique<FindStr>(rest, true);
  m_andFold.reset();
  if (!m_items.IsEmpty()) ResetDisplay(false);
  return true;
}

void TSearchProc::Progress(std::uint32_t& files, std::uint64_t& bytes) {
  if (TFindFileTask* task = m_running.load()) {
    task->Progress(files, bytes);
  } else {
    files = m_totalFiles;
    bytes = m_totalBytes;
  }
}

// ---------------------------------------------------------------------------
// Previews

void TSearchProc::ClosePreview() {
  if (m_previewFile) m_previewFile->Close();
  m_previewPath.clear();
}

bool TSearchProc::ReadPreviewLine(__uxstrW& out) {
  const char* narrow = nullptr;
  const char16_t* wide = nullptr;
  std::size_t length = 0;
  if (!m_previewFile->ReadLineConverted(&narrow, &wide, &length)) return false;
  if (wide) out.assign(wide, length);
  else out = AnsiToWide(std::string_view(narrow, length));
  return true;
}

void TSearchProc::LoadPreviews(TFileItem& item, TFileLocItem& hit, int before, int after) {
  if (before == 0 && after == 0) {
    hit.previews.reset();
    return;
  }
  if (m_stopPreviews.load(std::memory_order_relaxed)) return;
  TStringList& beforeLines = hit.Previews().beforeLines;
  TStringList& afterLines = hit.Previews().afterLines;
  if (static_cast<int>(beforeLines.Count()) < before || static_cast<int>(afterLines.Count()) < after) {
    if (m_previewPath.empty() || CompareUpperW(m_previewPath, item.name) != 0) {
      ClosePreview();
      if (!m_previewFile) {
        m_previewFile = std::make_unique<TIFastFile>();
        m_previewFile->SetBufferSizes(kPreviewBufferUnits, kPreviewBufferUnits);
        m_previewFile->SetLineLimit(kPreviewLineUnits);
        m_previewFile->SetStop(&m_stopPreviews);
      }
      if (!m_previewDetector) m_previewDetector = std::make_unique<TCharCode>(PrgProfile.NumCharsDetection());
      m_previewDetector->SetCode(item.code);
      m_previewFile->SetDetector((item.flags & sfAutoCode) ? m_previewDetector.get() : nullptr);
      if (!m_previewFile->Open(item.name, CodeFromFlags(item.flags))) {
        EngineLog("Updater: open error: %s", PathToNative(item.name).c_str());
        return;
      }
      m_previewFile->SetDetector(m_previewDetector.get());  // converted lines go through it
      m_previewPath = item.name;
    }
  }
  __uxstrW line;
  if (before == 0) {
    beforeLines.Clear();
  } else if (static_cast<int>(beforeLines.Count()) < before && !m_previewPath.empty()) {
    beforeLines.Clear();
    if (m_previewFile->Seek(hit.beforeOffset)) {
      const int keep = std::min(before, hit.beforeCount);
      for (int i = 0; i < hit.beforeCount && ReadPreviewLine(line); ++i)
        if (i >= hit.beforeCount - keep) beforeLines.Emplace(std::move(line));
      // Lines cut off by a stop are not the ones right above the hit.
      if (m_stopPreviews.load(std::memory_order_relaxed)) beforeLines.Clear();
    }
  } else {
    while (static_cast<int>(beforeLines.Count()) > before) beforeLines.RemoveAt(0);
  }
  if (after == 0) return;
  if (static_cast<int>(afterLines.Count()) < after && !m_previewPath.empty()) {
    if (m_previewFile->Seek(hit.afterOffset)) {
      for (int i = 0; i < after && ReadPreviewLine(line); ++i)
        if (i >= static_cast<int>(afterLines.Count())) afterLines.Emplace(std::move(line));
    }
  } else {
    while (static_cast<int>(afterLines.Count()) > after) afterLines.RemoveAt(afterLines.Count() - 1);
  }
}

bool TSearchProc::EnsurePreviews(TFileItem& item, TFileLocItem& hit) {
  if (hit.previewsFor == m_previewCount) return false;
  LoadPreviews(item, hit, m_previewCount, m_previewCount);
  hit.previewsFor = m_previewCount;  // also after an open error: not retried at every paint
  return true;
}

void TSearchProc::ChangePreview(int count) {
  m_previewCount = count;
  m_stopPreviews = false;
  // A window loads the lines of the rows it shows when it draws them.
  if (!m_previewsOnDemand) {
    for (auto& item : m_items)
      for (std::size_t h = 0; h < item->hits.Count(); ++h) EnsurePreviews(*item, *item->hits[h]);
  }
  ClosePreview();
  m_view->Refresh(true);
}

// ---------------------------------------------------------------------------
// TSearchProcI

TSearchProcI::TSearchProcI(TSearchViewI* view)
    : m_view(view), m_impl(std::make_unique<TSearchProc>(view)), m_highlighter(std::make_unique<TSearchCommon>(u"", 0)) {}

TSearchProcI::~TSearchProcI() = default;

bool TSearchProcI::Start(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& directories,
                         const __uxstrW& fileMasks, const __uxstrW& dirMasks, SearchFlags flags) {
  if (!m_impl->Start(pattern, andText, directories, fileMasks, dirMasks, flags)) return false;
  m_highlighter = std::make_unique<TSearchCommon>(pattern, flags);
  return true;
}

void TSearchProcI::Stop() {
  m_impl->Stop();
  m_view->SetState(kStateIdle);
}

void TSearchProcI::InterruptPreviews() noexcept { m_impl->m_stopPreviews.store(true, std::memory_order_relaxed); }

bool TSearchProcI::Update() { return m_impl->Update(); }
bool TSearchProcI::HasWork() const {
  const TSearchProc& p = *m_impl;
  return p.m_morePending.load() || p.m_ring.Pending() || (p.m_finished.load() && !p.m_reported);
}

void TSearchProcI::SetAndText(const __uxstrW& text) {
  if (m_impl->SetAndText(text)) {
    const bool running = m_impl->m_running.load() != nullptr;
    m_view->SetState(running ? m_impl->StateWord() : kStateIdle | (text.empty() ? 0 : kStateAndText));
  }
}

void TSearchProcI::SetWorkerCount(int n) { m_impl->m_workerCount = std::min(n, TFindFileTask::kMaxWorkers); }
void TSearchProcI::SetTabNumber(int n) { m_impl->m_tabNumber = n; }
void TSearchProcI::SetFilesOnlyView(bool on) { m_impl->m_filesOnlyView = on; }

void TSearchProcI::TogglePreview() {
  int& c = m_impl->m_previewCount;
  if (c <= 0) {
    m_impl->ChangePreview(g_lastPreviewCount.load());
  } else {
    g_lastPreviewCount.store(c);
    m_impl->ChangePreview(0);
  }
}

void TSearchProcI::MorePreview() {
  const int c = m_impl->m_previewCount;
  if (c >= 10) return;
  const int n = c > 3 ? c + 2 : c + 1;
  g_lastPreviewCount.store(n);
  m_impl->ChangePreview(n);
}

void TSearchProcI::LessPreview() {
  const int c = m_impl->m_previewCount;
  if (c <= 0) return;
  const int n = c > 3 ? c - 2 : c - 1;
  if (n > 0) g_lastPreviewCount.store(n);
  m_impl->ChangePreview(n);
}

int TSearchProcI::PreviewCount() const { return m_impl->m_previewCount; }

void TSearchProcI::SetPreviewCount(int n) {
  n = std::clamp(n, 0, 10);
  if (n == m_impl->m_previewCount) return;
  if (n > 0) g_lastPreviewCount.store(n);
  m_impl->ChangePreview(n);
}

void TSearchProcI::SetPreviewsOnDemand(bool on) { m_impl->m_previewsOnDemand = on; }
void TSearchProcI::SetReleaseShown(bool on) { m_impl->m_releaseShown = on; }

bool TSearchProcI::EnsurePreviews(int fileIndex, int hitIndex) {
  TFileItem* item = Item(fileIndex);
  if (!item || hitIndex < 0 || hitIndex >= static_cast<int>(item->hits.Count())) return false;
  return m_impl->EnsurePreviews(*item, *item->hits[static_cast<std::size_t>(hitIndex)]);
}

void TSearchProcI::ClosePreviews() { m_impl->ClosePreview(); }

int TSearchProcI::PreviewBefore(const TFileLocItem& hit) const {
  return std::clamp(std::min(m_impl->m_previewCount, hit.beforeCount), 0, kMaxPreviewBefore);
}

int TSearchProcI::PreviewAfter() const { return m_impl->m_previewCount; }

void TSearchProcI::Progress(std::uint32_t& files, std::uint64_t& bytes) { m_impl->Progress(files, bytes); }

std::vector<std::pair<int, int>> TSearchProcI::WorkerBacklogs() const { return m_impl->WorkerBacklogs(); }

std::uint32_t TSearchProcI::Throughput() const {
  const std::uint32_t ms = m_impl->m_endTime.load() - m_impl->m_startTime;
  if (ms == 0) return 0;
  return static_cast<std::uint32_t>(m_impl->m_totalBytes.load() / ms / 1000);
}

int TSearchProcI::ItemCount() const { return static_cast<int>(m_impl->m_items.Count()); }

TFileItem* TSearchProcI::Item(int index) const {
  if (index < 0 || index >= ItemCount()) return nullptr;
  return m_impl->m_items[static_cast<std::size_t>(index)];
}

const __uxstrW& TSearchProcI::LastPattern() const { return m_impl->m_lastPattern; }
const __uxstrW& TSearchProcI::AndText() const { return m_impl->m_andText; }
const __uxstrW& TSearchProcI::Directories() const { return m_impl->m_directories; }
const __uxstrW& TSearchProcI::FileMasks() const { return m_impl->m_fileMasks; }
const __uxstrW& TSearchProcI::DirMasks() const { return m_impl->m_dirMasks; }
SearchFlags TSearchProcI::Flags() const { return m_impl->m_flags; }
bool TSearchProcI::IsRunning() const { return m_impl->m_running.load() != nullptr; }

const TFileFacts* TSearchProcI::FileFacts(int index) const {
  TFileItem* item = Item(index);
  return item ? ReadFacts(*item) : nullptr;
}

std::uint32_t TSearchProcI::HitCount() const { return m_impl->m_hitTotal; }
std::uint32_t TSearchProcI::DroppedCount() const { return m_impl->m_dropped; }
std::uint64_t TSearchProcI::GivenUpLines() const { return m_impl->m_givenUpLines.load(); }
__uxstrW TSearchProcI::GivenUpPath() const {
  std::lock_guard<std::mutex> lock(m_impl->m_givenUpLock);
  return m_impl->m_givenUpPath;
}
bool TSearchProcI::IsFinished() const { return m_impl->m_reported; }
bool TSearchProcI::WasStopped() const { return m_impl->m_stopped.load(); }
std::uint32_t TSearchProcI::ElapsedMs() const { return m_impl->m_endTime.load() - m_impl->m_startTime; }

void TSearchProcI::ClearCompletion() {
  m_impl->m_harvester.Cancel();
  m_impl->m_completion->Clear(m_impl->m_tabNumber);
}
bool TSearchProcI::FinishHarvest(int timeoutMs) { return m_impl->m_harvester.Drain(timeoutMs); }
TComplDB& TSearchProcI::Completion() const { return *m_impl->m_completion; }

namespace {

// -1, 0 or 1 for the key of sortType; the file index breaks every tie.
class RowOrder {
 public:
  RowOrder(const TSearchProcI& proc, std::uint16_t sortType) : m_proc(proc), m_type(sortType) {}

  // Whether the key sorts at all.
  bool Sorts() const {
    const int key = m_type & 0xFF;
    if (key == skDefault && !(m_type & kSortHitCount)) return false;
    return key == skDefault || key == skName || key == skNew || key == skOld || key == skSmall || key == skLarge ||
           key == skExtension;
  }

  int Compare(int a, int b) const {
    const TFileItem* x = m_proc.Item(a);
    const TFileItem* y = m_proc.Item(b);
    if (m_type & kSortHitCount) {
      const std::size_t hx = x->hits.Count(), hy = y->hits.Count();
      if (hx != hy) return hx > hy ? -1 : 1;
    }
    int c = 0;
    switch (m_type & 0xFF) {
      case skName: c = CompareUpperW(LastPathComponent(x->name), LastPathComponent(y->name)); break;
      case skExtension: c = CompareUpperW(Extension(x->name), Extension(y->name)); break;
      case skNew:
      case skOld: {
        // Read once per file and kept in its record, not once per comparison.
        const TFileFacts* fx = m_proc.FileFacts(a);
        const TFileFacts* fy = m_proc.FileFacts(b);
        if (fx && fy) {
          if (fx->mtimeSec != fy->mtimeSec) c = fx->mtimeSec < fy->mtimeSec ? -1 : 1;
          else if (fx->mtimeNsec != fy->mtimeNsec) c = fx->mtimeNsec < fy->mtimeNsec ? -1 : 1;
        }
        if ((m_type & 0xFF) == skNew) c = -c;
        break;
      }
      case skSmall:
      case skLarge: {
        const TFileFacts* fx = m_proc.FileFacts(a);
        const TFileFacts* fy = m_proc.FileFacts(b);
        const std::uint64_t sx = fx ? fx->size : 0, sy = fy ? fy->size : 0;
        if (sx != sy) c = sx < sy ? -1 : 1;
        if ((m_type & 0xFF) == skLarge) c = -c;
        break;
      }
      default: break;
    }
    if (c) return c;
    return a == b ? 0 : a < b ? -1 : 1;
  }

 private:
  const TSearchProcI& m_proc;
  std::uint16_t m_type;
};

}  // namespace

void TSearchProcI::SortRows(std::uint16_t sortType, std::vector<int>& rows) const {
  RowOrder order(*this, sortType);
  if (!order.Sorts()) return;
  std::sort(rows.begin(), rows.end(), [&](int a, int b) { return order.Compare(a, b) < 0; });
}

int TSearchProcI::FindRowPlace(std::uint16_t sortType, const std::vector<int>& rows, int fileIndex) const {
  RowOrder order(*this, sortType);
  const int key = sortType & 0xFF;
  const bool known = key == skDefault || key == skName || key == skNew || key == skOld || key == skSmall ||
                     key == skLarge || key == skExtension;
  if (!known || rows.empty()) return -1;
  std::size_t low = 0, high = rows.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const int c = order.Compare(fileIndex, rows[mid]);
    if (c == 0) return static_cast<int>(mid);
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return static_cast<int>(low);
}
