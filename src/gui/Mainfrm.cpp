/*
 * Builds the program's main window and turns what the user enters there into searches on the
 * current tab. An edit or click reaches a field handler, which goes through RequestSearch, or
 * through a one-second timer for directories and masks, to RunSearch; this gathers fields and
 * flags and hands them to the tab. Status, warnings and inputs come back through TUIMain, which
 * forwards to the form. Code that fills fields sets m_busy, so that the change handlers stay
 * quiet. Start-up has two stages, FirstShow and then FirstIdle, and searches requested before the
 * second are dropped. TearDown stops timers and services and saves the state before the tabs are
 * deleted.
 */
#include "gui/Mainfrm.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <fstream>
#include <tuple>

#include "app/Ipcwaitor.h"
#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "commonLib/appfolders.h"
#include "commonLib/debuglog.h"
#include "commonLib/regprofile.h"
#include "commonLib/tracelog.h"
#include "completion/Complpattern.h"
#include "gui/Debugform.h"
#include "gui/Dialogs.h"
#include "gui/Dirselectdlg.h"
#include "gui/Downloaddlg.h"
#include "gui/Edithistoryfrm.h"
#include "gui/Jumphistorydlg.h"
#include "gui/Masklistdlg.h"
#include "gui/Otherprograms.h"
#include "gui/Searchsetdlg.h"
#include "gui/Sendlogdlg.h"
#include "gui/Settingdlg.h"
#include "gui/Uimain.h"
#include "gui/Vupnotifydlg.h"
#include "gui/Websrchmenu.h"
#include "history/Bookmarkman.h"
#include "history/Jumphist.h"
#include "history/Searchset.h"
#include "history/histfile.h"
#include "online/Websearch.h"
#include "squ/SquFrm.h"
#include "squ/Squif.h"
#include "squ/Squresultmodel.h"
#include "squ/Squresultdelegate.h"
#include "squ/Squviewfrm.h"

namespace {

// The names under which the histories are stored. Loading, adding and deleting must use the same
// name for a field, or its list splits in two.
constexpr char16_t kPatternHistory[] = u"PatternHistory";
constexpr char16_t kDirHistory[] = u"DirHistory";
constexpr char16_t kMaskHistory[] = u"MaskHistory";
constexpr char16_t kDirMaskHistory[] = u"DirMaskHistory";

// Hands back the same pointer with its own type, so the call can wrap a new expression and the
// result still goes into a typed member.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  w->setAccessibleName(QLatin1String(name));
  return w;
}

// An editable combo box whose list is filled by PushHistory and LoadHistory alone: with NoInsert,
// pressing Enter adds nothing by itself, and the box holds at most 100 entries.
QComboBox* NewCombo(QWidget* parent, const char* name) {
  auto* c = Named(new QComboBox(parent), name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMaxCount(100);
  // The width follows the minimum of 12 characters and not the longest entry, so a long path in
  // the history does not stretch the window.
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(12);
  c->lineEdit()->setObjectName(QLatin1String(name) + QStringLiteral("Edit"));
  c->lineEdit()->setAccessibleName(QLatin1String(name));
  c->setCompleter(nullptr);  // completion is the pattern completion's job
  return c;
}

// The message text as a QString.
QString Msg(std::int32_t id) { return ToQ(MessageText(id)); }

}  // namespace

// ---- TUIMain -------------------------------------------------------------------

void TUIMain::ShowStatus(TSquIF* tab, const QString& text, int lapseMs, int hitLines, int hitFiles, int totalFiles,
                         int speed) {
  m_form->ShowStatus(tab, text, lapseMs, hitLines, hitFiles, totalFiles, speed);
}
void TUIMain::ShowWarning(TSquIF* tab, const QString& text) { m_form->ShowWarning(tab, text); }
// The tab is ignored here, while status and warning are checked against the current tab in the
// form.
void TUIMain::ShowFileInfo(TSquIF*, const QString& text) { m_form->lbFileInfo->setText(text); }
void TUIMain::SearchWord(const QString& text, bool remember) { m_form->SearchFromWord(text, remember); }
QString TUIMain::GetPattern() { return m_form->edPattern->currentText(); }
void TUIMain::SpecialSearch() { m_form->RunSearch(sfSpecial); }
void TUIMain::ReadInputs(TSearchParams& params) { m_form->ReadInputs(params); }
void TUIMain::WriteInputs(const TSearchParams& params) { m_form->WriteInputs(params); }
void TUIMain::TabActivated() { m_form->TabActivated(); }
// Goes on only for the tab in front, so that a search ending in the background does not put labels
// on another tab's rows. EnterShortcutMode clears m_searchedByCommand, so one command leads to at
// most one automatic entry.
void TUIMain::SearchFinished(bool flag, TSquIF* tab) {
  if (flag || tab != m_form->m_tabFrame->Current()) return;
  if (PrgProfile.AutoShortcut() && m_form->m_searchedByCommand) m_form->EnterShortcutMode(0);
}
void TUIMain::PushPatternHistory() { m_form->PushPatternHistory(); }
void TUIMain::EnterShortcutMode(int tool) { m_form->EnterShortcutMode(tool); }
void TUIMain::LeaveShortcutMode() { m_form->LeaveShortcutMode(); }
bool TUIMain::IsShortcutDelayRunning() { return m_form->tmShortcutDelay.isActive(); }
bool TUIMain::IsPatternDroppedDown() { return m_form->edPattern->view()->isVisible(); }
void TUIMain::RequestIdle() { m_form->RequestIdle(); }
void TUIMain::ShowEditorSettings() { m_form->ShowSettingsDialog(TSettingDialog::pgSystem); }

// ---- construction ---------------------------------------------------------------

TQuarryMainForm::TQuarryMainForm(QWidget* parent) : QMainWindow(parent) {
  // The order of construction matters. The callback object must exist before the tab frame that
  // takes it, and the fields before the menus and the candidate list that refer to them. The menu
  // and key handlers use m_tabFrame when they are triggered, by which time it is set.
  Named(this, "TQuarryMainForm");
  setWindowTitle(QStringLiteral("Sifter"));
  m_uiMain = new TUIMain(this);
  sendLogCommand = [](QWidget* owner) { ShowSendLogDialog(owner, PrgProfile); };
  BuildControls();
  BuildMenus();
  BuildActions();
  BuildEditHistory();
  m_tabFrame = new TSquFrame(m_uiMain, &PrgProfile, pnlSqu);
  pnlSqu->layout()->addWidget(m_tabFrame);
  connect(m_tabFrame, &TSquFrame::tabCountChanged, this, [this] { miReopenTab->setEnabled(m_tabFrame->CanReopen()); });

  // Each edit of a directory or mask restarts this timer, so the search starts one second after
  // the last change. It calls RunSearch directly, past the checks and the completion in
  // RequestSearch.
  tmUpdate.setInterval(1000);
  tmUpdate.setSingleShot(true);
  connect(&tmUpdate, &QTimer::timeout, this, [this] { RunSearch(0); });
  // Started by RunSearch with the time from the settings. Without result rows when it fires,
  // nothing happens.
  tmShortCut.setSingleShot(true);
  connect(&tmShortCut, &QTimer::timeout, this, [this] {
    TSquIF* tab = m_tabFrame->Current();
    if (tab && tab->View() && tab->View()->Rows().Count() > 0) EnterShortcutMode(0);
  });
  tmShortcutDelay.setSingleShot(true);
  tmHideEditHistory.setInterval(3000);
  tmHideEditHistory.setSingleShot(true);
  tmPatternExit.setInterval(20);
  tmPatternExit.setSingleShot(true);
  // Opens a 20 ms window after a search made with completion on. Requests within it only set
  // m_searchPending, and one search at the end covers them: of three quick changes the first is
  // searched at once and the other two together.
  tmComplPending.setInterval(20);
  tmComplPending.setSingleShot(true);
  connect(&tmComplPending, &QTimer::timeout, this, [this] {
    if (m_searchPending) {
      m_searchPending = false;
      RequestSearch(false, false);
    }
  });
  // Repeats four times a second while the current tab searches, and stops itself at the first tick
  // that finds no running search. RunSearch starts it again.
  tmStatus.setInterval(250);
  connect(&tmStatus, &QTimer::timeout, this, [this] {
    TSquIF* tab = m_tabFrame->Current();
    if (tab && tab->View() && tab->IsSearching()) tab->View()->ReportStatus();
    else tmStatus.stop();
  });
  // With an interval of zero the timer fires once the waiting events are handled. OnIdle therefore
  // runs in small turns between user input.
  m_idleTimer.setSingleShot(true);
  m_idleTimer.setInterval(0);
  connect(&m_idleTimer, &QTimer::timeout, this, [this] { OnIdle(); });
  resize(900, 640);
  // The trace log first, so that a service that cannot start says why there.
  StartTraceLog("sifter_tlog.txt", 65536, true);
  m_otherPrograms = std::make_unique<TOtherPrograms>(*this);
  m_otherPrograms->StartService();
}

TQuarryMainForm::~TQuarryMainForm() {
  // Does nothing more if closeEvent has already torn down. It matters for a window that is
  // destroyed without having been closed.
  TearDown();
  delete m_tabFrame;  // joins every tab's threads before the callback object goes
  m_tabFrame = nullptr;
  delete m_uiMain;
  m_otherPrograms.reset();
  StopTraceLog();
}

