#include "engine/Findfiletask.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "cache/Dircache.h"
#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"
#include "engine/Chunkreader.h"
#include "engine/Enginelog.h"
#include "engine/Filemask.h"
#include "engine/Findstrtask.h"
#include "engine/Foundquetask.h"

namespace {

// A folder's entries read with getdents64 into the walker's own buffer:
// opendir would allocate a buffer of its own for every folder.
class TDirEntries {
 public:
  TDirEntries(int fd, std::vector<char>& buffer) noexcept : m_fd(fd), m_buf(buffer) {}
  // The next entry, or null at the end (or on an error, as readdir).
  const struct dirent64* Next() noexcept {
    while (m_at >= m_end) {
      if (m_done) return nullptr;
      const ssize_t n = ::getdents64(m_fd, m_buf.data(), m_buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_done = true;
        return nullptr;
      }
      m_at = 0;
      m_end = static_cast<std::size_t>(n);
    }
    const auto* e = reinterpret_cast<const struct dirent64*>(m_buf.data() + m_at);
    m_at += e->d_reclen;
    return e;
  }

 private:
  const int m_fd;
  std::vector<char>& m_buf;
  std::size_t m_at = 0, m_end = 0;
  bool m_done = false;
};

// Case-insensitive name order through the uppercase forms.
bool NameLess(const std::u16string& a, const std::u16string& b) { return CompareUpperW(a, b) < 0; }

// Holds a file back until its folder has been read, when the search is sorted. The folder's path
// is added when the file is posted.
struct FileEntry {
  std::u16string name;
  std::uint32_t time;
  std::uint64_t size;
};

bool EndsWithSeparator(const __uxstrW& s) { return !s.empty() && (s.back() == u'/' || s.back() == u'\\'); }

// An entry listed but not statable (a directory without search right):
// logged, unless it vanished meanwhile.
void StatFailed(const std::string& dir, const char* name) {
  // Reads errno as the failed call left it, so nothing that may change errno can come between that
  // call and this one.
  if (errno != ENOENT) EngineLog("stat error: %s%s : %d", dir.c_str(), name, errno);
}

// The file no search reads (SetExcludedFile); inode 0: none.
std::atomic<dev_t> g_excludedDev{0};
std::atomic<ino_t> g_excludedIno{0};

bool IsExcludedFile(const struct stat& st) {
  const ino_t ino = g_excludedIno.load(std::memory_order_relaxed);
  return ino != 0 && st.st_ino == ino && st.st_dev == g_excludedDev.load(std::memory_order_relaxed);
}

// A path that cannot be statted counts as not excluded.
bool IsExcludedPath(const __uxstrW& path) {
  struct stat st {};
  return StatLongPath(PathToNative(path), st) == 0 && IsExcludedFile(st);
}

void LowerThreadPriority() {
  // Best effort: below normal for this thread only.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
}

}  // namespace

void SetExcludedFile(dev_t device, ino_t inode) noexcept {
  // Two relaxed stores are not one atomic step: a thread already searching could pair the new
  // device with the old inode.
  g_excludedDev.store(device, std::memory_order_relaxed);
  g_excludedIno.store(inode, std::memory_order_relaxed);
}

TFindFileTask::TFindFileTask(TDirCache* cache) : m_cache(cache) {
  // The search process owns its tasks and joins them; none frees itself.
  SetFreeOnTerminate(false);
}

TFindFileTask::~TFindFileTask() {
  Stop(false);
  // Waits for the thread itself, not for the done flag, which is set while Execute is still
  // running. The cache reference goes last because the walk uses the cache until then.
  Wait();
  if (m_cache) m_cache->Release();
}

void TFindFileTask::SignalDone() {
  {
    // The flag changes under the lock so that it cannot slip in between a waiter's test and its
    // sleep.
    std::lock_guard<std::mutex> lock(m_doneLock);
    m_done = true;
  }
  m_doneCv.notify_all();
}

