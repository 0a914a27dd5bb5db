#include "squ/Squviewfrm.h"

#include <QElapsedTimer>
#include <QListView>
#include <QVBoxLayout>

#include "squ/Squdef.h"
#include "squ/Squresultmodel.h"

TSquViewFrame::TSquViewFrame(TSquUIMain* ui, TSquIF* tab, const QString& key, QWidget* parent)
    : QWidget(parent), m_ui(ui), m_tab(tab) {
  setObjectName(key);
  setAccessibleName(key);
  m_process = std::make_unique<TSearchProcI>(this);
  m_model = new TSquResultModel(&m_rows, m_process.get(), this);
  lvResult = new QListView(this);
  lvResult->setObjectName(QStringLiteral("lvResult"));
  lvResult->setAccessibleName(QStringLiteral("lvResult"));
  lvResult->setUniformItemSizes(true);
  lvResult->setSelectionMode(QAbstractItemView::SingleSelection);
  lvResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvResult->setModel(m_model);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lvResult);
}

TSquViewFrame::~TSquViewFrame() {
  // The process joins its threads before the rows it feeds go away.
  m_process.reset();
}

bool TSquViewFrame::StartSearch(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& dir,
                                const __uxstrW& mask, const __uxstrW& dirMask, SearchFlags flags) {
  m_rows.SetFilesOnly((flags & (sfFilesOnly | sfNameSearch)) != 0 || m_rows.FilesOnly());
  if (!m_process->Start(pattern, andText, dir, mask, dirMask, flags)) {
    ReportStatus();
    return false;
  }
  m_searchDir = dir;
  return true;
}

void TSquViewFrame::StopSearch() { m_process->Stop(); }

bool TSquViewFrame::Pump() {
  const bool idle = m_process->Update();
  if (IsSearching()) ReportStatus();
  return idle;
}

void TSquViewFrame::SetSortType(std::uint16_t sort) {
  if (sort == m_rows.SortType()) return;
  m_rows.SetSortType(sort);
  Refresh(true);
}

void TSquViewFrame::SetFilesOnly(bool on) {
  if (on == m_rows.FilesOnly()) return;
  m_process->SetFilesOnlyView(on);
  m_rows.SetFilesOnly(on);
  Refresh(true);
}

int TSquViewFrame::SelectedRow() const {
  const QModelIndex cur = lvResult->currentIndex();
  return cur.isValid() ? cur.row() : -1;
}

void TSquViewFrame::SelectRow(int row) {
  if (row < 0 || row >= m_model->rowCount()) {
    lvResult->setCurrentIndex(QModelIndex());
    return;
  }
  lvResult->setCurrentIndex(m_model->index(row));
}

bool TSquViewFrame::HitInfo(int row, __uxstrW& path, int& line, int& column, __uxstrW& text) const {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.Count()) return false;
  const TViewRow& r = m_rows.Row(static_cast<std::size_t>(row));
  const TFileItem* item = m_process->Item(r.file);
  if (!item) return false;
  path = item->name;
  line = 0;
  column = 0;
  text.clear();
  if (!r.IsHeader() && r.hit < static_cast<int>(item->hits.Count())) {
    const TFileLocItem* hit = item->hits[static_cast<std::size_t>(r.hit)];
    line = hit->line;
    column = hit->column;
    text = hit->text;
  }
  return true;
}

void TSquViewFrame::ReportStatus() {
  const int hitFiles = static_cast<int>(m_rows.FileCount());
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  m_process->Progress(files, bytes);
  int hitLines = static_cast<int>(m_process->HitCount());
  if (m_process->DroppedCount() > 0) hitLines = -(hitLines + static_cast<int>(m_process->DroppedCount()));
  const bool running = IsSearching();
  const int lapse = running ? static_cast<int>(m_process->ElapsedMs()) : m_elapsed;
  const int speed = running ? 0 : static_cast<int>(m_process->Throughput());
  m_ui->ShowStatus(m_tab, running ? tr("Searching...") : QString(), lapse, hitLines, hitFiles,
                   static_cast<int>(files), speed);
}

// ---- TSearchViewI -----------------------------------------------------------------

void TSquViewFrame::Refresh(bool) {
  m_rows.Rebuild(m_process.get());
  m_model->Reset();
}

void TSquViewFrame::BeginPass() { m_rows.BeginPass(); }

void TSquViewFrame::EndPass() {
  if (m_resortPending) {
    m_resortPending = false;
    m_rows.Rebuild(m_process.get());
    m_model->Reset();
    return;
  }
  std::size_t firstNew = 0;
  const TSearchView::TChange change = m_rows.EndPass(firstNew);
  m_model->Publish(change, firstNew);
}

void TSquViewFrame::SaveSelection() {
  m_savedFile = m_savedHit = -1;
  const int row = SelectedRow();
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.Count()) return;
  m_savedFile = m_rows.Row(static_cast<std::size_t>(row)).file;
  m_savedHit = m_rows.Row(static_cast<std::size_t>(row)).hit;
}

void TSquViewFrame::RestoreSelection() {
  if (m_savedFile < 0) return;
  const int current = SelectedRow();
  if (current >= 0 && static_cast<std::size_t>(current) < m_rows.Count() &&
      m_rows.Row(static_cast<std::size_t>(current)) == TViewRow{m_savedFile, m_savedHit})
    return;
  for (std::size_t i = 0; i < m_rows.Count(); ++i) {
    if (m_rows.Row(i) == TViewRow{m_savedFile, m_savedHit}) {
      SelectRow(static_cast<int>(i));
      return;
    }
  }
}

void TSquViewFrame::AddFile(int fileIndex) { m_rows.AddFile(fileIndex, m_process.get()); }

void TSquViewFrame::AddHit(int fileIndex, int hitIndex) { m_rows.AddHit(fileIndex, hitIndex); }

void TSquViewFrame::SetElapsed(int ms) { m_elapsed = ms; }

void TSquViewFrame::SetState(int state) { m_state = state; }

void TSquViewFrame::Notify() {
  // Any thread; one queued call at a time is enough.
  if (m_notifyQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_notifyQueued = false;
        emit pumpRequested();
      },
      Qt::QueuedConnection);
}

void TSquViewFrame::Finished(bool stopped) {
  ReportStatus();
  m_ui->SearchFinished(stopped, m_tab);
}

void TSquViewFrame::Clear() {
  m_rows.Clear();
  m_model->Reset();
}

bool TSquViewFrame::GetRow(int row, __uxstrW& path, int& line, int& column, __uxstrW& text) {
  return HitInfo(row, path, line, column, text);
}

void TSquViewFrame::Resort() { m_resortPending = true; }

void TSquViewFrame::SetMessage(const __uxstrW& text) {
  // Workers report here on their own threads.
  const QString message = ToQ(text);
  QMetaObject::invokeMethod(this, [this, message] { m_ui->ShowWarning(m_tab, message); }, Qt::QueuedConnection);
}