// Lays the fields out on a grid of five columns: three rows of fields, a row of options and status
// labels, and the progress bar. The result panel below takes all the spare height.
void TQuarryMainForm::BuildControls() {
  auto* central = Named(new QWidget(this), "pnlMain");
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(4, 4, 4, 0);
  auto* top = Named(new QWidget(central), "pnlTop");
  auto* grid = new QGridLayout(top);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(3);

  // The buddy makes the Alt key with the underlined letter move the focus to the field that
  // belongs to the label.
  auto label = [&](const QString& text, QWidget* buddy, const char* name) {
    auto* l = Named(new QLabel(text, top), name);
    l->setBuddy(buddy);
    return l;
  };
  edPattern = NewCombo(top, "edPattern");
  // The limit also holds for text set by code: a word of 300 characters from the clipboard or a
  // command line is cut to its first 250.
  edPattern->lineEdit()->setMaxLength(250);
  edDir = NewCombo(top, "edDir");
  DirSelect = new TDirSelectDialog(edDir->lineEdit(), edDir);
  edMask = NewCombo(top, "edMask");
  edAND = Named(new QLineEdit(top), "edAND");
  edDirMask = NewCombo(top, "edDirMask");
  btnOption = Named(new QPushButton(tr("&Options..."), top), "btnOption");

  grid->addWidget(label(tr("&Pattern:"), edPattern, "lbPattern"), 0, 0);
  grid->addWidget(edPattern, 0, 1, 1, 3);
  grid->addWidget(btnOption, 0, 4);
  grid->addWidget(label(tr("&Dir:"), edDir, "lbDir"), 1, 0);
  grid->addWidget(edDir, 1, 1);
  grid->addWidget(label(tr("&Mask:"), edMask, "lbMask"), 1, 2);
  grid->addWidget(edMask, 1, 3, 1, 2);
  grid->addWidget(label(tr("&AND:"), edAND, "lbAND"), 2, 0);
  grid->addWidget(edAND, 2, 1);
  grid->addWidget(label(tr("D&irMask:"), edDirMask, "lbDirMask"), 2, 2);
  grid->addWidget(edDirMask, 2, 3, 1, 2);
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(3, 2);

  auto* options = new QHBoxLayout;
  cbCaseSense = Named(new QCheckBox(tr("&Case"), top), "cbCaseSense");
  cbWord = Named(new QCheckBox(tr("&Word"), top), "cbWord");
  cbHead = Named(new QCheckBox(tr("&Head"), top), "cbHead");
  cbFilename = Named(new QCheckBox(tr("File&name"), top), "cbFilename");
  cbUseCache = Named(new QCheckBox(tr("&Use cache"), top), "cbUseCache");
  for (QCheckBox* c : {cbCaseSense, cbWord, cbHead, cbFilename, cbUseCache}) options->addWidget(c);
  options->addSpacing(12);
  lbStatus = Named(new QLabel(top), "lbStatus");
  lbWarning = Named(new QLabel(top), "lbWarning");
  lbWarning->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  lbWarning->hide();
  lbTime = Named(new QLabel(top), "lbTime");
  lbTime->setToolTip(QStringLiteral("[hit lines : hit files/total files][lapse time]"));
  lbFileInfo = Named(new QLabel(top), "lbFileInfo");
  lbFileInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  options->addWidget(lbStatus);
  options->addWidget(lbWarning);
  options->addWidget(lbTime);
  lbFold = Named(new QLabel(top), "lbFold");
  lbFold->hide();
  options->addWidget(lbFold);
  options->addStretch(1);
  options->addWidget(lbFileInfo);
  grid->addLayout(options, 3, 0, 1, 5);
  pbProgress = Named(new QProgressBar(top), "pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setMaximumHeight(6);
  pbProgress->setTextVisible(false);
  pbProgress->hide();
  grid->addWidget(pbProgress, 4, 0, 1, 5);

  pnlSqu = Named(new QWidget(central), "pnlSqu");
  auto* squLayout = new QVBoxLayout(pnlSqu);
  squLayout->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(top);
  outer->addWidget(pnlSqu, 1);
  setCentralWidget(central);
  Named(statusBar(), "StatusBar")->hide();

  // editTextChanged also fires when code sets the text. That is why every handler connected here
  // begins by looking at m_busy, directly or in RequestSearch.
  connect(edPattern, &QComboBox::editTextChanged, this, [this] { PatternChanged(); });
  connect(edDir, &QComboBox::editTextChanged, this, [this] { DirChanged(); });
  connect(edMask, &QComboBox::editTextChanged, this, [this] { MaskChanged(); });
  connect(edDirMask, &QComboBox::editTextChanged, this, [this] { MaskChanged(); });
  connect(edAND, &QLineEdit::textChanged, this, [this] { AndChanged(); });
  // clicked, unlike toggled, is not sent by setChecked. WriteInputs can therefore restore a tab's
  // boxes, and Head and Word can switch each other off, without starting further searches.
  connect(cbCaseSense, &QCheckBox::clicked, this, [this] { CaseClicked(); });
  connect(cbHead, &QCheckBox::clicked, this, [this] { HeadClicked(); });
  connect(cbWord, &QCheckBox::clicked, this, [this] { WordClicked(); });
  connect(cbFilename, &QCheckBox::clicked, this, [this] { FilenameClicked(); });
  connect(cbUseCache, &QCheckBox::clicked, this, [this](bool on) { UseCacheClicked(on); });
  // An editable combo box is its edit's focus proxy: it gets the keys and
  // the focus and hands them to the edit directly, past the edit's filters.
  for (QWidget* w : {static_cast<QWidget*>(edPattern->lineEdit()), static_cast<QWidget*>(edDir->lineEdit()),
                     static_cast<QWidget*>(edMask->lineEdit()), static_cast<QWidget*>(edDirMask->lineEdit()),
                     static_cast<QWidget*>(edAND), static_cast<QWidget*>(edPattern), static_cast<QWidget*>(edDir),
                     static_cast<QWidget*>(edMask), static_cast<QWidget*>(edDirMask)})
    w->installEventFilter(this);
}

// A shortcut works only for an action that belongs to some widget, so an action without a menu is
// added to the window itself. The window is the parent and owner in both cases.
QAction* TQuarryMainForm::AddAction(QMenu* menu, const char* name, const QString& text, const QKeySequence& key) {
  auto* a = new QAction(text, this);
  a->setObjectName(QLatin1String(name));
  if (!key.isEmpty()) {
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  if (menu) menu->addAction(a);
  else addAction(a);
  return a;
}

void TQuarryMainForm::BuildMenus() {
  QMenuBar* bar = Named(menuBar(), "MainMenu");
  auto menu = [&](const QString& title, const char* name) { return Named(bar->addMenu(title), name); };

  QMenu* file = menu(tr("&File"), "miFile");
  connect(AddAction(file, "miExit", tr("E&xit"), QKeySequence(Qt::CTRL | Qt::Key_Q)), &QAction::triggered, this,
          &QWidget::close);

  QMenu* edit = menu(tr("&Edit"), "miEdit");
  connect(AddAction(edit, "miClear", tr("Clear"), QKeySequence(Qt::Key_Escape)), &QAction::triggered, this,
          [this] { Clear(); });
  connect(AddAction(edit, "miToUpper", tr("to &Upper"), QKeySequence(Qt::CTRL | Qt::Key_U)), &QAction::triggered,
          this, [this] { ChangePatternCase(true); });
  connect(AddAction(edit, "miToLower", tr("to &Lower"), QKeySequence(Qt::CTRL | Qt::Key_L)), &QAction::triggered,
          this, [this] { ChangePatternCase(false); });
  QMenu* copy = Named(edit->addMenu(tr("&Copy")), "miCopy");
  // The number selects the copy format. The current tab is looked up when the command runs, as it
  // may have changed since the menu was built.
  auto copyText = [this](int what) {
    TSquIF* tab = m_tabFrame->Current();
    if (!tab || !tab->View()) return;
    TSquViewFrame* v = tab->View();
    // Called before the view writes to the clipboard, so that the coming change can be told from a
    // copy made by another program.
    m_otherPrograms->IgnoreOwnCopy();
    switch (what) {
      case 0: v->CopyResult(); break;
      case 1: v->CopyLine(); break;
      case 2: v->CopyAbsolutePath(); break;
      case 3: v->CopyRelativePath(); break;
      case 4: v->CopyFilename(); break;
      default: v->CopyAllItems(); break;
    }
  };
  // Captures by value, as the handlers outlive this method and with it the local copyText.
  connect(AddAction(copy, "miCopyResult", tr("&Result")), &QAction::triggered, this, [=] { copyText(0); });
  connect(AddAction(copy, "miCopyLine", tr("&Line")), &QAction::triggered, this, [=] { copyText(1); });
  connect(AddAction(copy, "miCopyAbsolutePath", tr("Absolute &Path"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)),
          &QAction::triggered, this, [=] { copyText(2); });
  connect(AddAction(copy, "miCopyRelativePath", tr("Re&lative Path")), &QAction::triggered, this, [=] { copyText(3); });
  connect(AddAction(copy, "miCopyFilename", tr("&Filename")), &QAction::triggered, this, [=] { copyText(4); });
  connect(AddAction(copy, "miCopyAllItems", tr("All &Items")), &QAction::triggered, this, [=] { copyText(5); });
  miBookmark = AddAction(edit, "miBookmark", tr("Bookmark"), QKeySequence(Qt::CTRL | Qt::Key_D));
  miBookmark->setVisible(false);  // shown with the bookmark list
  connect(miBookmark, &QAction::triggered, this, [this] { BookmarkCommand(); });
  connect(AddAction(edit, "miDeleteHistory", tr("Delete from &History"), QKeySequence(Qt::CTRL | Qt::Key_Delete)),
          &QAction::triggered, this, [this] { DeleteFromHistory(); });

  QMenu* search = menu(tr("&Search"), "miSearch");
  connect(AddAction(search, "miSearchStart", tr("&Start Search"), QKeySequence(Qt::Key_F5)), &QAction::triggered,
          this, [this] {
            m_searchedByCommand = true;
            RunSearch(sfExplicit);
          });
  connect(AddAction(search, "miSpecialSearch", tr("Special Search"), QKeySequence(Qt::Key_Return)),
          &QAction::triggered, this, [this] {
            if (frmEditHistory->isVisible()) {  // Enter closes the candidates first
              HideEditHistory();
              edPattern->setFocus();
              // end(false) also drops the selection, so an inline proposal is accepted as plain
              // text: with "sea" typed and "rch" selected, the field now holds "search" with the
              // caret behind it. This Enter starts no search; the next one does.
              edPattern->lineEdit()->end(false);
              return;
            }
            m_searchedByCommand = true;
            RunSearch(sfSpecial);
          });
  connect(AddAction(search, "miClipboard", tr("&Clipboard"), QKeySequence(Qt::CTRL | Qt::Key_E)), &QAction::triggered,
          this, [this] { SearchClipboard(); });
  connect(AddAction(search, "miRegExp", tr("&Regular Expression"), QKeySequence(Qt::CTRL | Qt::Key_Return)),
          &QAction::triggered, this, [this] {
            m_searchedByCommand = true;
            RunSearch(sfRegExp);
          });
  connect(AddAction(search, "miSearchSet", tr("Search S&et..."), QKeySequence(Qt::CTRL | Qt::Key_J)),
          &QAction::triggered, this, [this] {
            const int index = ChooseSet(this, *m_searchSets);
            // A negative tag carries the index in the list, shifted by one so that index 0 is
            // negative too: 0 becomes -1 and 2 becomes -3. ApplySearchSet turns it back. Positive
            // tags stand for shortcuts.
            if (index >= 0) ApplySearchSet(-1 - index);
          });
  miWebSearch = Named(search->addMenu(tr("Search on &Web")), "miWebSearch");
  // Rebuilt each time the menu opens, so that changed web sites show up. The submenu is disabled
  // with no sites or with an empty pattern.
  connect(search, &QMenu::aboutToShow, this, [this] {
    RebuildWebSearchMenu();
    miWebSearch->setEnabled(!miWebSearch->isEmpty() && !edPattern->currentText().isEmpty());
  });
  // Has no handler here. FirstShow passes the item to StartCapture.
  miClipboardCapture = AddAction(search, "miClipboardCapture", tr("Use Clipboard C&apture"));
  miClipboardCapture->setCheckable(true);

  QMenu* view = menu(tr("&View"), "miView");
  miOnlyFileName = AddAction(view, "miOnlyFileName", tr("Only &File Name"));
  miOnlyFileName->setCheckable(true);
  // Uses triggered because TabActivated sets the check mark to match the tab. That must not be
  // taken for a command.
  connect(miOnlyFileName, &QAction::triggered, this, [this] { ToggleFilesOnlyView(); });
  miCentering = AddAction(view, "miCentering", tr("&Centering"));
  miCentering->setCheckable(true);
  // Uses toggled, so the saved setting applied by FirstShow passes through here as well. Without a
  // view the value goes to the delegate class directly.
  connect(miCentering, &QAction::toggled, this, [this](bool on) {
    m_wordCentering = on;
    if (TSquIF* t = m_tabFrame->Current(); t && t->View()) t->View()->SetCentering(on);
    else TSquResultDelegate::SetCentering(on);
  });
  QMenu* sort = Named(view->addMenu(tr("&Sort")), "miSort");
  auto* sortGroup = new QActionGroup(this);
  // The last column is the sort number that SetSortOrder combines into the view's sort type. It is
  // kept as the action's data, so the menu order is free to change.
  const struct {
    const char* name;
    const char* text;
    int sort;
  } sorts[] = {{"miSortDefault", "&Default", 0}, {"miSortName", "&Name", 1}, {"miSortExt", "E&xtension", 8},
               {"miSortNew", "Ne&w", 2},         {"miSortOld", "&Old", 3},   {"miSortSmall", "&Small", 4},
               {"miSortLarge", "&Large", 5}};
  for (const auto& s : sorts) {
    QAction* a = AddAction(sort, s.name, tr(s.text));
    a->setCheckable(true);
    a->setData(s.sort);
    sortGroup->addAction(a);
    if (s.sort == 0) a->setChecked(true);
    connect(a, &QAction::triggered, this, [this, a] { SetSortOrder(a->data().toInt()); });
  }
  sort->addSeparator();
  // Stays outside the exclusive group because it is combined with an order and does not replace
  // it. The argument -1 makes SetSortOrder flip the hit count bit.
  QAction* hitCount = AddAction(sort, "miSortHitCount", tr("Hit &Count"));
  hitCount->setCheckable(true);
  connect(hitCount, &QAction::triggered, this, [this] { SetSortOrder(-1); });
  QMenu* preview = Named(view->addMenu(tr("&Preview Line")), "miPreviewLine");
  auto previewCmd = [this](int what) {
    TSquIF* tab = m_tabFrame->Current();
    if (!tab || !tab->View()) return;
    TSearchProcI* p = tab->View()->Process();
    if (what == 0) p->TogglePreview();
    else if (what > 0) p->MorePreview();
    else p->LessPreview();
  };
  connect(AddAction(preview, "miPreviewToggle", tr("Toggle"), QKeySequence(Qt::CTRL | Qt::Key_Space)),
          &QAction::triggered, this, [=] { previewCmd(0); });
  connect(AddAction(preview, "miPreviewIncrease", tr("&Increase"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Up)),
          &QAction::triggered, this, [=] { previewCmd(1); });
  connect(AddAction(preview, "miPreviewDecrease", tr("&Decrease"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down)),
          &QAction::triggered, this, [=] { previewCmd(-1); });
  miJumpHistory = AddAction(view, "miJumpHistory", tr("&Jump History"));
  miJumpHistory->setVisible(false);  // shown with the bookmark list
  connect(miJumpHistory, &QAction::triggered, this, [this] { ShowJumpHistory(this); });
  miViewTop = AddAction(view, "miViewTop", tr("Always on &Top"));
  miViewTop->setCheckable(true);
  // Changing a window flag hides the window, so its visibility is read first and the window is
  // shown again afterwards. FirstShow can set this item too; the repeated show event is harmless,
  // as m_shown is already set.
  connect(miViewTop, &QAction::toggled, this, [this](bool on) {
    m_viewTop = on;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) show();
  });

  QMenu* tools = menu(tr("&Tools"), "miTools");
  connect(AddAction(tools, "miOptions", tr("&Options...")), &QAction::triggered, this, [this] { ShowSettingsDialog(); });
  miUpgrade = AddAction(tools, "miUpgrade", tr("&Upgrade to the Latest Version"));
  connect(miUpgrade, &QAction::triggered, this, [this] { UpgradeCommand(false); });
  miDownloadLatest = AddAction(tools, "miDownloadLatest", tr("Download the Latest from Web"));
  connect(miDownloadLatest, &QAction::triggered, this, [this] { UpgradeCommand(true); });
  miDebug = AddAction(tools, "miDebug", tr("&Debug"));
  miDebug->setVisible(false);
  QAction* debugWin = AddAction(tools, "miDebugWin", tr("Debug &Win"));
  debugWin->setVisible(false);
  connect(debugWin, &QAction::triggered, this, [this] { ShowDebugWindow(); });

  QMenu* window = menu(tr("&Window"), "miWindow");
  connect(AddAction(window, "miNewTab", tr("New &Tab"), QKeySequence(Qt::CTRL | Qt::Key_T)), &QAction::triggered, this,
          [this] { NewTabCommand(); });
  connect(AddAction(window, "miCloseTab", tr("&Close Tab"), QKeySequence(Qt::CTRL | Qt::Key_W)), &QAction::triggered,
          this, [this] { CloseTabCommand(); });
  miReopenTab = AddAction(window, "miReopenTab", tr("&Reopen Tab"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
  miReopenTab->setEnabled(false);
  connect(miReopenTab, &QAction::triggered, this, [this] { ReopenTabCommand(); });
  connect(AddAction(window, "miWindowList", tr("&Window List"), QKeySequence(Qt::Key_F3)), &QAction::triggered, this,
          [this] { WindowListCommand(); });

  QMenu* help = menu(tr("&Help"), "miHelp");
  connect(AddAction(help, "miHelpWeb", tr("&Help on the Web"), QKeySequence(Qt::Key_F1)), &QAction::triggered, this,
          [this] { ShowHelp(); });
  connect(AddAction(help, "miAbout", tr("&About"), QKeySequence(Qt::CTRL | Qt::Key_F1)), &QAction::triggered, this,
          [this] { ShowAbout(); });

  // The options pop-up under "&Options...".
  pmOption = Named(new QMenu(this), "pmOption");
  QMenu* code = Named(pmOption->addMenu(tr("Character Code &Detection")), "miCodeDetection");
  // The position of an action in this group is the number stored for it in a tab's flags, from bit
  // 24 up. ComposeFlags writes it and WriteInputs reads it back, so a new code may only be added
  // at the end.
  codeGroup = new QActionGroup(this);
  codeGroup->setExclusive(true);
  auto codeItem = [&](const char* name, const QString& text) {
    QAction* a = AddAction(code, name, text);
    a->setCheckable(true);
    codeGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this] { CodeChosen(); });
    return a;
  };
  // Position 0 is automatic detection, which has a flag of its own. The others count from 1, so
  // UTF-8 is 2 and JIS is 5.
  miCodeAuto = codeItem("miCodeAuto", tr("&Auto"));
  miCodeAnsi = codeItem("miCodeAnsi", tr("AN&SI(ShiftJIS)"));
  miCodeUTF8 = codeItem("miCodeUTF8", tr("UTF-&8"));
  miCodeUTF16 = codeItem("miCodeUTF16", tr("UTF-1&6"));
  miCodeEUC = codeItem("miCodeEUC", tr("&EUC-JP"));
  miCodeJIS = codeItem("miCodeJIS", tr("&JIS"));
  miCodeAuto->setChecked(true);
  miRomajiMode = AddAction(pmOption, "miRomajiMode", tr("&Romaji Mode"), QKeySequence(Qt::CTRL | Qt::Key_M));
  miRomajiMode->setCheckable(true);
  // The underlined pattern text is the visible sign of the mode while the pop-up is closed. With
  // toggled it follows changes made by code too.
  connect(miRomajiMode, &QAction::toggled, this, [this](bool on) {
    QFont f = edPattern->lineEdit()->font();
    f.setUnderline(on);
    edPattern->lineEdit()->setFont(f);
  });
  miSubDirectory = AddAction(pmOption, "miSubDirectory", tr("&Sub Directories"));
  miSubDirectory->setCheckable(true);
  miSubDirectory->setChecked(true);
  miCheckTimestamp = AddAction(pmOption, "miCheckTimestamp", tr("Check &Timestamp"));
  miCheckTimestamp->setCheckable(true);
  miCheckTimestamp->setVisible(false);
  miSortByFilename = AddAction(pmOption, "miSortByFilename", tr("Sort by File&name"));
  miSortByFilename->setCheckable(true);
  miSortByFilename->setChecked(true);
  // Not to be confused with miOnlyFileName in the View menu. This one sets a flag for a new search
  // and starts it; the other changes how the present results are shown.
  miOnlyFilename = AddAction(pmOption, "miOnlyFilename", tr("Only &Filename"));
  miOnlyFilename->setCheckable(true);
  connect(miOnlyFilename, &QAction::triggered, this, [this] { RunSearch(0); });
  // Spelling folds, kept per tab; the status line names those that are on.
  pmOption->addSeparator();
  // Each entry holds the address of the member to fill, so that the loop can create the action and
  // store it there.
  for (auto [item, name, text] : {std::tuple{&miFoldKana, "miFoldKana", tr("Fold &Kana (\u3042 = \u30a2)")},
                                  std::tuple{&miFoldWidth, "miFoldWidth", tr("Fold &Width (\uff71 = \u30a2, \uff21 = A)")},
                                  std::tuple{&miFoldVariants, "miFoldVariants", tr("Fold &Variants (\u301c = \uff5e)")}}) {
    *item = AddAction(pmOption, name, text);
    (*item)->setCheckable(true);
    // Two signals with separate duties: toggled keeps the status note right even when WriteInputs
    // restores a tab, while triggered, sent for the user's choice alone, starts a search.
    connect(*item, &QAction::toggled, this, [this] {
      const QString note = ToQ(FoldStatusText(ComposeFlags(0)));
      lbFold->setText(note);
      lbFold->setVisible(!note.isEmpty());
    });
    connect(*item, &QAction::triggered, this, [this] { RequestSearch(false, false); });
  }
  // The window's own actions keep working while the pop-up is not open.
  addAction(miRomajiMode);
  connect(btnOption, &QPushButton::clicked, this,
          [this] { pmOption->popup(btnOption->mapToGlobal(QPoint(0, btnOption->height()))); });
}

void TQuarryMainForm::BuildActions() {
  // Creates an action without a menu, so the key is the only way to it. The object name also
  // serves as its text.
  auto key = [&](const char* name, const QKeySequence& seq, auto fn) {
    connect(AddAction(nullptr, name, QString::fromLatin1(name), seq), &QAction::triggered, this, fn);
  };
  key("actToResult", QKeySequence(Qt::ALT | Qt::Key_R), [this] {
    if (TSquIF* t = m_tabFrame->Current(); t && t->View()) t->View()->ResultList()->setFocus();
  });
  key("actJumpByShortcut", QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    if (m_shortcutMode) LeaveShortcutMode();
    else EnterShortcutMode(0);
  });
  // Like the key above, but with tool 1, which reaches the view as ShowLabels(true).
  key("actJumpByShortcutTool", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] {
    if (m_shortcutMode) LeaveShortcutMode();
    else EnterShortcutMode(1);
  });
  // Ctrl+9 goes to the last tab however many there are; with four tabs it activates index 3. The
  // other digits select by position, Ctrl+1 being index 0.
  for (int i = 1; i <= 9; ++i) {
    const QByteArray name = "actTab" + QByteArray::number(i);
    key(name.constData(), QKeySequence(Qt::CTRL | (Qt::Key_0 + i)),
        [this, i] { m_tabFrame->ActivateTab(i == 9 ? m_tabFrame->Count() - 1 : i - 1); });
  }
  key("actNextTab", QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { m_tabFrame->NextTab(); });
  key("actPrevTab", QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { m_tabFrame->PrevTab(); });
  // The mark records that tabs were switched while Ctrl is held. keyReleaseEvent commits the new
  // recent order when Ctrl is let go, so several presses of Tab count as one move.
  key("actToggleTab", QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] {
    if (m_tabFrame->CycleRecent(true)) ++m_toggleMark;
  });
  // With Shift held, the Tab key arrives as Key_Backtab.
  key("actToggleTabBack", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] {
    if (m_tabFrame->CycleRecent(false)) ++m_toggleMark;
  });
  // The tenth set is on Alt+0, since 10 % 10 is 0, while its tag stays 10.
  for (int i = 1; i <= 10; ++i) {
    const QByteArray name = "actSet" + QByteArray::number(i);
    key(name.constData(), QKeySequence(Qt::ALT | (Qt::Key_0 + (i % 10))), [this, i] { ApplySearchSet(i); });
  }
  key("actCtrlDown", QKeySequence(Qt::CTRL | Qt::Key_Down), [this] {
    TSquIF* t = m_tabFrame->Current();
    if (!t || !t->View()) return;
    t->View()->NextFile();
  });
  key("actCtrlUp", QKeySequence(Qt::CTRL | Qt::Key_Up), [this] {
    TSquIF* t = m_tabFrame->Current();
    if (!t || !t->View()) return;
    t->View()->PrevFile();
  });
  // Holds for one search: RunSearch turns it into a flag and clears it.
  key("actEnableCompDB", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), [this] { m_collectWordsOnce = true; });
  key("actClearComplDB", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), [this] {
    if (TSquIF* t = m_tabFrame->Current()) t->ClearCompletion();
  });
  // In the directory field the key goes up one folder, elsewhere it goes back in the pattern
  // history.
  key("actHistoryBack", QKeySequence(Qt::ALT | Qt::Key_Left), [this] {
    if (edDir->lineEdit()->hasFocus()) ParentDirectory();
    else HistoryBack();
  });
  key("actHistoryForward", QKeySequence(Qt::ALT | Qt::Key_Right), [this] { HistoryForward(); });
  // Edits the list of the directory mask if that field has the focus, and of the file mask in
  // every other case.
  key("actEditMaskList", QKeySequence(Qt::CTRL | Qt::Key_Semicolon),
      [this] { EditMaskList(this, edDirMask->lineEdit()->hasFocus() ? edDirMask : edMask); });
}