void TFindFileTask::Setup(std::uint32_t searchId, const __uxstrW& pattern, const __uxstrW& directories,
                          const __uxstrW& fileMasks, const __uxstrW& dirMasks, SearchFlags flags,
                          TFoundCallback callback, void* user, TWordHarvester* harvester) {
  m_searchId = searchId;
  m_pattern = pattern;
  m_directories = directories;
  BuildMaskList(m_fileMasks, fileMasks);
  BuildMaskList(m_dirMasks, dirMasks);
  m_flags = flags;
  m_callback.store(callback, std::memory_order_release);
  m_user = user;
  m_harvester = harvester;
  std::lock_guard<std::mutex> lock(m_doneLock);
  m_done = false;
}

// The upper bound is the size of the worker table: 0 gives 1 worker, 40 gives 32.
void TFindFileTask::SetWorkerCount(int n) noexcept { m_workerCount = std::clamp(n, 1, kMaxWorkers); }

void TFindFileTask::Stop(bool wait) {
  m_callback.store(nullptr, std::memory_order_release);
  TThreadTask::Terminate();
  {
    // Execute takes a worker out of its slot under this lock before destroying it, so each worker
    // found here stays alive during the call.
    std::lock_guard<std::mutex> lock(m_taskLock);
    for (auto& w : m_workers)
      if (w) w->DetachCallback();
  }
  if (wait) WaitDone();
}

void TFindFileTask::WaitDone() {
  std::unique_lock<std::mutex> lock(m_doneLock);
  m_doneCv.wait(lock, [&] { return m_done; });
}

void TFindFileTask::Progress(std::uint32_t& files, std::uint64_t& bytes) {
  std::lock_guard<std::mutex> lock(m_taskLock);
  // Once the search has finished the slots are empty, and a sum over them would give 0.
  if (m_totalsSet) {
    files = m_totalFiles;
    bytes = m_totalBytes;
    return;
  }
  files = 0;
  bytes = 0;
  for (auto& w : m_workers) {
    if (!w) continue;
    files += w->FilesSearched();
    bytes += w->BytesSearched() & 0xFFFFFFFFu;
  }
}

std::vector<std::pair<int, int>> TFindFileTask::WorkerBacklogs() {
  std::vector<std::pair<int, int>> out;
  std::lock_guard<std::mutex> lock(m_taskLock);
  for (int i = 0; i < kMaxWorkers; ++i)
    if (m_workers[i]) out.emplace_back(i, static_cast<int>(m_workers[i]->QueueLength()));
  return out;
}

void TFindFileTask::WalkAll() {
  TStringList dirs;
  SplitText(dirs, m_directories, u";");
  for (const auto& d : dirs) {
    if (Terminated()) break;
    if (!d->empty()) FindFiles(*d, true);
  }
}

