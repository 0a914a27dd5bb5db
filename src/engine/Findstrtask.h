// One worker thread of a search: takes file jobs from its queue, reads each
// file in its own character code and reports every hit line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commonLib/uxstr.h"
#include "engine/Findstr.h"
#include "engine/Srchdef.h"
#include "engine/Threadtask.h"
#include "text/Charcode.h"

class TBregonig;
class TCharCode;
class TWordHarvester;
class TFoldPattern;
class TFoundQueTask;
class TLiteralScan;
struct TSubPattern;

// A listed folder held open while its files wait in the queues, so that
// each is opened by its name alone rather than by walking its whole path
// again. Few are held at once (Hold refuses past a limit): they cost
// descriptors.
class TJobFolder {
 public:
  // A descriptor of its own for the folder open as dirFd, whose path (as
  // the jobs' paths begin, separator included) has dirLength units. Null
  // when too many are held or the descriptor cannot be had.
  static std::shared_ptr<const TJobFolder> Hold(int dirFd, std::size_t dirLength);
  TJobFolder(int fd, std::size_t dirLength) noexcept : m_fd(fd), m_dirLength(dirLength) {}
  TJobFolder(const TJobFolder&) = delete;
  TJobFolder& operator=(const TJobFolder&) = delete;
  ~TJobFolder();
  int Fd() const noexcept { return m_fd; }
  std::size_t DirLength() const noexcept { return m_dirLength; }

 private:
  const int m_fd;
  const std::size_t m_dirLength;
};

struct TFindJob {
  // The walker leaves the size to the worker (kSizeUnknown) when it did not
  // need to look: the worker learns it from the open file anyway.
  static constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};

  __uxstrW path;  // empty: end of jobs
  std::uint32_t time = 0;
  std::uint64_t size = 0;
  std::uint32_t fileNo = 0;
  // The folder the walker listed the file in, or null: opened by its path.
  std::shared_ptr<const TJobFolder> folder = nullptr;
};

class TFindStrTask : public TThreadTask {
 public:
  static constexpr std::size_t kJobCapacity = 256;
  static constexpr std::uint64_t kLargeFile = 1048576;
  // The longest line held: the size of a mapped section of the design. A
  // line without an end within it is searched that far, and its file ends.
  static constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;
  // Bytes asked of each read of a file (the first read also holds the
  // detection sample, so it may be larger). Every page of a worker's buffer
  // stays resident: larger reads cost memory and gain no speed.
  static constexpr std::size_t kReadSize = 1u << 19;
  // Records sent at most in one batch.
  static constexpr std::size_t kBatchRecords = 64;

  TFindStrTask(std::uint32_t searchId, TFoundQueTask* queue, std::size_t capacity = kJobCapacity);
  ~TFindStrTask() override;

  // Compiles the pattern for this worker. Before Start.
  void SetPattern(const __uxstrW& pattern, SearchFlags flags, TFoundCallback callback, void* user,
                  TWordHarvester* harvester);
  // Queues a job, waiting while the queue is full. False when the worker has
  // ended or abandon() says to give up waiting. With spare, the path of a
  // job already searched comes back in it (when there is one), for the
  // poster to build its next path in: paths then go round between the two
  // threads instead of each being freed by the thread that did not make it.
  template <class Abandon>
  bool PostJob(TFindJob job, Abandon abandon, __uxstrW* spare = nullptr);
  bool PostJob(TFindJob job) {
    return PostJob(std::move(job), [] { return false; });
  }
  void PostEnd() { PostJob(TFindJob{}); }
  void Terminate() override;
  void DetachCallback();
  // Before Start: the consumer's batch callback, used without a found queue
  // (with one, the queue's). Null: records go one by one.
  void SetBatchCallback(TFoundBatchCallback callback) noexcept { m_consumerBatch = callback; }
  // Before Start. Tests make reads small so that line ends meet read
  // boundaries at every offset.
  void SetReadSize(std::size_t bytes) noexcept { m_readSize = bytes ? bytes : 1; }