// ---- start-up -------------------------------------------------------------------

void TQuarryMainForm::SetInitialParameter(std::unique_ptr<TInitialParameter> parameter) {
  // Kept until FirstIdle, because the tabs that a path may select get their names there.
  m_initialParameter = std::move(parameter);
}

void TQuarryMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!m_shown) {
    // Set before the call, since FirstShow may show the window again and so come back here.
    m_shown = true;
    FirstShow();
  }
}

// First stage of the start, run inside the first show event. It loads settings, tabs and histories
// and starts the services. m_started is still false, so RequestSearch ignores whatever happens
// here. What needs named tabs waits for FirstIdle.
void TQuarryMainForm::FirstShow() {
  ConnectDebugMessenger();
  // A property that is not set reads as 0, and then no times are printed.
  const qint64 startClock = property("startClock").toLongLong();
  if (startClock > 0)
    DebugPrint("main: window shown %d ms after start",
               static_cast<int>(QDateTime::currentMSecsSinceEpoch() - startClock));
  // The settings may have been opened before the window was shown. They are started here only if
  // no path is known yet.
  if (PrgProfile.IniPath().empty()) PrgProfile.Start();
  const __uxstrW version = PrgProfile.ReadString(u"Common", u"Version", u"");
  const __uxstrW own = FromQ(QStringLiteral(SIFTER_VERSION));
  if (version != own) PrgProfile.WriteString(u"Common", u"Version", own);
  // Without m_busy the directory and mask handlers would start tmUpdate, and its RunSearch does
  // not wait for m_started.
  m_busy = true;
  const QString initialDir = Msg(kMsgInitialDirectory);
  edDir->setEditText(initialDir.isEmpty() ? QDir::homePath() : initialDir);
  edMask->setEditText(Msg(kMsgInitialMask));
  m_busy = false;
  miDebug->setVisible(PrgProfile.ReadInt(u"Config", u"Debug", 0) != 0);
  miBookmark->setVisible(PrgProfile.UseBookmark());
  miJumpHistory->setVisible(PrgProfile.UseBookmark());
  BookmarkMan().SetBookmarkPath(BookmarkFilePath(PrgProfile));

  // Tabs: defaults from the fields, then the saved tabs with names kept aside.
  TSearchParams defaults;
  // Must follow the initial values above, as the defaults for the tabs are read from the fields
  // themselves.
  ReadInputs(defaults);
  m_tabFrame->SetDefaults(defaults);
  // Any value other than 0 counts as 1, and a missing setting does too.
  m_tabFrame->SetTabPosition(PrgProfile.ReadInt(u"Common", u"TabPosition", 1) ? 1 : 0);
  m_tabFrame->LoadTabs(true);

  // The lists can be filled after the tabs are loaded, since LoadHistory puts back the text that
  // stands in each field.
  LoadHistory(edPattern, kPatternHistory);
  LoadHistory(edDir, kDirHistory);
  LoadHistory(edMask, kMaskHistory);
  LoadHistory(edDirMask, kDirMaskHistory);

  m_wordCentering = PrgProfile.ReadInt(u"Main", u"WordCentering", 0) != 0;
  miCentering->setChecked(m_wordCentering);
  if (TRegKey* key = PrgProfile.Section(u"Main")) {
    const QRect g = geometry();
    const TPlaceRect r = ReadPlacement(*key, TPlaceRect{g.x(), g.y(), g.width(), g.height()}, true, nullptr);
    // A saved size that is too small, or missing pieces of it, would leave an unusable window. At
    // 200 wide or less, or 150 high or less, the size of 900 by 640 from the constructor stays.
    if (r.width > 200 && r.height > 150) setGeometry(r.left, r.top, r.width, r.height);
  }
  // Checking the item runs its toggled handler, which sets the window flag. A saved 0 needs no
  // action, as the item starts unchecked.
  if (PrgProfile.ReadInt(u"Main", u"ViewTop", 0)) miViewTop->setChecked(true);

  // Other programs find the program through the file "path".
  const std::string folder = SettingsFolder();
  // The file is replaced at each start and holds the bare path, without a line end.
  if (!folder.empty() && EnsureFolder(folder)) {
    std::ofstream out(folder + "/path", std::ios::binary | std::ios::trunc);
    out << QCoreApplication::applicationFilePath().toStdString();
  }

  m_searchSets = std::make_unique<TSearchSetData>();
  {
    TStringList list;
    // The sets are stored in one list with this separator, which closeEvent uses as well. The two
    // must agree. An empty list is replaced by the default sets from the message texts.
    if (TRegKey* key = PrgProfile.Section(u"Main")) ReadList(*key, u"SearchSet", list, u'\x07');
    if (list.IsEmpty()) MessageTextList(kMsgDefaultSearchSets, u"\x07", list);
    m_searchSets->LoadSets(list);
  }

  m_dropBox = std::make_unique<TIPCWaitor>();
  // The word may arrive outside the window's thread, so the work is queued to the form. The text
  // is copied into the queued call, and the call is dropped if the form is gone by then.
  m_dropBox->Start([this](const __uxstrW& word) {
    const QString text = ToQ(word);
    QMetaObject::invokeMethod(
        this,
        [this, text] {
          SearchFromWord(text, false);
          BringToFront();
        },
        Qt::QueuedConnection);
  });
  m_otherPrograms->StartCapture(PrgProfile, miClipboardCapture);
  // The version check starts now; its notification waits for the event
  // loop, so that its dialog does not open inside the first show.
  m_versionUp = std::make_unique<TVersionUp>(PrgProfile);
  QTimer::singleShot(0, this, [this] {
    // The window can be closed before this queued call gets its turn.
    if (!m_tornDown) m_versionUp->StartUp(this);
  });

  edPattern->lineEdit()->selectAll();
  edPattern->setFocus();
  // Comes before the menu is built, so that a first start already offers the default sites.
  WriteDefaultWebSitesIfEmpty(PrgProfile);
  RebuildWebSearchMenu();
  // Leads to FirstIdle, the second stage of the start.
  RequestIdle();
}

