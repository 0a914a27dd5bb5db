/*
 * Ties a search process, its row index, the list model and the list widget into one result view.
 * Pump drives the process for a short slice; found files and hits are added to m_rows between
 * BeginPass and EndPass, and EndPass hands the outcome to the model, which tells the list.
 * Re-sorting and filtering rebuild m_rows from the process's records instead, so a selection is
 * remembered by file and hit, not by row number. Key presses on the list pass through eventFilter
 * first, which serves opening, copying and the shortcut labels. Notify and SetMessage may be
 * called on worker threads and queue their work to this object's thread.
 */
#include "squ/Squviewfrm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "app/Viewlook.h"
#include "app/Viewtext.h"
#include "commonLib/debuglog.h"
#include "history/Jumphist.h"
#include "squ/Lineeditdlg.h"
#include "squ/Squdef.h"
#include "squ/Squresultdelegate.h"
#include "squ/Squresultlist.h"
#include "squ/Squresultmodel.h"

TSquViewFrame::TSquViewFrame(TSquUIMain* ui, TSquIF* tab, const QString& key, QWidget* parent)
    : QWidget(parent), m_ui(ui), m_tab(tab) {
  setObjectName(key);
  setAccessibleName(key);
  m_process = std::make_unique<TSearchProcI>(this);
  // A window reads preview lines for the rows it draws, not for every hit.
  m_process->SetPreviewsOnDemand(true);
  SeedLastPreviewCount(PrgProfile.ReadInt(u"Common", u"DefPreviewLines", LastPreviewCount()));
  m_model = new TSquResultModel(&m_rows, m_process.get(), this);
  m_list = new TSquResultList(this);
  lvResult = m_list;
  lvResult->setObjectName(QStringLiteral("lvResult"));
  lvResult->setAccessibleName(QStringLiteral("lvResult"));
  m_delegate = new TSquResultDelegate(this);
  TSquDrawContext& ctx = m_delegate->Context();
  // The delegate draws straight from the same row index and process as the model, through plain
  // pointers, so both must stay alive as long as it can paint.
  ctx.rows = &m_rows;
  ctx.process = m_process.get();
  ctx.labelOf = [this](int row) { return LabelOf(row); };
  ctx.isJumped = [](const __uxstrW& path, int line) { return JumpHistory().IsJumped(path, line); };
  m_list->setModel(m_model);
  // The range is checked here because m_rows and the model can differ for a moment: Refresh
  // rebuilds the rows before the model is reset.
  m_list->SetHeaderTest([this](int row) {
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.Count() && m_rows.Row(static_cast<std::size_t>(row)).IsHeader();
  });
  m_list->SetResultDelegate(m_delegate);
  m_globalView = PrgProfile.ReadInt(u"Common", u"GlobalView", 0);
  ApplyLook();
  // Passes the flags on to the delegate, the model and the list, so all three must exist by now.
  SetGlobalView(m_globalView);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lvResult);
  BuildMenu();
  lvResult->installEventFilter(this);
  lvResult->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll area Qt gives this position in viewport coordinates, hence the mapping through
  // the viewport and not through the list itself.
  connect(lvResult, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmResult->popup(lvResult->viewport()->mapToGlobal(at)); });
  connect(lvResult, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) OpenInEditor(index.row());
  });
  // setModel installs a new selection model, so this connection has to come after it.
  connect(lvResult->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionMoved(); });
}

TSquViewFrame::~TSquViewFrame() {
  // The process joins its threads before the rows it feeds go away.
  m_process.reset();
}

bool TSquViewFrame::StartSearch(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& dir,
                                const __uxstrW& mask, const __uxstrW& dirMask, SearchFlags flags) {
  // Set before the start, so that the first rows already follow the mode. The flags can turn
  // files-only on but not off: a view that is in this mode stays in it.
  m_rows.SetFilesOnly((flags & (sfFilesOnly | sfNameSearch)) != 0 || m_rows.FilesOnly());
  if (!m_process->Start(pattern, andText, dir, mask, dirMask, flags)) {
    ReportStatus();
    return false;
  }
  // Kept only once the search has started; after a failed start, relative paths still refer to the
  // directory of the search before.
  m_searchDir = dir;
  m_delegate->Context().searchDir = dir;
  m_startClock.start();
  m_firstRowsLogged = false;
  return true;
}