  std::size_t QueueLength() const noexcept;
  std::uint32_t FilesSearched() const noexcept { return m_files.load(std::memory_order_relaxed); }
  std::uint64_t BytesSearched() const noexcept { return m_bytes.load(std::memory_order_relaxed); }
  __uxstrW CurrentPath();
  SearchFlags Flags() const noexcept { return m_flags; }
  // Raw bytes of JIS or EUC-JP text converted at a time (whole lines: a
  // longer line is converted whole). Before Start; tests make it small.
  static constexpr std::size_t kConvertPiece = std::size_t{16} << 10;
  void SetConvertPiece(std::size_t bytes) noexcept { m_convertPiece = bytes ? bytes : 1; }
  // A smaller line limit, for tests. Before Start.
  void SetMaxLineBytes(std::size_t n) noexcept { m_maxLine = n < 2 ? 2 : n; }

 protected:
  void Execute() override;

 private:
  class TFileScan;
  friend class THitSink;

  void NameSearch(const TFindJob& job);
  void SearchFile(const TFindJob& job);
  // For a whole file in memory in automatic mode, 7-bit text or a file that
  // detection can only call UTF-8 or binary: whether it cannot hold a hit
  // whatever the code, or the detection's answer (set in code) in fewer
  // passes than the detection takes; Open when neither is cheap to tell.
  enum class TSettled { Open, NoHit, Code };
  struct TSettleInfo {
    TCharCodeId code = ccBinary;
    bool plain = false;                   // the bytes are plain UTF-8
    std::size_t firstCandidate = SIZE_MAX;  // where the literal scan of code first found one
  };
  TSettled SettleCode(const char* data, std::size_t n, TSettleInfo& info) const;
  TSettled SettleFolded(const std::uint8_t* bytes, std::size_t n, TSettleInfo& info) const;
  // The settling both share, by the search's own scans: inAscii() whether
  // 7-bit text can hold a hit (asked only when asciiKnown; without it such
  // text stays open), inEither() whether text that can only be UTF-8 or
  // binary can in either code.
  template <class InAscii, class InEither>
  static TSettled SettleByScans(const std::uint8_t* bytes, std::size_t n, TSettleInfo& info, bool asciiKnown,
                                InAscii inAscii, InEither inEither);
  std::uint16_t PickJisCell() const;
  std::uint16_t JisCell();
  // A record made in place: Begin gives a fresh one (in the batch when the
  // receiver takes batches), or null when nobody listens; End sends it
  // through the report callback, or the batch once it is full. A refused
  // record is deleted. Nothing else may be reported in between.
  TFoundInfo* BeginRecord();
  void EndRecord();
  // Begin, the record given, End.
  void Report(TFoundInfo&& info);
  // Sends the batch.
  void Flush();
  TFoundBatchCallback BatchCallback() const noexcept;
  // Sends a kind-4 record about the job's file: message id and its number.
  void ReportNotice(const TFindJob& job, std::int32_t messageId, std::uint32_t code);
  TFoundCallback Callback() const noexcept { return m_callback.load(std::memory_order_acquire); }

  const std::uint32_t m_searchId;
  TFoundQueTask* const m_queue;
  const std::size_t m_capacity;

  // Job queue, guarded by m_jobLock; m_jobCv wakes both sides. A ring of
  // m_capacity slots (PostJob never fills more): a deque would allocate its
  // blocks in the poster and free them in the worker, whose frees then
  // wait on the poster's heap lock.
  std::mutex m_jobLock;
  std::condition_variable m_jobCv;
  std::vector<TFindJob> m_jobs;
  std::size_t m_jobHead = 0;   // the slot of the oldest job
  std::size_t m_jobCount = 0;  // jobs queued
  bool m_ended = false;  // the thread left its loop: posting is pointless
  // m_jobCount as last set under m_jobLock, for the walker's choice of a
  // worker without taking every worker's lock for every file.
  std::atomic<std::size_t> m_queued{0};
  // The job being searched (or the last one): written by the worker under
  // m_jobLock, read by it without the lock and by the watchdog with it.
  TFindJob m_current;
  // Paths of searched jobs, kept for PostJob's spare (guarded by m_jobLock).
  static constexpr std::size_t kSparePaths = 16;
  std::vector<__uxstrW> m_spare;