// Asking many times before the next turn gives one turn. After TearDown no new one is started,
// since OnIdle would work with stopped services.
void TQuarryMainForm::RequestIdle() {
  if (!m_idleTimer.isActive() && !m_tornDown) m_idleTimer.start();
}

// The first turn completes the start. Later turns work through the tab frame's pending steps, and
// what is unsaved is written once those are done.
void TQuarryMainForm::OnIdle() {
  if (m_tornDown) return;
  if (!m_started) {
    FirstIdle();
    return;
  }
  // A false result means that work is left. The timer is armed again and control goes back to the
  // event loop, so the window stays responsive between steps.
  if (!m_tabFrame->IdleStep()) {
    m_idleTimer.start();
    return;
  }
  Histories().FlushHistories();
  (void)JumpHistory().FlushJumpHistory();
  (void)BookmarkMan().SaveBookmarks();
}

// Second stage of the start, run once the window has been shown: the tabs get their names,
// searches are allowed, and the start parameters are applied.
void TQuarryMainForm::FirstIdle() {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  m_tabFrame->ApplyPendingNames();
  m_wordCentering = PrgProfile.ReadInt(u"Main", u"WordCentering", 0) != 0;
  QApplication::restoreOverrideCursor();
  // Must be set before the start parameters are applied, because RequestSearch drops requests
  // until then.
  m_started = true;
  if (m_initialParameter) {
    // Moved into a local variable, so the parameters are used once and the member is empty again.
    const std::unique_ptr<TInitialParameter> p = std::move(m_initialParameter);
    ApplyInitialParameter(*p);
  }
  UpdateCaption();
  const qint64 startClock = property("startClock").toLongLong();
  if (startClock > 0)
    DebugPrint("main: first idle %d ms after start",
               static_cast<int>(QDateTime::currentMSecsSinceEpoch() - startClock));
  emit started();
  RequestIdle();
}