void TSquViewFrame::StopSearch() { m_process->Stop(); }

bool TSquViewFrame::Pump() {
  // Several pumps in one turn, for a few milliseconds: a growing list is
  // painted once per turn, not once per 256 rows.
  QElapsedTimer slice;
  slice.start();
  // One Update runs in any case, more follow while less than 12 ms have passed. The clock is read
  // between calls, so a single long Update can overrun the slice. The result is that of the last
  // call: false means work was left.
  bool idle = m_process->Update();
  while (!idle && slice.elapsed() < 12) idle = m_process->Update();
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
  // Both the process and the row index must know the mode before Refresh rebuilds the one from the
  // other.
  m_process->SetFilesOnlyView(on);
  m_rows.SetFilesOnly(on);
  Refresh(true);
}

int TSquViewFrame::SelectedRow() const {
  const QModelIndex cur = lvResult->currentIndex();
  return cur.isValid() ? cur.row() : -1;
}

void TSquViewFrame::SelectRow(int row) {
  // The limit is the model's row count, not that of m_rows, because an index can only be made for
  // rows already announced to the view. A row out of range clears the current one.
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
    text = hit->Text();
  }
  return true;
}

void TSquViewFrame::ReportStatus() {
  const int hitFiles = static_cast<int>(m_rows.FileCount());
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  m_process->Progress(files, bytes);
  int hitLines = static_cast<int>(m_process->HitCount());
  // A negative count tells the window that hits were dropped, its size being kept and dropped
  // together: 1000 kept and 50 dropped are reported as -1050.
  if (m_process->DroppedCount() > 0) hitLines = -(hitLines + static_cast<int>(m_process->DroppedCount()));
  const bool running = IsSearching();
  // While running, the time is read live and the speed is sent as 0; afterwards the time is the
  // one stored by SetElapsed and the speed is the process's throughput.
  const int lapse = running ? static_cast<int>(m_process->ElapsedMs()) : m_elapsed;
  const int speed = running ? 0 : static_cast<int>(m_process->Throughput());
  m_ui->ShowStatus(m_tab, running ? tr("Searching...") : QString(), lapse, hitLines, hitFiles,
                   static_cast<int>(files), speed);
}

// ---- TSearchViewI -----------------------------------------------------------------

void TSquViewFrame::Refresh(bool relayout) {
  // The rows are re-made: the selected hit stays selected.
  SaveSelection();
  // The order matters: Reset takes its count from the rebuilt m_rows, and RestoreSelection needs
  // the model's new count, since SelectRow checks against it.
  m_rows.Rebuild(m_process.get());
  m_model->Reset();
  RestoreSelection();
  if (relayout) m_list->Relayout();
  else lvResult->viewport()->update();
}

void TSquViewFrame::BeginPass() { m_rows.BeginPass(); }

void TSquViewFrame::EndPass() {
  // A sort order asked for by Resort concerns the whole list, so the rows are rebuilt and the
  // model reset; the incremental notice below would not fit them.
  if (m_resortPending) {
    m_resortPending = false;
    m_rows.Rebuild(m_process.get());
    m_model->Reset();
    return;
  }
  std::size_t firstNew = 0;
  // The result says whether rows were appended or re-made, and firstNew where the appended ones
  // begin; Publish picks an insert notice or a reset from the two.
  const TSearchView::TChange change = m_rows.EndPass(firstNew);
  m_model->Publish(change, firstNew);
  if (!m_firstRowsLogged && m_model->rowCount() > 0) {
    m_firstRowsLogged = true;
    DebugPrint("view: first rows %d ms after the search started", static_cast<int>(m_startClock.elapsed()));
  }
}

