#include "engine/Harvester.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "app/Prgprofile.h"
#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"
#include "engine/Chunkreader.h"
#include "engine/Enginelog.h"
#include "engine/Findstrtask.h"
#include "text/Nkfdll.h"

// What one harvesting thread keeps from file to file.
class TWordHarvester::TScan {
 public:
  TReadBuffer raw;
  std::u16string wide;
  std::vector<std::size_t> starts;
  std::unique_ptr<TCharCode> detector;
  TComplWordBatch words;

  // Between harvests a thread keeps nothing: it may wait for hours.
  void Release() {
    raw.Release();
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::u16string().swap(wide);
    std::vector<std::size_t>().swap(starts);
    words = TComplWordBatch();
  }
};

// A count other than 0 is taken as given. With 0, sixteen usable processors give 4 threads.
TWordHarvester::TWordHarvester(TComplDB& db, unsigned threads)
    : m_db(db), m_threadCount(threads ? threads : std::clamp(UsableProcessors(), 1u, 4u)) {}

TWordHarvester::~TWordHarvester() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ending = true;
    m_queue.clear();
    m_queued.clear();
  }
  // Makes Read give up at its next check instead of finishing a long file. m_lock is free again by
  // now, since the threads need it to leave Run before they can be joined.
  m_generation.fetch_add(1, std::memory_order_release);
  m_work.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void TWordHarvester::Offer(const __uxstrW& path, const __uxstrW& source, TComplStamp stamp, SearchFlags flags) {
  // The database is asked before m_lock is taken, so the query holds up no other thread. A file
  // with stamp 0 is never queued.
  if (stamp == 0 || !m_db.IsOpen() || m_db.StoredStamp(path) == stamp) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ending) return;
    if (!m_queued.insert(path).second) {
      // Offered again before its turn (another search of the tab): the
      // newer stamp and code rule hold.
      for (TItem& item : m_queue)
        if (item.path == path) item = TItem{path, source, stamp, flags};
      return;
    }
    m_queue.push_back(TItem{path, source, stamp, flags});
    // One thread per file waiting or at hand, up to the limit: with one thread busy and one file
    // just queued, 1 < 1 + 1 starts a second.
    if (m_threads.size() < m_threadCount && m_threads.size() < m_queue.size() + m_busy)
      m_threads.emplace_back([this] { Run(); });
  }
  m_work.notify_one();
}

bool TWordHarvester::Drain(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  // A held queue does not shrink, so waiting for it to empty could last as long as the hold.
  const auto done = [&] { return (m_queue.empty() || m_held) && m_busy == 0; };
  if (timeoutMs < 0) {
    m_idle.wait(lock, done);
    return true;
  }
  return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void TWordHarvester::Cancel() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_queue.clear();
  m_queued.clear();
  // Raised under the lock that also guards taking a file: each file is either dropped from the
  // queue above or carries the older number. The wait then outlasts a thread that is already
  // writing its words.
  m_generation.fetch_add(1, std::memory_order_release);
  m_idle.wait(lock, [&] { return m_busy == 0; });
}

void TWordHarvester::Hold(bool hold) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held = hold;
  }
  m_work.notify_all();
  // Starting a hold can fulfil Drain's condition while files are still queued, so its waiters must
  // look again.
  m_idle.notify_all();
}

std::size_t TWordHarvester::Waiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_queue.size();
}

bool TWordHarvester::Abandoned(std::uint64_t generation) const noexcept {
  return m_generation.load(std::memory_order_acquire) != generation;
}