// Sets only the fields that the parameters name. With neither a directory nor a pattern, at most
// the tab changes and no search is started here.
void TQuarryMainForm::ApplyInitialParameter(const TInitialParameter& p) {
  // The tab is chosen before the fields are filled, since the search runs on the current tab.
  if (!p.path.empty()) m_tabFrame->SelectTabByPath(ToQ(p.path));
  bool changed = false;
  m_busy = true;
  if (!p.directory.empty()) {
    edDir->setEditText(ToQ(p.directory));
    changed = true;
  }
  if (!p.pattern.empty()) {
    edPattern->setEditText(ToQ(p.pattern));
    changed = true;
  }
  m_busy = false;
  if (changed) {
    // A delayed search left from an earlier edit would repeat the one started below.
    tmUpdate.stop();
    // Done after m_busy is off, so that AndChanged also clears the AND text of the tab.
    edAND->clear();
    RequestSearch(false, false);
  }
}

void TQuarryMainForm::ApplyCommandLine(const QString& commandLine) {
  TInitialParameter p;
  // The view points into the string's own buffer and is valid only as long as commandLine is.
  // QString holds UTF-16, so its size counts the same units.
  ParseInitialParameter(std::u16string_view(reinterpret_cast<const char16_t*>(commandLine.utf16()),
                                            static_cast<std::size_t>(commandLine.size())),
                        p);
  if (!m_started) {
    // Before the first idle turn the tabs are not named yet: the newest
    // command line waits with the start's own.
    m_initialParameter = std::make_unique<TInitialParameter>(p);
    return;
  }
  ApplyInitialParameter(p);
}

// Replaces the pattern by a whole word from outside the field, such as a chosen candidate, the
// clipboard or another program. The same word again starts no new search, and an empty one is
// ignored.
void TQuarryMainForm::SearchFromWord(const QString& word, bool remember) {
  if (word.isEmpty()) return;
  if (edPattern->currentText().isEmpty() || edPattern->currentText() != word) {
    // The old pattern goes into the history first, as the field is overwritten below.
    PushPatternHistory();
    m_busy = true;
    edAND->clear();
    edPattern->setEditText(word);
    edPattern->lineEdit()->setCursorPosition(static_cast<int>(word.size()));
    m_busy = false;
    // The word is meant as it stands, so completion must not extend it.
    m_skipCompletionOnce = true;
    RequestSearch(false, false);
  }
  if (remember) m_returnFocus = true;
}

// Activation alone does not restore a minimized window or show a hidden one, so that comes first.
void TQuarryMainForm::BringToFront() {
  if (isMinimized()) showNormal();
  else if (!isVisible()) show();
  raise();
  activateWindow();
}

// ---- searching ------------------------------------------------------------------

void TQuarryMainForm::RequestSearch(bool completionHint, bool skipIfSame) {
  // The gate for nearly all changes of the pattern and the options. It drops requests while code
  // fills the fields or the start is not finished, postpones them within the 20 ms window, and
  // otherwise completes, searches and opens the next window.
  if (m_busy || !m_started) return;
  if (tmComplPending.isActive()) {
    m_searchPending = true;
    return;
  }
  // Completion runs before the comparison below, which thus sees the proposed text. If "foobar"
  // was searched and the user types "b" after "foo", the completed field reads "foobar" again and
  // no second search is needed.
  if (PrgProfile.UseCompl() && !m_skipCompletionOnce) CompletePattern(completionHint);
  // Used up by this request, whether or not a search follows.
  m_skipCompletionOnce = false;
  if (skipIfSame && edPattern->currentText() == m_lastPattern) return;
  RunSearch(0);
  // Without completion there is no window, and each request is searched at once. With it, the
  // candidates vanish three seconds after the last search, unless the user is in their list.
  if (PrgProfile.UseCompl()) {
    if (!frmEditHistory->HasFocus()) tmHideEditHistory.start();
    tmComplPending.start();
  }
}

// ---- completion -----------------------------------------------------------------

void TQuarryMainForm::BuildEditHistory() {
  // The list becomes a child of the panel that holds the fields, so that it can lie over the rows
  // below the pattern.
  QWidget* top = edDir->parentWidget();
  frmEditHistory = new TEditHistoryFrame(top);
  connect(frmEditHistory, &TEditHistoryFrame::wordChosen, this, [this](const QString& word) {
    SearchFromWord(word, false);
  });
  // Shared by both timers. When the pattern field loses the focus, the 20 ms of tmPatternExit let
  // the focus arrive at its new place first. If that is the candidate list, it stays open.
  auto hideUnlessFocused = [this] {
    if (!frmEditHistory->HasFocus()) HideEditHistory();
  };
  connect(&tmHideEditHistory, &QTimer::timeout, this, hideUnlessFocused);
  connect(&tmPatternExit, &QTimer::timeout, this, hideUnlessFocused);
  // Lets eventFilter notice when the drop-down list opens.
  edPattern->view()->installEventFilter(this);
}

// Null without a tab or view; the completion functions are then called with no word store. The
// pointer belongs to the current tab's process, so fetch it anew for each use and do not keep it.
TComplDB* TQuarryMainForm::CurrentCompletion() const {
  TSquIF* t = m_tabFrame ? m_tabFrame->Current() : nullptr;
  return t && t->View() ? &t->View()->Process()->Completion() : nullptr;
}

namespace {

// Copies the text, so the result does not depend on the life of the QString.
std::u16string U16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// The entries keep the order of the box, with the newest at the top.
std::vector<std::u16string> ComboItems(const QComboBox* combo) {
  std::vector<std::u16string> items;
  items.reserve(static_cast<std::size_t>(combo->count()));
  for (int i = 0; i < combo->count(); ++i) items.push_back(U16(combo->itemText(i)));
  return items;
}

}  // namespace

// Proposes an ending inside the field and, if asked, shows the candidates below it. Called from
// RequestSearch before the pattern is searched.
void TQuarryMainForm::CompletePattern(bool showCandidates) {
  QLineEdit* e = edPattern->lineEdit();
  const QString text = e->text();
  const int selLength = e->hasSelectedText() ? static_cast<int>(e->selectedText().size()) : 0;
  // With a selection, the typed part ends where the selection starts; without one, it ends at the
  // caret.
  const int selStart = selLength > 0 ? e->selectionStart() : e->cursorPosition();
  QString listText = text;
  // A proposal needs typed text before the caret and either a selection or the caret at the end.
  // With the caret in the middle, as in "abc|def", nothing is proposed and the candidates are
  // looked up for the whole text.
  if (!m_busy && selStart > 0 && (selLength > 0 || selStart == text.size())) {
    listText = text.left(selStart);
    const std::optional<TInlineCompletion> r = CompleteInline(U16(text), selStart, selLength, cbCaseSense->isChecked(),
                                                              CurrentCompletion(), ComboItems(edPattern));
    if (r) {
      m_busy = true;  // the proposal itself completes nothing further
      e->setText(ToQ(r->text));
      // The added ending is selected, so the next typed character replaces it and the user can
      // simply type on.
      e->setSelection(r->selStart, r->selEnd - r->selStart);
      m_busy = false;
    }
  }
  // Uses the typed part and not the completed text: with "rch" selected in "search", candidates
  // for "sea" are listed.
  if (showCandidates) ShowEditHistory(listText);
}

// Does nothing while the drop-down list is open, which would cover the same place, or while the
// user is choosing in the candidate list, whose content must not change then.
void TQuarryMainForm::ShowEditHistory(const QString& text) {
  if (edPattern->view()->isVisible() || frmEditHistory->HasFocus()) return;
  // Over the top panel from the directory row down, as wide as the panel.
  QWidget* top = frmEditHistory->parentWidget();
  const int y = edDir->geometry().top();
  // The height is at least 1, even if the panel has not been laid out yet. The size is set before
  // Capacity() is asked, which limits how many candidates are collected.
  frmEditHistory->setGeometry(0, y, top->width(), std::max(1, top->height() - y));
  const bool caseSensitive = cbCaseSense->isChecked();
  const std::vector<std::u16string> found = CollectCandidates(U16(text), caseSensitive, CurrentCompletion(),
                                                              ComboItems(edPattern), frmEditHistory->Capacity());
  // With fewer than two candidates there is nothing to choose, so an open list is closed too.
  if (found.size() < 2) {
    HideEditHistory();
    tmComplPending.stop();
    tmHideEditHistory.stop();
    return;
  }
  QStringList candidates;
  for (const std::u16string& c : found) candidates << ToQ(c);
  frmEditHistory->show();
  frmEditHistory->raise();
  frmEditHistory->SetCandidates(candidates, text, caseSensitive);
}

void TQuarryMainForm::HideEditHistory() {
  if (frmEditHistory) frmEditHistory->hide();
}

// Adds the state of boxes, menus and settings to the given flags. The order counts: smart case may
// take away the ignore-case flag set at the top, and the name search at the end overrides both.
SearchFlags TQuarryMainForm::ComposeFlags(SearchFlags flags) const {
  const bool ignoreCase = !cbCaseSense->isChecked();
  if (ignoreCase) flags |= sfIgnoreCase;
  if (cbHead->isChecked()) flags |= sfHead | (ignoreCase ? sfIgnoreCase : 0);
  if (cbWord->isChecked()) flags |= sfWord;
  if (miCodeAuto->isChecked()) {
    flags |= sfAutoCode;
  } else {
    // Item 0 is automatic detection and was handled above. A chosen code is stored as its position
    // from bit 24 up, so UTF-16 at position 3 gives 0x03000000.
    const QList<QAction*> items = codeGroup->actions();
    for (int i = 1; i < items.size(); ++i)
      if (items[i]->isChecked()) flags |= static_cast<SearchFlags>(i) << 24;
  }
  if (miSubDirectory->isChecked()) flags |= sfSubDirs;
  if (cbUseCache->isChecked()) flags |= sfUseCache;
  // Smart case: one upper-case letter makes the search case-sensitive, so "foo" also finds "Foo",
  // but "Foo" does not find "foo". With the box checked there is nothing to decide.
  if (PrgProfile.SmartCase() && !cbCaseSense->isChecked()) {
    const QString p = edPattern->currentText();
    if (std::any_of(p.begin(), p.end(), [](QChar c) { return c.isUpper(); })) flags &= ~sfIgnoreCase;
  }
  if (cbFilename->isChecked()) flags |= sfNameSearch;
  if (miCheckTimestamp->isChecked()) flags |= sfCheckTimestamp;
  if (miSortByFilename->isChecked()) flags |= sfSortByName;
  if (miOnlyFilename->isChecked()) flags |= sfFilesOnly;
  if (miRomajiMode->isChecked()) flags |= sfRomaji;
  if (miFoldKana->isChecked()) flags |= sfFoldKana;
  if (miFoldWidth->isChecked()) flags |= sfFoldWidth;
  if (miFoldVariants->isChecked()) flags |= sfFoldVariants;
  if (PrgProfile.UseMMF()) flags |= sfUseMMF;
  // The visibility of the Debug item mirrors the Debug setting, which is read at the start and
  // after the settings dialog.
  if (miDebug->isVisible()) flags |= sfDebug;
  // A search for names ignores case even for a pattern like "Foo", and the files-only flag is
  // removed from it. FilenameClicked hides the matching controls.
  if (flags & sfNameSearch) {
    flags &= ~sfFilesOnly;
    flags |= sfIgnoreCase;
  }
  return flags;
}