// Row numbers do not survive a rebuild, so the selection is kept as file and hit index. A selected
// header row is saved with hit -1; a saved file of -1 means that nothing was selected.
void TSquViewFrame::SaveSelection() {
  m_savedFile = m_savedHit = -1;
  const int row = SelectedRow();
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.Count()) return;
  m_savedFile = m_rows.Row(static_cast<std::size_t>(row)).file;
  m_savedHit = m_rows.Row(static_cast<std::size_t>(row)).hit;
}

// Leaves things alone if the current row is already the saved one. Otherwise the rows are searched
// from the top, which takes time in proportion to their number; if the hit is no longer listed,
// the selection is not touched.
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
        // Cleared before the signal goes out, so a Notify that arrives while the pump runs queues
        // another call. Cleared afterwards, that wake-up would be lost.
        m_notifyQueued = false;
        emit pumpRequested();
      },
      Qt::QueuedConnection);
}

void TSquViewFrame::Finished(bool stopped) {
  ReportStatus();
  m_ui->SearchFinished(stopped, m_tab);
}

// First half of a clear: labels point at rows, so they go first, then the model reports no rows
// while the records are dropped. Clear must follow, or the model stays in its reset and ignores
// Publish.
void TSquViewFrame::BeginClear() {
  HideLabels();
  m_model->BeginReset();
}

void TSquViewFrame::Clear() {
  m_rows.Clear();
  // Has to come after m_rows.Clear, because EndReset reads the row count that the list will show.
  m_model->EndReset();
}

bool TSquViewFrame::GetRow(int row, __uxstrW& path, int& line, int& column, __uxstrW& text) {
  return HitInfo(row, path, line, column, text);
}

// Only leaves a mark; the rebuild happens in the next EndPass, when the rows of the pass are in.
void TSquViewFrame::Resort() { m_resortPending = true; }

void TSquViewFrame::SetMessage(const __uxstrW& text) {
  // Workers report here on their own threads.
  const QString message = ToQ(text);
  // The queued call holds its own copy of the message, so it does not depend on the worker's
  // string, and the warning is shown on this object's thread.
  QMetaObject::invokeMethod(this, [this, message] { m_ui->ShowWarning(m_tab, message); }, Qt::QueuedConnection);
}

// ---- display settings ------------------------------------------------------------

void TSquViewFrame::ApplyLook() {
  m_delegate->SetLook(ReadViewLook(PrgProfile), palette());
  m_list->Relayout();
}

void TSquViewFrame::SetGlobalView(int value) {
  m_globalView = value;
  TSquDrawContext& ctx = m_delegate->Context();
  ctx.hideLineNumbers = value & kHideLineNumbers;
  ctx.details = value & kShowDetails;
  // The model builds the "line,col" prefix into its own row text, so it needs the flag as well as
  // the drawing context, or the two would disagree.
  m_model->SetHideLineNumbers(ctx.hideLineNumbers);
  // With details shown a header row can be selected like any row.
  m_list->SetSkipHeaders(!ctx.details);
  lvResult->viewport()->update();
}

void TSquViewFrame::SetCentering(bool on) {
  // The setting is static and so shared by the delegates of all views, but only this view's list
  // is repainted here.
  TSquResultDelegate::SetCentering(on);
  lvResult->viewport()->update();
}

// ---- selection and moves -----------------------------------------------------------

void TSquViewFrame::SelectionMoved() {
  const int row = SelectedRow();
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.Count()) {
    m_ui->ShowFileInfo(m_tab, QString());
    return;
  }
  const int file = m_rows.Row(static_cast<std::size_t>(row)).file;
  if (const TFileFacts* facts = m_process->FileFacts(file)) {
    m_ui->ShowFileInfo(m_tab, ToQ(FileInfoText(*facts)));
  } else {
    // Without facts the info is cleared, so that the window does not go on showing those of the
    // file selected before.
    DebugPrint("GetFileInfo:%d", errno);
    m_ui->ShowFileInfo(m_tab, QString());
  }
}

