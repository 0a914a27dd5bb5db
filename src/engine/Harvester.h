// Word harvesting beside the search. A worker that meets a file whose stamp
// changed hands it over and goes on; the harvester's threads, at idle
// priority, read the file again (as a rule from the page cache) in the code
// the search would read it, record its words in one batch and then its
// stamp. A search therefore takes the time it takes without harvesting, and
// the words arrive a moment after the hits. A file not harvested to its end
// keeps its old stamp, so the next search hands it over again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "commonLib/uxstr.h"
#include "completion/Compleasydb.h"
#include "engine/Srchdef.h"

class TWordHarvester {
 public:
  // threads: how many files are harvested at once (0: from the processors
  // this process may use, at most four). They start at the first file.
  explicit TWordHarvester(TComplDB& db, unsigned threads = 0);
  ~TWordHarvester();  // abandons what waits and the files at hand
  TWordHarvester(const TWordHarvester&) = delete;
  TWordHarvester& operator=(const TWordHarvester&) = delete;

  TComplDB& Database() const noexcept { return m_db; }

  // Worker threads: queues the file when the database is open and its stamp
  // is not the one recorded. path: the name recorded; source: the file to
  // read (a copy-cache copy, or path itself); flags: the search's, for the
  // character code (forced or automatic).
  void Offer(const __uxstrW& path, const __uxstrW& source, TComplStamp stamp, SearchFlags flags);
  // Waits until every file offered is recorded or given up (while held:
  // the files at hand), at most timeoutMs (negative: no limit); true when
  // they are.
  bool Drain(int timeoutMs = -1);
  // Drops the files waiting and abandons those at hand; their stamps stay
  // as they were. Before the database is cleared.
  void Cancel();
  // A held harvester queues files without taking any (while its tab's
  // search runs); the files at hand go on.
  void Hold(bool hold);
  std::size_t Waiting();

 private:
  struct TItem {
    __uxstrW path, source;
    TComplStamp stamp = 0;
    SearchFlags flags = 0;
  };
  class TScan;
  void Run();
  // True when the file was read to its end (its words are then in batch).
  bool Read(const TItem& item, TScan& scan, std::uint64_t generation);
  bool Abandoned(std::uint64_t generation) const noexcept;

  TComplDB& m_db;
  const unsigned m_threadCount;
  std::mutex m_lock;  // everything below
  std::condition_variable m_work;  // a file waits, the hold ended, or the end came
  std::condition_variable m_idle;  // no file at hand (Drain and Cancel wait for it)
  std::deque<TItem> m_queue;
  std::unordered_set<std::u16string> m_queued;  // paths in m_queue
  std::size_t m_busy = 0;                 // files being harvested
  std::vector<std::thread> m_threads;
  bool m_ending = false;
  bool m_held = false;
  // Raised by Cancel: a file taken before it is abandoned between chunks.
  std::atomic<std::uint64_t> m_generation{0};
};