  // Set by SetPattern before Start; the callback may be cleared at any time.
  std::atomic<TFoundCallback> m_callback{nullptr};
  void* m_user = nullptr;
  TFoundBatchCallback m_consumerBatch = nullptr;
  TFoundBatch m_batch;  // records not sent yet: the file at hand's, and end markers before them
  std::unique_ptr<TFoundInfo> m_single;  // BeginRecord's record for a receiver of single records
  std::chrono::steady_clock::time_point m_batchSince;  // when its first record came
  static constexpr std::chrono::milliseconds kBatchAge{5};
  TFoundTextPool m_texts;  // the texts of the records made here
  TWordHarvester* m_harvester = nullptr;
  __uxstrW m_searchString;
  SearchFlags m_flags = 0;
  std::unique_ptr<TSubPattern> m_terms;  // pattern language: the first term and the rest
  std::unique_ptr<TBregonig> m_regexp;
  std::optional<TWordOffsets> m_words;
  std::unique_ptr<TFindStrSet> m_finders;
  // A folded search: the first term by key, and each further term's.
  std::unique_ptr<TFoldPattern> m_fold;
  std::vector<std::pair<const TSubPattern*, std::unique_ptr<TFoldPattern>>> m_foldTerms;
  // Every hit line holds the first term (no regular expression, no OR), so
  // its finders may propose candidates over whole buffers.
  bool m_firstTermRequired = false;
  // A JIS X 0208 cell every line of an EUC-JP or JIS file that matches must
  // hold (see NkfSoleCell), or 0: such files are then converted line by line
  // only around the cell instead of whole. Known once JisCell() was asked.
  std::uint16_t m_jisCell = 0;
  bool m_jisCellKnown = false;
  // A regular expression's required literals (see RequiredLiterals): lines
  // without any of them never go to the engine. Whether their ANSI bytes
  // are the only way to them in that code.
  std::vector<std::unique_ptr<TFindStrSet>> m_literals;
  bool m_literalsAnsiSound = true;
  // A regular expression that is a choice of literals: one scan finds the
  // lines that may match (see TLiteralScan); it replaces m_literals' finders.
  std::unique_ptr<TLiteralScan> m_literalScan;

  std::unique_ptr<TFileScan> m_scan;  // the worker's reusable per-file state
  std::size_t m_maxLine = kMaxLineBytes;
  std::size_t m_readSize = kReadSize;
  std::size_t m_convertPiece = kConvertPiece;

  std::atomic<std::uint32_t> m_files{0};
  std::atomic<std::uint64_t> m_bytes{0};
};

template <class Abandon>
bool TFindStrTask::PostJob(TFindJob job, Abandon abandon, __uxstrW* spare) {
  std::unique_lock<std::mutex> lock(m_jobLock);
  // A full queue is refilled only once it has drained to half: waking the
  // poster for every taken job would cost a thread switch per file.
  // Wake up now and then to ask abandon(): a stop elsewhere does not signal us.
  if (m_jobCount >= m_capacity) {
    while (m_jobCount > m_capacity / 2 && !m_ended) {
      if (abandon()) return false;
      m_jobCv.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  if (m_ended) return false;
  const bool wasEmpty = m_jobCount == 0;
  m_jobs[(m_jobHead + m_jobCount) % m_capacity] = std::move(job);
  ++m_jobCount;
  m_queued.store(m_jobCount, std::memory_order_relaxed);
  if (spare && !m_spare.empty()) {
    *spare = std::move(m_spare.back());
    m_spare.pop_back();
  }
  lock.unlock();
  if (wasEmpty) m_jobCv.notify_all();  // the worker sleeps only on an empty queue
  return true;
}