void TFindFileTask::Execute() {
  std::unique_ptr<TFoundQueTask> queue;
  // A single worker gets a null queue pointer.
  if (m_workerCount >= 2) queue = std::make_unique<TFoundQueTask>(TFoundQueTask::kCapacity);
  const TFoundCallback callback = m_callback.load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> lock(m_taskLock);
    for (int i = 0; i < m_workerCount; ++i) {
      auto w = std::make_unique<TFindStrTask>(m_searchId, queue.get(), TFindStrTask::kJobCapacity);
      w->SetPattern(m_pattern, m_flags, callback, m_user, m_harvester);
      // Pattern and callbacks are set before Start, so the new thread finds them in place.
      w->SetBatchCallback(m_batchCallback);
      w->Start();
      m_workers[i] = std::move(w);
    }
  }
  if (queue) {
    queue->Setup(m_searchId, callback, m_user, m_batchCallback);
    queue->Start();
  }
  TWaitFindThread watchdog(this);
  watchdog.Start();

  WalkAll();

  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  for (auto& slot : m_workers) {
    TFindStrTask* w = slot.get();
    if (!w) continue;
    // A stopped search ends its worker at once; otherwise the end is posted behind the jobs. After
    // Wait the thread has ended and its counters are final.
    if (Terminated()) w->Terminate();
    else w->PostEnd();
    w->Wait();
    files += w->FilesSearched();
    bytes += w->BytesSearched();
    // Declared outside the locked block, so the worker is destroyed after m_taskLock is released
    // and Progress or Stop need not wait for that.
    std::unique_ptr<TFindStrTask> gone;
    {
      std::lock_guard<std::mutex> lock(m_taskLock);
      gone = std::move(slot);
    }
  }
  // Wakes the watchdog from its five-second wait, which would otherwise hold up the end of a short
  // search.
  watchdog.Terminate();
  watchdog.Wait();
  {
    std::lock_guard<std::mutex> lock(m_taskLock);
    m_totalFiles = files;
    m_totalBytes = bytes;
    m_totalsSet = true;
  }
  if (queue) {
    // The queue outlives the workers, which hold a plain pointer to it. Its thread is waited for
    // before the end record is sent, so no record of the queue comes after that one.
    queue->End(Terminated());
    queue->Wait();
    queue.reset();
  }
  // Loaded again because Stop may have cleared it since the start: a silenced search reports no
  // end.
  if (const TFoundCallback cb = m_callback.load(std::memory_order_acquire)) {
    auto info = std::make_unique<TFoundInfo>();
    info->kind = Terminated() ? fkStopped : fkFinished;
    info->searchId = m_searchId;
    cb(info, m_user);
  }
  SignalDone();
}

bool TFindFileTask::FindFiles(const __uxstrW& path, bool firstLevel) {
  if (firstLevel) {
    struct stat st {};
    // A start path that names a file is offered without a look at the masks. If the stat fails,
    // the path is treated as a folder.
    if (StatLongPath(PathToNative(path), st) == 0 && !S_ISDIR(st.st_mode)) {
      if (IsExcludedFile(st)) return true;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      FoundFile(path, FileTimeStamp(st.st_mtim), static_cast<std::uint32_t>(size),
                static_cast<std::uint32_t>(size >> 32));
      return true;
    }
  }
  // Depth first, each folder's files before its subfolders, as a recursion
  // would go; the pending subfolders of every level wait on a stack of our
  // own, so no depth of tree can exhaust the thread's stack.
  struct TLevel {
    __uxstrW dir;  // ends with "/"
    std::vector<std::u16string> subdirs;
    std::size_t next = 0;
  };
  std::vector<TLevel> levels;
  __uxstrW dir = path;
  // ListFolder joins names straight to dir, so the separator must be there.
  if (!EndsWithSeparator(dir)) dir.push_back(u'/');
  std::vector<std::u16string> subdirs = ListFolder(dir);
  levels.push_back({std::move(dir), std::move(subdirs)});
  while (!levels.empty() && !Terminated()) {
    TLevel& top = levels.back();
    if (top.next == top.subdirs.size()) {
      levels.pop_back();
      continue;
    }
    // The index moves on before the descent, so the walk resumes at the next sibling. With a and b
    // in r, and c in a, the order is r/, r/a/, r/a/c/, r/b/. The path is a new string because
    // push_back below may move the levels and leave top dangling.
    __uxstrW sub = top.dir + __uxstrW(top.subdirs[top.next++]);
    // A name search offers the folder too, before the separator is added, with no time or size.
    if (m_flags & sfNameSearch) FoundFile(sub, 0, 0, 0);
    sub.push_back(u'/');
    subdirs = ListFolder(sub);
    levels.push_back({std::move(sub), std::move(subdirs)});
  }
  return true;
}