namespace {

// Holds a reference to the rows and checks no range: the test must not outlive them, and must be
// asked only about rows below the count passed along with it.
std::function<bool(int)> HeaderTest(const TSearchView& rows) {
  return [&rows](int r) { return rows.Row(static_cast<std::size_t>(r)).IsHeader(); };
}

}  // namespace

void TSquViewFrame::NextFile() {
  const int row = NextFileRow(SelectedRow(), static_cast<int>(m_rows.Count()), HeaderTest(m_rows));
  if (row >= 0) SelectRow(row);
  lvResult->setFocus();
}

void TSquViewFrame::PrevFile() {
  const int selected = SelectedRow();
  if (selected < 0) {
    // With nothing selected the move starts from the list's edge as UpFromInputRow picks it, and
    // unlike the normal path it does not take the keyboard focus.
    UpFromInput();
    return;
  }
  const int row = PrevFileRow(selected, static_cast<int>(m_rows.Count()), HeaderTest(m_rows));
  if (row >= 0) SelectRow(row);
  lvResult->setFocus();
}

void TSquViewFrame::UpFromInput() {
  const int selected = SelectedRow();
  const int row = UpFromInputRow(selected, static_cast<int>(m_rows.Count()));
  if (row < 0 || row == selected) return;
  SelectRow(row);
  lvResult->scrollTo(lvResult->currentIndex());
}

// ---- copy ------------------------------------------------------------------------------

bool TSquViewFrame::CopyText(const QString& text) {
  // An empty text leaves the clipboard as it was, and the false goes back through the copy
  // commands to their caller.
  if (text.isEmpty()) return false;
  QApplication::clipboard()->setText(text);
  return true;
}

QString TSquViewFrame::ResultText() const {
  // The text builder fetches rows one at a time through the callback, so the copy follows the
  // order on screen. The last argument is true when line numbers are shown, which makes the copy
  // match the display.
  const __uxstrW text = CopyResultText(
      *m_process, m_rows.Count(),
      [this](std::size_t i) {
        const TViewRow& r = m_rows.Row(i);
        return TRowRef{r.file, r.hit};
      },
      !(m_globalView & kHideLineNumbers));
  return ToQ(text);
}

QString TSquViewFrame::AllItemsText() const {
  const __uxstrW text = CopyAllItemsText(
      *m_process, m_rows.Count(),
      [this](std::size_t i) {
        const TViewRow& r = m_rows.Row(i);
        return TRowRef{r.file, r.hit};
      },
      !(m_globalView & kHideLineNumbers));
  return ToQ(text);
}

bool TSquViewFrame::CopyResult() { return m_rows.Count() > 0 && CopyText(ResultText()); }

bool TSquViewFrame::CopyAllItems() { return CopyText(AllItemsText()); }

bool TSquViewFrame::CopyLine() {
  const int row = SelectedRow();
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.Count()) return false;
  const TViewRow& r = m_rows.Row(static_cast<std::size_t>(row));
  return CopyText(ToQ(RowCopyText(*m_process, {r.file, r.hit}, false)));
}

bool TSquViewFrame::CopyAbsolutePath() {
  __uxstrW path, text;
  int line = 0, column = 0;
  // The path is read only if HitInfo has succeeded, as && stops at the first false.
  return HitInfo(SelectedRow(), path, line, column, text) && CopyText(ToQ(path));
}

bool TSquViewFrame::CopyRelativePath() {
  __uxstrW path, text;
  int line = 0, column = 0;
  return HitInfo(SelectedRow(), path, line, column, text) && CopyText(ToQ(RelativePath(path, m_searchDir)));
}

bool TSquViewFrame::CopyFilename() {
  __uxstrW path, text;
  int line = 0, column = 0;
  return HitInfo(SelectedRow(), path, line, column, text) && CopyText(ToQ(__uxstrW(FileNameOf(path))));
}

