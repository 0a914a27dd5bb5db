#include "engine/Hitsink.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "commonLib/prgcommon.h"
#include "engine/Enginelog.h"
#include "engine/Findstrtask.h"

bool THitSink::WantsText() const noexcept {
  return !(m_task.m_flags & sfFilesOnly) && m_hits < static_cast<std::uint32_t>(kMaxHitsPerFile);
}

TFoundTextPool& THitSink::Pool() noexcept { return m_task.m_texts; }

TSinkAnswer THitSink::Send(const TBufHit& h, TFoundText&& text) {
  const SearchFlags flags = m_task.m_flags;
  // The record's line is 32-bit. Hits past that (billions of NUL or CR line
  // ends, as in a sparse file) keep coming, on the last number it holds, and
  // the file is named once with what that number means; their text and
  // preview offsets stay exact.
  if (!(flags & sfFilesOnly) && h.lineIndex > static_cast<std::uint64_t>(INT32_MAX) && !m_saturated) {
    m_saturated = true;
    EngineLog("Too many lines: %s", PathToNative(m_job.path).c_str());
    m_task.ReportNotice(m_job, kMsgLinePastLimit, 0);
  }
  // Made where it is sent from: a hit-dense file makes many.
  if (TFoundInfo* record = m_task.BeginRecord()) {
    TFoundInfo& info = *record;
    if (m_hits == 0) info.name = m_job.path;
    info.column = h.column;
    info.searchId = m_task.m_searchId;
    info.fileNo = m_job.fileNo;
    info.code = static_cast<std::uint32_t>(m_fileCode);
    info.flags = flags;
    if (flags & sfFilesOnly) {
      info.line = -1;
    } else {
      info.line = static_cast<std::int32_t>(std::min<std::uint64_t>(h.lineIndex, INT32_MAX));
      info.text = std::move(text);
      info.beforeCount = h.beforeCount;
      info.beforeOffset = h.beforeOffset;
      info.afterOffset = h.afterOffset;
    }
    m_task.EndRecord();
  }
  ++m_hits;
  if (!m_task.Callback()) return TSinkAnswer::Stop;
  return (flags & sfFilesOnly) ? TSinkAnswer::Stop : TSinkAnswer::Continue;
}