std::vector<std::u16string> TFindFileTask::ListFolder(const __uxstrW& dir) {
  const bool sorted = m_flags & sfSortByName;
  std::vector<std::u16string> subdirs;
  std::vector<FileEntry> files;

  // The folder as listed from disk, held for its file jobs from the first
  // one on (a name search opens no file, a walk without workers has none).
  int listFd = -1;
  bool holdTried = (m_flags & sfNameSearch) != 0 || !m_workers[0];
  auto takeFile = [&](std::u16string_view name, std::uint32_t time, std::uint64_t size) {
    if (!MatchMaskList(name, m_fileMasks)) return;
    if (listFd >= 0 && !holdTried) {
      holdTried = true;
      m_folder = TJobFolder::Hold(listFd, dir.size());
    }
    if (sorted) files.push_back({std::u16string(name), time, size});
    else FoundFile(JoinPath(dir, name), time, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32));
  };

  const ino_t excludedIno = g_excludedIno.load(std::memory_order_relaxed);
  bool fromCache = false;
  if (m_lookup && m_cache) {
    if (TCachedListing listing = m_cache->LookupAndLock(dir)) {
      fromCache = true;
      for (const auto& e : *listing) {
        if (Terminated()) break;
        if (e.isDirectory) {
          if (MatchMaskList(e.name, m_dirMasks)) subdirs.push_back(e.name);
        } else {
          // A listing holds no inodes: with a file excluded, each is looked at.
          if (excludedIno != 0 && IsExcludedPath(dir + __uxstrW(e.name))) continue;
          takeFile(e.name, e.timeStamp, static_cast<std::uint64_t>(e.sizeHigh) << 32 | e.sizeLow);
        }
      }
    }
  }
  if (!fromCache) {
    const std::string nativeDir = PathToNative(dir);
    // A path past PATH_MAX is opened folder by folder, so a deep tree is
    // walked to its end.
    const int dfd = OpenLongPath(nativeDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const FdCloser closer{dfd};
    if (dfd >= 0) {
      listFd = dfd;
      if (m_dirBuffer.empty()) m_dirBuffer.resize(32768);
      TDirEntries entries(dfd, m_dirBuffer);
      __uxstrW name;  // each entry's, in one buffer
      while (!Terminated()) {
        const struct dirent64* e = entries.Next();
        if (!e) break;
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        // Directory links are not followed (a tree never loops); links to
        // files are searched. FIFOs, sockets and devices are left out.
        unsigned char type = e->d_type;
        struct stat st {};
        bool haveStat = false;
        if (type == DT_UNKNOWN || type == DT_LNK) {
          if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            StatFailed(nativeDir, n);
            continue;
          }
          haveStat = true;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
          if (type == DT_LNK) {
            if (::fstatat(dfd, n, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            type = DT_REG;
          }
        }
        PathFromNative(n, name);
        if (type == DT_DIR) {
          if (MatchMaskList(name, m_dirMasks)) subdirs.push_back(name);
          if (m_cache) m_cache->AddEntry(dir, name, true, 0, 0, 0);
        } else if (type == DT_REG) {
          // The excluded file is known by its inode first, so only a name
          // with that inode costs a stat.
          if (!haveStat && excludedIno != 0 && e->d_ino == excludedIno) {
            if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
              StatFailed(nativeDir, n);
              continue;
            }
            haveStat = true;
          }
          const bool excluded = haveStat && IsExcludedFile(st);
          if (!haveStat && !m_cache) {
            // Nothing here needs its size or time: the worker has them from
            // the open file, and a stat per file costs the walk a third.
            takeFile(name, 0, TFindJob::kSizeUnknown);
            continue;
          }
          if (!haveStat && ::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            StatFailed(nativeDir, n);
            continue;
          }
          const std::uint32_t time = FileTimeStamp(st.st_mtim);
          const auto size = static_cast<std::uint64_t>(st.st_size);
          if (!excluded) takeFile(name, time, size);
          if (m_cache)
            m_cache->AddEntry(dir, name, false, time, static_cast<std::uint32_t>(size),
                              static_cast<std::uint32_t>(size >> 32));
        }
      }
      if (m_cache) {
        if (Terminated()) m_cache->EraseDir(dir);  // a partial listing is never kept
        else m_cache->MarkListed(dir);
      }
    } else if (errno != ENOENT) {
      // Unreadable, not vanished: nothing of it is searched, which the log
      // must say.
      EngineLog("list error: %s : %d", nativeDir.c_str(), errno);
    }
  }
  if (sorted) {
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return NameLess(a.name, b.name); });
    for (const auto& f : files) {
      if (Terminated()) break;
      FoundFile(JoinPath(dir, f.name), f.time, static_cast<std::uint32_t>(f.size),
                static_cast<std::uint32_t>(f.size >> 32));
    }
  }
  m_folder.reset();
  if (Terminated() || !(m_flags & sfSubDirs)) return {};
  if (sorted) std::sort(subdirs.begin(), subdirs.end(), NameLess);
  return subdirs;
}