// ---- opening -----------------------------------------------------------------------------

THitRef TSquViewFrame::HitOf(int row, bool& ok) const {
  THitRef hit;
  __uxstrW text;
  ok = HitInfo(row < 0 ? SelectedRow() : row, hit.path, hit.line, hit.column, text);
  return hit;
}

// Called after an open whether it worked or not; only a missing template brings up the message and
// then the editor settings.
void TSquViewFrame::OpenFailed(TOpenTarget target, TOpenResult result) {
  if (result != TOpenResult::NoTemplate) return;  // a process that did not start reports nothing
  QMessageBox::information(this, QStringLiteral("Sifter"),
                           ToQ(MessageText(target == TOpenTarget::Editor ? kMsgNoEditor : kMsgNoTool)));
  m_ui->ShowEditorSettings();
}

TOpenResult TSquViewFrame::OpenInEditor(int row) {
  HideLabels();
  bool ok = false;
  const THitRef hit = HitOf(row, ok);
  if (!ok) return TOpenResult::NotStarted;
  // The jump history is handed over so the opened line can be marked, which isJumped looks up on
  // the next paint. OpenInTool passes nullptr and therefore needs no repaint.
  const TOpenResult r = OpenHit(TOpenTarget::Editor, ReadOpenTemplate(PrgProfile, TOpenTarget::Editor), hit,
                                FromQ(m_ui->GetPattern()), &JumpHistory());
  lvResult->viewport()->update();  // the line now carries "<<"
  OpenFailed(TOpenTarget::Editor, r);
  return r;
}

TOpenResult TSquViewFrame::OpenInTool(int row) {
  HideLabels();
  bool ok = false;
  const THitRef hit = HitOf(row, ok);
  if (!ok) return TOpenResult::NotStarted;
  const TOpenResult r =
      OpenHit(TOpenTarget::Tool, ReadOpenTemplate(PrgProfile, TOpenTarget::Tool), hit, FromQ(m_ui->GetPattern()), nullptr);
  OpenFailed(TOpenTarget::Tool, r);
  return r;
}

bool TSquViewFrame::OpenByDefault(int row) {
  HideLabels();
  bool ok = false;
  const THitRef hit = HitOf(row, ok);
  if (!ok) return false;
  // fromLocalFile turns the path into a proper URL, so characters such as "#" or "%" in a file
  // name are not read as URL syntax.
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(hit.path)))) return true;
  QMessageBox::warning(this, QStringLiteral("Sifter"),
                       ToQ(MessageText(kMsgOpenFailed)) + QStringLiteral("\n") + ToQ(hit.path));
  return false;
}

void TSquViewFrame::OpenLine() {
  __uxstrW path, text;
  int line = 0, column = 0;
  const int row = SelectedRow();
  // The empty text rules out header rows and missing hits as well as blank lines.
  if (row < 0 || !HitInfo(row, path, line, column, text) || text.empty()) return;
  const TOpenLineText trimmed = TrimForOpenLine(text, column);
  if (trimmed.text.empty()) return;  // no word character: nothing to search
  // The dialog runs its own event loop, so rows may be added or re-made while it is open; the line
  // is a copy taken before, and the row is not used again afterwards.
  TLineEditDialog dialog(this);
  dialog.SetLine(ToQ(trimmed.text), trimmed.caret);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString word = dialog.Word();
  if (!word.isEmpty()) m_ui->SearchWord(word, false);
}

// ---- shortcut labels ----------------------------------------------------------------------

std::vector<int> TSquViewFrame::VisibleRows() const {
  std::vector<int> rows;
  const QRect area = lvResult->viewport()->rect();
  // The scroll bar value is the content position of the viewport's top edge, so the walk begins at
  // the first row in sight and costs no more than a screenful, however long the list is.
  for (int row = m_list->RowAtY(m_list->verticalScrollBar()->value()); row >= 0 && row < static_cast<int>(m_rows.Count());
       ++row) {
    const QRect r = lvResult->visualRect(m_model->index(row));
    // A row counts as visible if its top lies within the viewport, even when the rest is cut off.
    // In a viewport 100 pixels high the bottom is 99: a row starting at 99 is kept, one starting
    // at 100 ends the walk.
    if (r.top() > area.bottom()) break;
    rows.push_back(row);
  }
  return rows;
}

