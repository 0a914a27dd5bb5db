// What receives one file's hits in a worker: builds each hit's record (the
// path on the first, the text while the file is under the per-file limit,
// the preview offsets) and tells the search whether to go on.
#pragma once

#include <cstdint>

#include "commonLib/uxstr.h"
#include "engine/Bufsearch.h"
#include "engine/Srchdef.h"

class TFindStrTask;
struct TFindJob;

class THitSink {
 public:
  THitSink(TFindStrTask& task, const TFindJob& job, TCharCodeId fileCode) noexcept
      : m_task(task), m_job(job), m_fileCode(fileCode) {}

  // One hit; text(pool) gives its line's text, written into the pool,
  // asked only when the record carries it: past the per-file limit the
  // result list only counts hits, so a file of a million hits costs no more
  // in the queues than its limit.
  template <class Text>
  TSinkAnswer Hit(const TBufHit& h, Text&& text) {
    return Send(h, WantsText() ? text(Pool()) : TFoundText());
  }
  std::uint32_t Hits() const noexcept { return m_hits; }

 private:
  bool WantsText() const noexcept;
  TFoundTextPool& Pool() noexcept;
  TSinkAnswer Send(const TBufHit& h, TFoundText&& text);

  TFindStrTask& m_task;
  const TFindJob& m_job;
  const TCharCodeId m_fileCode;
  std::uint32_t m_hits = 0;
  bool m_saturated = false;  // a hit lay past the last line number a record holds
};