int TFindFileTask::FoundFile(__uxstrW path, std::uint32_t time, std::uint32_t sizeLow,
                             std::uint32_t sizeHigh) {
  int best = -1;
  std::size_t bestLength = 0;
  for (int i = 0; i < kMaxWorkers; ++i) {
    TFindStrTask* w = m_workers[i].get();
    if (!w) continue;
    const std::size_t length = w->QueueLength();
    if (best < 0 || length < bestLength) {
      best = i;
      bestLength = length;
    }
    if (length == 0) break;
  }
  if (best < 0) return -1;
  TFindJob job{std::move(path), time, static_cast<std::uint64_t>(sizeHigh) << 32 | sizeLow, m_nextFileNo++, m_folder};
  m_workers[best]->PostJob(std::move(job), [&] { return Terminated(); }, &m_spare);
  return best;
}

__uxstrW TFindFileTask::JoinPath(const __uxstrW& dir, std::u16string_view name) {
  // Built in a searched job's path when a worker gave one back: a path is
  // made for every file listed.
  __uxstrW path = std::move(m_spare);
  m_spare = __uxstrW();
  // Room for most paths: a buffer goes round many times.
  path.reserve(std::max<std::size_t>(dir.size() + name.size(), 120));
  path.assign(dir).append(name);
  return path;
}

void TDirCacheValidatorThread::Execute() {
  LowerThreadPriority();
  TWaitFindThread watchdog(this);
  watchdog.Start();
  WalkAll();
  watchdog.Terminate();
  watchdog.Wait();
  // A stopped walk has not seen every folder, so the cache is not declared complete.
  if (!Terminated() && m_cache) m_cache->SetComplete();
  SignalDone();
}

TWaitFindThread::~TWaitFindThread() {
  // The thread uses m_lock and m_cv, so it must have ended before these members are destroyed.
  Terminate();
  Wait();
}

void TWaitFindThread::Terminate() {
  {
    // Set under m_lock, or the flag could change between the waiting thread's test and its sleep,
    // and the wake-up would be lost.
    std::lock_guard<std::mutex> lock(m_lock);
    TThreadTask::Terminate();
  }
  m_cv.notify_all();
}

void TWaitFindThread::Execute() {
  std::unique_lock<std::mutex> lock(m_lock);
  // True means the search ended within five seconds, and nothing is logged. After a timeout the
  // workers are logged once and the thread ends.
  if (m_cv.wait_for(lock, std::chrono::milliseconds(5000), [&] { return Terminated(); })) return;
  // Released before m_taskLock is taken, so the two are not held together and Terminate need not
  // wait for the logging.
  lock.unlock();
  // Keeps the workers from being taken out of their slots while their paths are read.
  std::lock_guard<std::mutex> tasks(m_task->m_taskLock);
  for (int i = 0; i < TFindFileTask::kMaxWorkers; ++i) {
    TFindStrTask* w = m_task->m_workers[i].get();
    if (w && !w->Finished()) EngineLog("%d:%s", i, PathToNative(w->CurrentPath()).c_str());
  }
}