void TSquViewFrame::ShowLabels(bool tool) {
  if (m_rows.Count() == 0) return;
  // The keys are read again on each showing, so a changed setting takes effect the next time.
  m_labels.LoadKeys(PrgProfile);
  m_labels.AssignLabels(VisibleRows());
  // 0 means hidden, 1 that a label opens the editor, 2 that it opens the tool.
  m_labelsShown = tool ? 2 : 1;
  // Label keys reach eventFilter only while the list has the focus.
  lvResult->setFocus();
  lvResult->viewport()->update();
}

void TSquViewFrame::HideLabels() {
  if (!m_labelsShown) return;
  m_labelsShown = 0;
  m_labels.ClearLabels();
  lvResult->viewport()->update();
}

std::int32_t TSquViewFrame::LabelOf(int row) const { return m_labelsShown ? m_labels.LabelOf(row) : 0; }

bool TSquViewFrame::LabelKey(QChar key) {
  if (!m_labelsShown) return false;
  const bool tool = m_labelsShown == 2;
  const int target = m_labels.TargetOfKey(key.unicode());
  // No row yet, but a pending prefix means the key began a longer label: it counts as used and the
  // next key decides. False tells eventFilter that the key fits no label.
  if (target < 0) return m_labels.PendingPrefix() != 0;
  SelectRow(target);
  if (tool) OpenInTool(target);
  else OpenInEditor(target);
  return true;
}

bool TSquViewFrame::OpenFirstLabel() {
  if (!m_labelsShown) return false;
  for (int row : VisibleRows()) {
    if (m_labels.LabelOf(row) == 0) continue;
    const bool tool = m_labelsShown == 2;
    SelectRow(row);
    if (tool) OpenInTool(row);
    else OpenInEditor(row);
    // Must leave at once: opening has hidden the labels, so no later row would have one.
    return true;
  }
  return false;
}

// ---- pop-up menu and keys -----------------------------------------------------------