void TWordHarvester::Run() {
  // Idle priority: the thread takes only time that the search and the rest
  // of the machine leave over. Where the policy is refused, the lowest nice
  // value of the thread does nearly as well.
  sched_param param{};
  if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) != 0)
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  TScan scan;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    if (m_queue.empty()) {
      // The buffers are freed without the lock so that Offer need not wait. A file queued in this
      // gap is not missed, as the wait below tests the queue first.
      lock.unlock();
      scan.Release();
      lock.lock();
    }
    m_work.wait(lock, [&] { return m_ending || (!m_held && !m_queue.empty()); });
    if (m_ending) break;
    TItem item = std::move(m_queue.front());
    m_queue.pop_front();
    // From here a new offer of the same path is queued again, so a change during the harvest is
    // not lost.
    m_queued.erase(item.path);
    ++m_busy;
    const std::uint64_t generation = m_generation.load(std::memory_order_acquire);
    lock.unlock();
    // The file may have been harvested meanwhile by a thread that took an
    // earlier offer of it.
    if (m_db.IsOpen() && m_db.StoredStamp(item.path) != item.stamp) {
      scan.words.Clear();
      bool done = false;
      try {
        done = Read(item, scan, generation);
      } catch (const std::exception& e) {
        EngineLog("[ERROR] harvest: %s: %s", PathToNative(item.source).c_str(), e.what());
        scan.raw.Release();
        std::u16string().swap(scan.wide);
      }
      scan.raw.Trim();
      if (done && !Abandoned(generation)) {
        m_db.HarvestBatch(scan.words, item.path);
        // The stamp comes after the words: once it is stored, Offer skips the file.
        m_db.SetStamp(item.path, item.stamp);
      }
    }
    lock.lock();
    --m_busy;
    if (m_busy == 0) m_idle.notify_all();
  }
}

bool TWordHarvester::Read(const TItem& item, TScan& scan, std::uint64_t generation) {
  const std::string native = PathToNative(item.source);
  const int fd = OpenLongPath(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  FdCloser closer{fd};
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > TReadBuffer::kChunk) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // The code as the search reads the file.
  if (!scan.detector) {
    scan.detector = std::make_unique<TCharCode>(DetectionSampleSize(PrgProfile.NumCharsDetection()));
  }
  const TCharCodeId forced = CodeFromFlags(item.flags);
  const bool autoCode = item.flags & sfAutoCode;
  scan.detector->SetCode(forced);
  TChunkReader reader(fd, scan.raw, TFindStrTask::kReadSize, TFindStrTask::kMaxLineBytes,
                      [this, generation] { return Abandoned(generation); });
  reader.SetKnownSize(static_cast<std::uint64_t>(st.st_size));
  // A detection sample longer than the first read is read on from the file.
  const std::size_t have = reader.First(TFindStrTask::kReadSize);
  if (reader.Abandoned()) return false;
  TMemStream stream(reinterpret_cast<const std::uint8_t*>(scan.raw.data()), have, reader.Eof() ? -1 : fd);
  const TCodeResolution res = ResolveCharCode(stream, forced, autoCode ? scan.detector.get() : nullptr);
  if (!res.ok) return false;
  reader.Begin(res.skip, res.wide ? 2 : 1, res.code == ccUTF16BE);
  const bool converted = !res.wide && (res.code == ccJIS || res.code == ccEUCJP);
  const TNkfInput nkfIn = res.code == ccJIS ? TNkfInput::JIS : TNkfInput::EUCJP;

  for (;;) {
    TChunk chunk;
    if (!reader.Next(chunk)) return false;
    char* data = chunk.data;
    const std::size_t cut = chunk.bytes;
    if (res.wide) {
      scan.words.AddText(ChunkUnits(data, cut / 2, res.code == ccUTF16BE), cut / 2);
    } else if (converted) {
      const std::size_t units = ConvertChunk(nkfIn, data, cut, scan.wide, &scan.starts);
      scan.words.AddText(scan.wide.data(), units);
    } else {
      // UTF-8 and the ANSI code page alike: no byte of 0x80 or above is
      // part of a word.
      scan.words.AddText(data, cut);
    }
    if (chunk.last) return true;
    reader.Advance(cut);
    if (reader.Abandoned()) return false;
  }
}