// Starts a search on the current tab with the fields as they are. Returns false if there is no tab
// or the tab refuses, and in that case the histories stay unchanged.
bool TQuarryMainForm::RunSearch(SearchFlags extraFlags) {
  LeaveShortcutMode();
  if (PrgProfile.AutoShortcut()) tmShortCut.start(PrgProfile.AutoShortcutTime());
  TSquIF* tab = m_tabFrame->Current();
  if (!tab) return false;
  SearchFlags flags = ComposeFlags(extraFlags);
  // One search collects words and then the request is spent, even if the tab refuses to start.
  if (m_collectWordsOnce) {
    flags |= sfCollectWords;
    m_collectWordsOnce = false;
  }
  // Recorded before the start, so a refused pattern counts as the last one too and is not tried
  // again by an unchanged field.
  m_lastPattern = edPattern->currentText();
  const __uxstrW andText = FromQ(edAND->text());
  if (!tab->StartSearch(FromQ(m_lastPattern), andText, FromQ(edDir->currentText()), FromQ(edMask->currentText()),
                        FromQ(edDirMask->currentText()), flags))
    return false;
  tab->SetAndText(andText);
  // Started again after the search has begun, so the full delay counts from here.
  if (PrgProfile.AutoShortcut()) tmShortCut.start(PrgProfile.AutoShortcutTime());
  // The file mask is compared with case, the directory and directory mask without. The pattern is
  // not added here, or every letter typed would leave an entry; PushPatternHistory does that at
  // chosen moments.
  PushHistory(edDir, edDir->currentText(), false, kDirHistory);
  PushHistory(edMask, edMask->currentText(), true, kMaskHistory);
  PushHistory(edDirMask, edDirMask->currentText(), false, kDirMaskHistory);
  // The status is polled from now on, and the idle turns saves the new history entries.
  tmStatus.start();
  RequestIdle();
  return true;
}

// ---- field handlers -------------------------------------------------------------

void TQuarryMainForm::PatternChanged() {
  if (m_busy) return;
  // Typing shows candidates and skips the search if the completed text equals the last one.
  RequestSearch(true, true);
}

void TQuarryMainForm::DirChanged() {
  if (m_busy) return;
  // Starting a running timer restarts it, so a path typed letter by letter is searched once, a
  // second after the last key. The shortcut labels belong to the old results and go away at once.
  tmUpdate.start();
  tmShortCut.stop();
  LeaveShortcutMode();
}

void TQuarryMainForm::MaskChanged() {
  if (m_busy) return;
  tmUpdate.start();
  tmShortCut.stop();
  LeaveShortcutMode();
}

void TQuarryMainForm::AndChanged() {
  if (m_busy) return;
  // The AND text is handed straight to the tab, with no RequestSearch.
  if (TSquIF* t = m_tabFrame->Current()) t->SetAndText(FromQ(edAND->text()));
}

void TQuarryMainForm::CaseClicked() { RequestSearch(false, false); }

void TQuarryMainForm::HeadClicked() {
  // Head and Word exclude each other. setChecked sends no clicked signal, so one search follows
  // and not two.
  if (cbHead->isChecked()) cbWord->setChecked(false);
  RequestSearch(false, false);
}

void TQuarryMainForm::WordClicked() {
  if (cbWord->isChecked()) cbHead->setChecked(false);
  RequestSearch(false, false);
}

void TQuarryMainForm::FilenameClicked() {
  const bool on = cbFilename->isChecked();
  // Case and Only Filename have no effect on a name search, as ComposeFlags overrides both, so
  // they are hidden while it is on.
  cbCaseSense->setVisible(!on);
  miCheckTimestamp->setVisible(false);
  miOnlyFilename->setVisible(!on);
  RequestSearch(false, false);
}

void TQuarryMainForm::UseCacheClicked(bool checked) {
  // Switching the cache on asks a question for a local folder; other folders and switching off
  // need none. No search is started in any case.
  if (!checked) return;
  if (!IsLocalFolder(FromQ(edDir->currentText()))) return;
  const auto answer =
      QMessageBox::question(this, QStringLiteral("Sifter"), Msg(0x1000002E), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No);
  // Closing the box counts as No, and the option is switched off again.
  if (answer != QMessageBox::Yes) cbUseCache->setChecked(false);
}

void TQuarryMainForm::CodeChosen() { RequestSearch(false, false); }

// ---- commands -------------------------------------------------------------------

void TQuarryMainForm::Clear() {
  // The pattern is not erased but selected, so the next key replaces it and the old text is still
  // there to use. It goes into the history first, except while the window is closing.
  LeaveShortcutMode();
  if (!m_closing) PushPatternHistory();
  HideEditHistory();
  const bool hadAnd = !edAND->text().isEmpty();
  m_busy = true;
  edPattern->lineEdit()->selectAll();
  if (hadAnd) edAND->clear();
  m_busy = false;
  edPattern->setFocus();
  edPattern->lineEdit()->selectAll();
  // m_busy kept AndChanged from passing the empty text on, so the tab is told here.
  if (hadAnd)
    if (TSquIF* t = m_tabFrame->Current()) t->SetAndText(__uxstrW());
}

void TQuarryMainForm::ChangePatternCase(bool upper) {
  const QString text = edPattern->currentText();
  const QString changed = upper ? text.toUpper() : text.toLower();
  // Text without letters to change, such as digits, starts no search.
  if (changed == text) return;
  m_busy = true;
  edPattern->setEditText(changed);
  m_busy = false;
  RequestSearch(false, false);
}

// Removes the pattern from the stored history and from the list, and empties the field. m_busy
// keeps the emptied field from starting a search.
void TQuarryMainForm::DeleteFromHistory() {
  const QString text = edPattern->currentText();
  if (text.isEmpty()) return;
  Histories().DeleteHistory(kPatternHistory, FromQ(text));
  m_busy = true;
  // Matches the exact case, so deleting "Foo" leaves "foo" in the list.
  const int index = edPattern->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) edPattern->removeItem(index);
  edPattern->setEditText(QString());
  m_busy = false;
  HideEditHistory();
  edPattern->setFocus();
  // The entries have moved up, so a remembered position would point at another one.
  m_historyIndex = -1;
}

void TQuarryMainForm::SearchClipboard() {
  // Only the first line counts, without blanks at its ends: "  foo " followed by a second line
  // gives "foo". If nothing is left, SearchFromWord returns without a search.
  const QString text = QApplication::clipboard()->text().section(QLatin1Char('\n'), 0, 0).trimmed();
  m_busy = true;
  edAND->clear();
  m_busy = false;
  SearchFromWord(text, false);
  edPattern->setFocus();
  // Set after the search has started, because RunSearch calls LeaveShortcutMode, which clears it.
  m_searchedByCommand = true;
}

void TQuarryMainForm::HistoryBack() {
  const int count = edPattern->count();
  // Item 0 is the newest. From the idle state -1 the first step goes to item 1, so with three
  // items the steps are 1 and 2, and then the position stays.
  const int next = m_historyIndex < 0 ? 1 : m_historyIndex + 1;
  if (next >= count) return;
  m_historyIndex = next;
  m_busy = true;
  edPattern->setEditText(edPattern->itemText(next));
  edPattern->lineEdit()->selectAll();
  m_busy = false;
  RequestSearch(false, false);
}

void TQuarryMainForm::HistoryForward() {
  // The way back to newer entries: from 2 to 1 and 0, where it ends. Before any step back the
  // index is -1 and nothing happens.
  if (m_historyIndex <= 0) return;
  --m_historyIndex;
  m_busy = true;
  edPattern->setEditText(edPattern->itemText(m_historyIndex));
  edPattern->lineEdit()->selectAll();
  m_busy = false;
  RequestSearch(false, false);
}

void TQuarryMainForm::ParentDirectory() {
  const QString text = edDir->currentText();
  const QString parent = ToQ(ParentFolder(FromQ(text)));
  // At the top of the tree the parent is the folder itself, and nothing changes.
  if (parent == text) return;
  // Set without m_busy on purpose: DirChanged then starts the delayed search, so several steps
  // upward lead to one search.
  edDir->setEditText(parent);
  edDir->lineEdit()->setCursorPosition(static_cast<int>(parent.size()));
}

void TQuarryMainForm::ApplySearchSet(int tag) {
  // The sets are loaded in FirstShow and do not exist earlier.
  if (!m_searchSets) return;
  int index = -1;
  if (tag < 0) {
    // Undoes the coding of the menu command: -1 gives index 0, -3 gives index 2. Tags from 1 to 10
    // are looked up by their shortcut instead.
    index = -1 - tag;
  } else {
    index = m_searchSets->FindByShortcut(ShortcutForTag(tag));
  }
  if (index < 0 || static_cast<std::size_t>(index) >= m_searchSets->Count()) return;
  __uxstrW dir = FromQ(edDir->currentText()), mask = FromQ(edMask->currentText());
  // Works on copies of both fields, so a false result leaves the window untouched.
  if (!ApplySetToFields(*(*m_searchSets)[static_cast<std::size_t>(index)], dir, mask)) return;
  m_busy = true;
  edDir->setEditText(ToQ(dir));
  edMask->setEditText(ToQ(mask));
  m_busy = false;
  // An edit made just before may still have a delayed search waiting. It would repeat the one
  // requested here.
  tmUpdate.stop();
  RequestSearch(false, false);
}

void TQuarryMainForm::ToggleFilesOnlyView() {
  TSquIF* t = m_tabFrame->Current();
  if (!t || !t->View()) return;
  // Changes the display of the present results without a new search.
  t->View()->SetFilesOnly(miOnlyFileName->isChecked());
}

void TQuarryMainForm::SetSortOrder(int sort) {
  TSquIF* t = m_tabFrame->Current();
  if (!t || !t->View()) return;
  std::uint16_t type = t->View()->GetSortType();
  // Hit count is one bit that combines with any order. A negative value flips it and keeps the
  // order; an order replaces the old one and keeps the bit. Small with hit count becomes
  // kSortHitCount | 4.
  if (sort < 0) type ^= kSortHitCount;
  else type = static_cast<std::uint16_t>((type & kSortHitCount) | sort);
  t->View()->SetSortType(type);
}