void TSquViewFrame::BuildMenu() {
  pmResult = new QMenu(this);
  pmResult->setObjectName(QStringLiteral("pmResult"));
  pmResult->setAccessibleName(QStringLiteral("pmResult"));
  auto add = [this](const char* name, const QString& text, const QKeySequence& key, auto fn) {
    QAction* a = pmResult->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    // The keys are the list's (and the window's): shown here, served there.
    a->setShortcut(key);
    // Limits the shortcut to the menu widget, so it does not compete with the same key handled in
    // eventFilter or by the window.
    a->setShortcutContext(Qt::WidgetShortcut);
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  QAction* open = add("cmOpenEditor", tr("&Open File"), QKeySequence(Qt::Key_Return), [this] { OpenInEditor(); });
  pmResult->setDefaultAction(open);
  add("miOpenFileByShortcut", tr("Open &File by Shortcut"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    // Labels of either kind are taken down first; switching from editor to tool labels thus takes
    // a second call.
    if (LabelsShown()) HideLabels();
    else ShowLabels(false);
  });
  add("miOpenbyTool", tr("Open by &Tool"), QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { OpenInTool(); });
  add("miOpenToolByShortcut", tr("Open Tool by &Shortcut"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] {
    if (LabelsShown()) HideLabels();
    else ShowLabels(true);
  });
  add("miOpenbyDefault", tr("Open by Default"), QKeySequence(Qt::ALT | Qt::Key_Return), [this] { OpenByDefault(); });
  add("miOpenLine", tr("Open Line"), QKeySequence(Qt::SHIFT | Qt::Key_Return), [this] { OpenLine(); });
  pmResult->addSeparator();
  add("miCopyResult", tr("Copy &Result"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] { CopyResult(); });
  add("miCopyLine", tr("Copy L&ine"), QKeySequence(), [this] { CopyLine(); });
  add("miAbsoluteCopyPath", tr("Copy &Absolute Path"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
      [this] { CopyAbsolutePath(); });
  add("miCopyRelativePath", tr("Copy R&elative Path"), QKeySequence(), [this] { CopyRelativePath(); });
  add("miCopyFilename", tr("Copy Filename"), QKeySequence(), [this] { CopyFilename(); });
  add("miCopyAllItems", tr("Copy All Items"), QKeySequence(), [this] { CopyAllItems(); });
  pmResult->addSeparator();
  add("miPreviousFile", tr("&Previous File"), QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { PrevFile(); });
  add("miNextFile", tr("&Next File"), QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { NextFile(); });
  for (QAction* a : pmResult->actions())
    if (!a->isSeparator()) a->setData(a->objectName());
  // States are worked out afresh at each opening. The two whole-list copies need rows, Copy Line
  // and Open Line a hit row, and the two label commands are left as they are; the other commands
  // need a selected row. On a header row, Open File is enabled and Copy Line is not.
  connect(pmResult, &QMenu::aboutToShow, this, [this] {
    const int row = SelectedRow();
    const bool hitRow = row >= 0 && static_cast<std::size_t>(row) < m_rows.Count() &&
                        !m_rows.Row(static_cast<std::size_t>(row)).IsHeader();
    for (QAction* a : pmResult->actions()) {
      const QString name = a->objectName();
      if (name == QLatin1String("miCopyResult") || name == QLatin1String("miCopyAllItems"))
        a->setEnabled(m_rows.Count() > 0);
      else if (name == QLatin1String("miCopyLine") || name == QLatin1String("miOpenLine")) a->setEnabled(hitRow);
      else if (!a->isSeparator() && name != QLatin1String("miOpenFileByShortcut") &&
               name != QLatin1String("miOpenToolByShortcut"))
        a->setEnabled(row >= 0);
    }
  });
}

bool TSquViewFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched != lvResult || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
    return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Drops modifiers such as the keypad one, so that Enter on the number pad still compares equal
  // to no modifier.
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  const int k = key->key();
  const bool enter = k == Qt::Key_Return || k == Qt::Key_Enter;
  const bool ctrlC = k == Qt::Key_C && mods == Qt::ControlModifier;
  // Taken only while labels are shown; otherwise the key goes on to the list as usual.
  const bool ctrlA = k == Qt::Key_A && mods == Qt::ControlModifier && m_labelsShown;
  const bool escape = k == Qt::Key_Escape && m_labelsShown;
  const QString typed = key->text();
  const bool labelKey = m_labelsShown && mods == Qt::NoModifier && typed.size() == 1 && typed[0].isPrint();
  if (!enter && !ctrlC && !ctrlA && !escape && !labelKey) return QWidget::eventFilter(watched, event);
  // Qt sends this event ahead of the key press. It only claims the key here; the command itself
  // waits for the press, so it runs once.
  if (event->type() == QEvent::ShortcutOverride) {
    // These keys are the list's while it has the focus, before any window shortcut.
    event->accept();
    return true;
  }
  // Other combinations, such as Ctrl+Shift+Enter, do nothing but are still consumed by the return
  // below.
  if (enter) {
    if (mods == Qt::NoModifier) OpenInEditor();
    else if (mods == Qt::ControlModifier) OpenInTool();
    else if (mods == Qt::AltModifier) OpenByDefault();
    else if (mods == Qt::ShiftModifier) OpenLine();
  } else if (ctrlC) {
    CopyResult();
  } else if (ctrlA) {
    OpenFirstLabel();
  } else if (escape) {
    HideLabels();
  } else if (!LabelKey(typed[0])) {
    // A character that fits no label closes the labels, and is swallowed so that the list does not
    // start a type-ahead search with it.
    HideLabels();
  }
  return true;
}
