// The thread that runs one search: it creates the string-search workers, walks
// the directory trees with the masks and hands every file to the least loaded
// worker, then collects the totals and reports the end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"
#include "engine/Srchdef.h"
#include "engine/Threadtask.h"

class TWordHarvester;
class TDirCache;
class TFindStrTask;
class TJobFolder;

class TFindFileTask : public TThreadTask {
 public:
  static constexpr int kMaxWorkers = 32;

  // Takes over one reference of cache (the caller adds it); may be null.
  explicit TFindFileTask(TDirCache* cache);
  ~TFindFileTask() override;

  void Setup(std::uint32_t searchId, const __uxstrW& pattern, const __uxstrW& directories,
             const __uxstrW& fileMasks, const __uxstrW& dirMasks, SearchFlags flags, TFoundCallback callback,
             void* user, TWordHarvester* harvester);
  // Before Start: the consumer's way to take several records at once (may
  // stay null: records then go one by one).
  void SetBatchCallback(TFoundBatchCallback callback) noexcept { m_batchCallback = callback; }
  void SetWorkerCount(int n) noexcept;
  int WorkerCount() const noexcept { return m_workerCount; }
  // Silences the search at once; with wait, blocks until it has ended.
  void Stop(bool wait);
  // (files searched, bytes searched): the totals once finished, else the
  // running sums of the workers.
  void Progress(std::uint32_t& files, std::uint64_t& bytes);
  // (slot, jobs posted and not yet taken) for each slot holding a worker.
  std::vector<std::pair<int, int>> WorkerBacklogs();
  bool HasDirMasks() const noexcept { return !m_dirMasks.IsEmpty(); }
  bool HasCallback() const noexcept { return m_callback.load(std::memory_order_acquire) != nullptr; }
  std::uint32_t SearchId() const noexcept { return m_searchId; }
  // Blocks until the task has ended (its done event).
  void WaitDone();

 protected:
  void Execute() override;
  // Walks the tree at path (or offers path itself when it names a file at
  // the first level).
  virtual bool FindFiles(const __uxstrW& path, bool firstLevel);
  // Returns the worker's index, or -1.
  virtual int FoundFile(__uxstrW path, std::uint32_t time, std::uint32_t sizeLow, std::uint32_t sizeHigh);
  // Walks every start folder (the body shared with the validator).
  void WalkAll();
  // Sets the done event: the task's work is over.
  void SignalDone();

  TDirCache* m_cache;
  bool m_lookup = true;  // the validator records but never reads
  int m_workerCount = 1;
  __uxstrW m_pattern;
  __uxstrW m_directories;
  TStringList m_fileMasks;
  TStringList m_dirMasks;
  SearchFlags m_flags = 0;
  std::atomic<TFoundCallback> m_callback{nullptr};
  void* m_user = nullptr;
  TFoundBatchCallback m_batchCallback = nullptr;
  TWordHarvester* m_harvester = nullptr;
  std::uint32_t m_searchId = 0;

 private:
  friend class TWaitFindThread;

  // Offers the files of the folder dir (ending with "/") and records its
  // listing; returns its subfolders to enter, in order (none without
  // sfSubDirs or once stopped).
  std::vector<std::u16string> ListFolder(const __uxstrW& dir);

  // Guarded by m_taskLock: the worker table against Stop and Progress.
  std::unique_ptr<TFindStrTask> m_workers[kMaxWorkers];
  std::uint32_t m_totalFiles = 0;
  std::uint64_t m_totalBytes = 0;
  bool m_totalsSet = false;
  std::uint32_t m_nextFileNo = 0;  // enumeration thread only
  // The folder being listed, held for its file jobs (enumeration thread only).
  std::shared_ptr<const TJobFolder> m_folder;
  std::vector<char> m_dirBuffer;  // getdents64's, enumeration thread only
  __uxstrW m_spare;  // a path a worker gave back (enumeration thread only)
  __uxstrW JoinPath(const __uxstrW& dir, std::u16string_view name);

  std::mutex m_doneLock;
  std::condition_variable m_doneCv;
  bool m_done = false;  // guarded by m_doneLock
};

// A file that no search offers to its workers, known by device and inode:
// the command line's own output when that is a file, which a search of its
// folder would otherwise read while it grows. Process-wide; inode 0 clears
// it. Set before a search starts.
void SetExcludedFile(dev_t device, ino_t inode) noexcept;

// Walks the same trees at low priority only to fill a fresh directory cache.
class TDirCacheValidatorThread : public TFindFileTask {
 public:
  explicit TDirCacheValidatorThread(TDirCache* cache) : TFindFileTask(cache) { m_lookup = false; }

 protected:
  void Execute() override;
  int FoundFile(__uxstrW, std::uint32_t, std::uint32_t, std::uint32_t) override { return -1; }
};

// Logs which file each worker is stuck on when a search runs long.
class TWaitFindThread : public TThreadTask {
 public:
  explicit TWaitFindThread(TFindFileTask* task) : m_task(task) { SetFreeOnTerminate(false); }
  ~TWaitFindThread() override;
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TFindFileTask* m_task;
  std::mutex m_lock;
  std::condition_variable m_cv;
};