void TQuarryMainForm::NewTabCommand() {
  if (m_tabFrame->Count() >= kMaxTabs) {
    QMessageBox::information(this, QStringLiteral("Sifter"), Msg(0x1000000D));
    return;
  }
  QString name = m_tabFrame->UniqueCaptionFrom(m_tabFrame->CurrentCaption());
  QString dir = edDir->currentText();
  if (!AskNewTab(this, m_tabFrame, name, dir)) return;
  // Position and inputs are taken before the tab is created, while the old tab is still the
  // current one.
  const int after = m_tabFrame->CurrentIndex();
  TSearchParams params;
  ReadInputs(params);
  TSquIF* tab = m_tabFrame->NewTab(name, false);
  if (!tab) return;
  PlaceNewTab(tab, after, params, dir);
}

// A new or reopened tab: takes the current inputs, goes right of the tab
// that was current, and the tab list is saved.
void TQuarryMainForm::PlaceNewTab(TSquIF* tab, int after, const TSearchParams& params, const QString& dir) {
  m_tabFrame->LoadTab(tab, &params);
  m_tabFrame->ActivateTab(tab);
  // The new tab goes next to the one that was current: with index 2 before, it moves to 3.
  m_tabFrame->MoveCurrentTab(after + 1);
  // The directory comes after the activation, so that switching tabs cannot replace it. If the
  // text differs, DirChanged starts the delayed search.
  edDir->setEditText(dir);
  if (IsLocalFolder(FromQ(dir))) cbUseCache->setChecked(false);
  m_tabFrame->SaveTabs();
}

void TQuarryMainForm::CloseTabCommand() {
  if (m_tabFrame->Count() == 0) return;
  const QString question = Msg(0x10000007).replace(QStringLiteral("%s"), m_tabFrame->CurrentCaption());
  if (QMessageBox::question(this, QStringLiteral("Sifter"), question, QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes)
    return;
  // The last tab is not removed: the window closes instead, and the tab is still there when
  // TearDown saves the list.
  if (m_tabFrame->Count() > 1) m_tabFrame->CloseCurrentTab();
  else close();
  miReopenTab->setEnabled(m_tabFrame->CanReopen());
}

void TQuarryMainForm::ReopenTabCommand() {
  if (m_tabFrame->Count() >= kMaxTabs) {
    QMessageBox::information(this, QStringLiteral("Sifter"), Msg(0x1000000D));
    return;
  }
  // As for a new tab, position, directory and inputs belong to the tab that is current now and
  // must be read before reopening.
  const int after = m_tabFrame->CurrentIndex();
  const QString dir = edDir->currentText();
  TSearchParams params;
  ReadInputs(params);
  TSquIF* tab = m_tabFrame->ReopenTab();
  if (!tab) return;
  PlaceNewTab(tab, after, params, dir);
}

void TQuarryMainForm::WindowListCommand() {
  if (ShowWindowList(this, m_tabFrame)) {
    // A true result means the list of tabs may have changed, so it is saved and the title is
    // brought up to date.
    m_tabFrame->SaveTabs();
    UpdateCaption();
  }
}

// ---- settings, bookmarks -----------------------------------------------------------

void TQuarryMainForm::ShowSettingsDialog(int page) {
  ShowSettings(this, page, m_tabFrame, sendLogCommand);
  // The dialog may have changed the Debug setting. The item's visibility also decides the debug
  // flag of later searches.
  miDebug->setVisible(PrgProfile.ReadInt(u"Config", u"Debug", 0) != 0);
}

void TQuarryMainForm::BookmarkCommand() {
  TSquIF* tab = m_tabFrame->Current();
  TSquViewFrame* view = tab ? tab->View() : nullptr;
  if (!view) return;
  __uxstrW path, text;
  int line = 0, column = 0;
  // Without a selected row that stands for a hit there is nothing to mark.
  if (!view->HitInfo(view->SelectedRow(), path, line, column, text)) return;
  BookmarkMan().MarkWord(path, line, column, text, FromQ(edPattern->currentText()), true);
  // The bookmark is written to its file by a later idle turn.
  RequestIdle();
}

void TQuarryMainForm::ShowDebugWindow() {
  // The window is created at the first call and then reused. Its callback looks up the current tab
  // each time, so it follows tab switches, and gives an empty list without one.
  if (!m_debugWindow)
    m_debugWindow = new TDebugForm(this, PrgProfile, [this] {
      TSquIF* tab = m_tabFrame->Current();
      TSquViewFrame* view = tab ? tab->View() : nullptr;
      TSearchProcI* process = view ? view->Process() : nullptr;
      return process ? process->WorkerBacklogs() : std::vector<std::pair<int, int>>{};
    });
  m_debugWindow->show();
  m_debugWindow->raise();
}

void TQuarryMainForm::ShowHelp() {
  const QString address = Msg(0x1000003C);
  if (!address.isEmpty()) QDesktopServices::openUrl(QUrl(address));
}

void TQuarryMainForm::ShowAbout() {
  // The leading :: picks the free function. Without it the name would mean this very method.
  if (::ShowAbout(this, PrgProfile)) UpgradeCommand(false);
}

void TQuarryMainForm::RebuildWebSearchMenu() {
  // The pattern is read when a site is chosen, not when the menu is built.
  BuildWebSearchMenu(miWebSearch, PrgProfile,
                     [this](int index) { RunWebSearch(PrgProfile, index, edPattern->currentText()); });
}

void TQuarryMainForm::UpgradeCommand(bool viaWebPage) {
  // Only a relauncher that took over closes the window.
  if (Upgrade(this, PrgProfile, viaWebPage)) close();
}

// ---- keys -----------------------------------------------------------------------

bool TQuarryMainForm::DeleteWordBackIn(QLineEdit* edit, int kind) {
  // DeleteWordBack edits the copy and returns the new caret position. The word class decides where
  // a word ends: 0 is for patterns, any other kind for masks.
  __uxstrW text = FromQ(edit->text());
  const int caret = DeleteWordBack(text, edit->cursorPosition(), edit->selectionStart(),
                                   static_cast<int>(edit->selectedText().size()),
                                   kind == 0 ? TWordClass::Pattern : TWordClass::Mask);
  // Text first and caret second, since setText moves the caret to the end. The change handlers run
  // as if the user had typed it, so a search follows.
  edit->setText(ToQ(text));
  edit->setCursorPosition(caret);
  return true;
}

// Sees the keys and focus changes of the fields before they do. Returning true uses the event up;
// everything else goes on to the base class.
bool TQuarryMainForm::eventFilter(QObject* watched, QEvent* event) {
  // A combo box's events are its edit's.
  if (auto* combo = qobject_cast<QComboBox*>(watched); combo && combo->lineEdit()) watched = combo->lineEdit();
  if (watched == edPattern->view() && event->type() == QEvent::Show) {  // the pattern's list drops down
    LeaveShortcutMode();
    HideEditHistory();
  } else if (watched == edPattern->lineEdit() && event->type() == QEvent::FocusIn) {
    m_patternFocused = true;
  } else if (watched == edPattern->lineEdit() && event->type() == QEvent::FocusOut) {
    // The hiding is delayed, as the focus has not reached its new owner yet.
    m_patternFocused = false;
    tmPatternExit.start();
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QMainWindow::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Keeps the three modifiers that matter here and ignores others, such as the keypad flag that
  // some platforms add to arrow keys.
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (key->key() == Qt::Key_Backspace && mods == Qt::ControlModifier) {
    // Accepting the override keeps the key from being taken as a shortcut. It then arrives as a
    // normal key press and is handled below.
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    if (watched == edDir->lineEdit()) ParentDirectory();
    else if (watched == edPattern->lineEdit() || watched == edAND)
      DeleteWordBackIn(static_cast<QLineEdit*>(watched), 0);
    else DeleteWordBackIn(static_cast<QLineEdit*>(watched), 1);
    return true;
  }
  // While the drop-down list is open these keys belong to it.
  if (event->type() == QEvent::KeyPress && watched == edPattern->lineEdit() && !edPattern->view()->isVisible()) {
    TSquIF* t = m_tabFrame->Current();
    TSquViewFrame* v = t ? t->View() : nullptr;
    switch (key->key()) {
      case Qt::Key_Backspace:
      case Qt::Key_Delete: {
        QLineEdit* e = edPattern->lineEdit();
        // Otherwise completion would at once propose what was just deleted: after Backspace on the
        // selected "rch" of "search", the field would read "search" again. RequestSearch clears
        // the flag.
        if (e->hasSelectedText() || e->cursorPosition() == e->text().size()) m_skipCompletionOnce = true;
        if (e->hasSelectedText()) HideEditHistory();
        break;
      }
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        if (v) {
          // The focus stays in the pattern field, so the result list gets a copy of the key and
          // scrolls while the user can go on typing.
          QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers());
          QApplication::sendEvent(v->ResultList(), &copy);
        }
        return true;
      case Qt::Key_Down:
        // Moves from the field into the results and selects the first row if none is selected.
        // Without rows, or with a modifier, the key keeps its usual meaning.
        if (mods == Qt::NoModifier && v && v->Rows().Count() > 0) {
          v->ResultList()->setFocus();
          if (v->SelectedRow() < 0) v->SelectRow(0);
          return true;
        }
        break;
      case Qt::Key_Up:
        if (mods == Qt::NoModifier && v && v->Rows().Count() > 0) {
          v->UpFromInput();
          return true;
        }
        break;
      default: break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TQuarryMainForm::keyPressEvent(QKeyEvent* event) {
  // Remembers a press of Ctrl on its own. A different key that arrives here before the release
  // cancels it.
  if (event->key() == Qt::Key_Control) {
    m_ctrlAlone = true;
    m_ctrlDownTick = QDateTime::currentMSecsSinceEpoch();
  } else {
    m_ctrlAlone = false;
  }
  QMainWindow::keyPressEvent(event);
}

void TQuarryMainForm::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Control) {
    // Ends a round of Ctrl+Tab: the tab reached now counts as the most recent.
    if (m_toggleMark > 0) {
      m_toggleMark = 0;
      m_tabFrame->CommitRecent();
    }
    // A short tap on Ctrl switches the shortcut mode: released after 120 ms it does, after 200 ms
    // it does not.
    if (m_ctrlAlone && QDateTime::currentMSecsSinceEpoch() - m_ctrlDownTick <= 150) {
      if (m_shortcutMode) LeaveShortcutMode();
      else EnterShortcutMode(0);
    }
    m_ctrlAlone = false;
  }
  QMainWindow::keyReleaseEvent(event);
}

// ---- histories ------------------------------------------------------------------

void TQuarryMainForm::PushHistory(QComboBox* combo, const QString& text, bool caseSensitive,
                                  const char16_t* historyName) {
  // Moves the text to the top of the list or adds it there, and stores it. From a, b, c the push
  // of c gives c, a, b. Empty text is ignored.
  if (text.isEmpty()) return;
  const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  int found = -1;
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i).compare(text, cs) == 0) {
      found = i;
      break;
    }
  // Already at the top, so neither the list nor the position in the history changes. This is what
  // lets HistoryBack keep its place while its searches repeat the same directory and masks.
  if (found == 0) return;
  // The old value is restored at the end, not simply false, so that a caller who had set m_busy
  // keeps its protection.
  const bool was = m_busy;
  m_busy = true;
  // Removing and inserting items can change the text of the field, so text and caret are put back.
  // The user may be typing there.
  const QString edit = combo->currentText();
  const int caret = combo->lineEdit()->cursorPosition();
  if (found > 0) combo->removeItem(found);
  combo->insertItem(0, text);
  combo->setEditText(edit);
  combo->lineEdit()->setCursorPosition(caret);
  m_busy = was;
  m_historyIndex = -1;
  Histories().AddHistory(historyName, FromQ(text));
}

void TQuarryMainForm::PushPatternHistory() {
  const QString text = edPattern->currentText();
  // A single character is not worth an entry; two are the minimum.
  if (text.size() > 1) PushHistory(edPattern, text, true, kPatternHistory);
}

void TQuarryMainForm::LoadHistory(QComboBox* combo, const char16_t* historyName) {
  TStringList list;
  // Without a stored history the list stays as it is.
  if (!Histories().LoadHistory(historyName, list, true)) return;
  const bool was = m_busy;
  m_busy = true;
  const QString text = combo->currentText();
  combo->clear();
  // The stored list ends with the newest entry, so it is read backwards to put that at the top.
  // Entries beyond the box's limit of 100 are not added, which leaves out the oldest. An empty
  // list skips the loop.
  for (std::size_t i = list.Count(); i-- > 0;) combo->addItem(ToQ(*list[i]));
  combo->setEditText(text);
  m_busy = was;
}

// ---- the callback side ----------------------------------------------------------

void TQuarryMainForm::ShowStatus(TSquIF* tab, const QString& text, int lapseMs, int hitLines, int hitFiles,
                                 int totalFiles, int speed) {
  // Reports from a background tab are dropped; a null tab is accepted as meant for the window.
  if (tab && tab != m_tabFrame->Current()) return;
  // Status text and warning take turns: the warning text is kept while a status is shown and comes
  // back when the status is empty.
  if (!text.isEmpty()) lbWarning->hide();
  else if (!lbWarning->text().isEmpty()) lbWarning->show();
  lbStatus->setText(text);
  const int values[5] = {lapseMs, hitLines, hitFiles, totalFiles, speed};
  // The timer reports four times a second, so the counts are formatted again only if one of the
  // five numbers has changed.
  if (std::equal(values, values + 5, m_status)) return;
  std::copy(values, values + 5, m_status);
  lbTime->setText(ToQ(FormatStatusCounts(lapseMs, hitLines, hitFiles, totalFiles, speed)));
}

void TQuarryMainForm::ShowWarning(TSquIF* tab, const QString& text) {
  if (tab && tab != m_tabFrame->Current()) return;
  lbWarning->setText(text);
  lbWarning->setVisible(!text.isEmpty() && lbStatus->text().isEmpty());
}

void TQuarryMainForm::ReadInputs(TSearchParams& p) {
  p.pattern = FromQ(edPattern->currentText());
  p.dir = FromQ(edDir->currentText());
  p.mask = FromQ(edMask->currentText());
  p.dirMask = FromQ(edDirMask->currentText());
  p.andPattern = FromQ(edAND->text());
  // Passes 0, so flags of a single command, such as sfSpecial, do not get into a tab's saved
  // inputs.
  p.flags = ComposeFlags(0);
  TSquIF* t = m_tabFrame ? m_tabFrame->Current() : nullptr;
  // Without a tab or view the sort type is the default, 0.
  p.sort = (t && t->View()) ? t->View()->GetSortType() : 0;
}

void TQuarryMainForm::WriteInputs(const TSearchParams& p) {
  // The counterpart of ReadInputs: puts a tab's inputs into the fields. m_busy holds the edit
  // handlers back, and setChecked sends no clicked, so restoring a tab starts no search.
  const bool was = m_busy;
  m_busy = true;
  edPattern->setEditText(ToQ(p.pattern));
  edDir->setEditText(ToQ(p.dir));
  edMask->setEditText(ToQ(p.mask));
  edDirMask->setEditText(ToQ(p.dirMask));
  edAND->setText(ToQ(p.andPattern));
  cbHead->setChecked(p.flags & sfHead);
  miSubDirectory->setChecked(p.flags & sfSubDirs);
  cbCaseSense->setChecked(!(p.flags & sfIgnoreCase));
  cbWord->setChecked(p.flags & sfWord);
  if (p.flags & sfAutoCode) {
    miCodeAuto->setChecked(true);
  } else {
    // The reverse of the coding in ComposeFlags: 0x02000000 gives 2, which is UTF-8. A code of 0
    // or one beyond the list falls back to automatic detection.
    const int code = static_cast<int>((p.flags >> 24) & 0xF);
    const QList<QAction*> items = codeGroup->actions();
    (code > 0 && code < items.size() ? items[code] : miCodeAuto)->setChecked(true);
  }
  cbUseCache->setChecked(p.flags & sfUseCache);
  miFoldKana->setChecked(p.flags & sfFoldKana);
  miFoldWidth->setChecked(p.flags & sfFoldWidth);
  miFoldVariants->setChecked(p.flags & sfFoldVariants);
  TSquIF* t = m_tabFrame->Current();
  if (t && t->View()) t->View()->SetSortType(p.sort);
  // The restored pattern counts as searched, so an unchanged field does not trigger a search.
  m_lastPattern = ToQ(p.pattern);
  // A delayed search for the inputs that were just replaced must not run with these ones.
  tmUpdate.stop();
  m_busy = was;
}

void TQuarryMainForm::UpdateCaption() {
  const QString caption = m_tabFrame->CurrentCaption();
  setWindowTitle(caption.isEmpty() ? QStringLiteral("Sifter") : QStringLiteral("Sifter - ") + caption);
}

void TQuarryMainForm::TabActivated() {
  // Closes what belonged to the work before the switch, then brings title, focus, check mark and
  // status in line with the tab now in front.
  LeaveShortcutMode();
  HideEditHistory();
  UpdateCaption();
  edPattern->setFocus();
  edPattern->lineEdit()->selectAll();
  TSquIF* t = m_tabFrame->Current();
  if (t && t->View()) {
    miOnlyFileName->setChecked(t->View()->FilesOnly());
    // The labels still show the numbers of the earlier tab, and this replaces them.
    t->View()->ReportStatus();
  }
}

void TQuarryMainForm::EnterShortcutMode(int tool) {
  // A directory or mask field would take the next keys as text, so the focus moves to the pattern
  // first.
  if (edDir->lineEdit()->hasFocus() || edMask->lineEdit()->hasFocus() || edDirMask->lineEdit()->hasFocus())
    edPattern->setFocus();
  // The labels on result rows belong to the result view; until it draws
  // them there is no shortcut mode to enter.
  m_shortcutTool = tool;
  m_searchedByCommand = false;
  tmShortcutDelay.stop();
  TSquIF* t = m_tabFrame->Current();
  if (!t || !t->View() || t->View()->Rows().Count() == 0) return;
  t->View()->ShowLabels(tool != 0);
  // The view decides whether labels are really shown. If not, the mode stays off and the next key
  // press tries to enter again.
  m_shortcutMode = t->View()->LabelsShown();
}

void TQuarryMainForm::LeaveShortcutMode() {
  // May be called at any time, also when the mode is off. It clears m_searchedByCommand as well,
  // so code that wants that flag must set it after this call.
  tmShortcutDelay.stop();
  m_searchedByCommand = false;
  m_shortcutMode = false;
  if (TSquIF* t = m_tabFrame->Current(); t && t->View()) t->View()->HideLabels();
}

// ---- shutdown -------------------------------------------------------------------

void TQuarryMainForm::closeEvent(QCloseEvent* event) {
  // With the Debug setting off, the searches are told to stop before anything is saved. TearDown
  // stops them in either case.
  if (!PrgProfile.ReadInt(u"Config", u"Debug", 0)) m_tabFrame->StopAll();
  m_closing = true;
  // The sets are missing if the window was never shown. Writing then would replace the saved ones
  // with nothing.
  if (m_searchSets) {
    TStringList list;
    m_searchSets->SaveSets(list);
    if (TRegKey* key = PrgProfile.Section(u"Main")) WriteList(*key, u"SearchSet", list, u'\x07');
  }
  TearDown();
  event->accept();
}

void TQuarryMainForm::TearDown() {
  // Called by closeEvent and by the destructor, and does its work once. A window that was never
  // shown has loaded nothing, so saving would overwrite the stored tabs and placement with initial
  // values.
  if (m_tornDown || !m_shown) {
    m_tornDown = true;
    return;
  }
  m_tornDown = true;
  m_idleTimer.stop();
  for (QTimer* t : {&tmUpdate, &tmShortCut, &tmShortcutDelay, &tmHideEditHistory, &tmPatternExit, &tmComplPending,
                    &tmStatus})
    t->stop();
  // What can bring in new work from outside is shut off first, so no word or capture arrives while
  // the tabs are being stopped and saved.
  if (m_versionUp) m_versionUp->StopBackgroundCheck();
  m_otherPrograms->StopCapture(PrgProfile);
  DirSelect->Close();
  m_dropBox.reset();
  m_otherPrograms->StopService();
  // The searches end before the tabs are saved.
  m_tabFrame->StopAll();
  {
    // The block limits the life of the batch, which covers all the settings written inside it.
    TSettingsBatch batch(PrgProfile);
    if (TRegKey* key = PrgProfile.Section(u"Main")) {
      // For a maximized or minimized window this is the size it returns to, so the next start does
      // not take the maximized size for the normal one.
      const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
      SavePlacement(*key, TPlaceRect{g.x(), g.y(), g.width(), g.height()}, true, nullptr);
    }
    PrgProfile.WriteInt(u"Main", u"WordCentering", m_wordCentering ? 1 : 0);
    PrgProfile.WriteInt(u"Main", u"ViewTop", m_viewTop ? 1 : 0);
    m_tabFrame->SaveTabs();
  }
  // No idle turn comes after this, so the pending entries are written here.
  Histories().FlushHistories();
  // The fields are emptied after the tabs are saved, so the empty text cannot end up in them, and
  // with m_busy set, so it starts no search.
  m_busy = true;
  edPattern->setEditText(QString());
  edAND->clear();
  m_busy = false;
}
