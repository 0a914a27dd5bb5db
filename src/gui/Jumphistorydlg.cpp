/*
 * Lists the recorded jumps and lets the user filter, reopen, bookmark, copy or delete them. Data
 * passes from ReadJumps into m_words, through BuildJumpRows into m_rows and from there into the
 * list items; Fill runs the whole path, FillRows only the part after the reading. Each item
 * carries its index into m_rows, by which the commands find their row, so rows and items must be
 * rebuilt together. Placement, column widths and sort order are restored when the dialog is first
 * shown and written whenever it is hidden.
 */
#include "gui/Jumphistorydlg.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

#include "app/Hitopen.h"
#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "app/Viewtext.h"
#include "commonLib/regprofile.h"
#include "gui/Dlgutil.h"
#include "gui/Settingdlg.h"
#include "history/Bookmarkman.h"
#include "history/Jumphist.h"
#include "squ/Squdef.h"

namespace {

// The settings section for the dialog's placement, its column widths and ViewSort.
constexpr const char16_t* kSection = u"History";
// Role in column 0 that holds the item's index into m_rows.
constexpr int kRowIndex = Qt::UserRole + 1;

}  // namespace

TJumpHistoryDialog::TJumpHistoryDialog(QWidget* owner, TJumpHistory& jumps, TBookmarkMan* bookmarks,
                                       TRegProfile& profile)
    : QDialog(owner), m_owner(owner), m_jumps(jumps), m_bookmarks(bookmarks), m_profile(profile) {
  DlgNamed(this, "TJumpHistoryDialog");
  setWindowTitle(tr("Jump History"));
  setSizeGripEnabled(true);
  resize(640, 420);
  auto* grid = new QGridLayout(this);
  cbSort = DlgNamed(new QComboBox(this), "cbSort");
  cbSort->addItems({tr("Date"), tr("Frequency"), tr("Filename")});
  lbCount = DlgNamed(new QLabel(this), "lbCount");
  edSearch = DlgNamed(new QLineEdit(this), "edSearch");
  lvHistory = DlgNamed(new QTreeWidget(this), "lvHistory");
  lvHistory->setRootIsDecorated(false);
  lvHistory->setHeaderLabels({tr("FileName"), tr("Pattern"), tr("Date")});
  lvHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvHistory->setUniformRowHeights(true);
  lvHistory->setContextMenuPolicy(Qt::CustomContextMenu);
  lvHistory->setColumnWidth(0, 360);
  lvHistory->setColumnWidth(1, 120);
  auto label = [&](const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text, this);
    // The buddy receives the focus when the label's Alt key is pressed.
    l->setBuddy(buddy);
    return l;
  };
  grid->addWidget(label(tr("&Sort:"), cbSort), 0, 0);
  grid->addWidget(cbSort, 0, 1);
  grid->addWidget(lbCount, 0, 2);
  grid->addWidget(label(tr("S&earch:"), edSearch), 0, 3);
  grid->addWidget(edSearch, 0, 4);
  grid->addWidget(lvHistory, 1, 0, 1, 5);
  auto* buttons = new QHBoxLayout;
  btnOpen = DlgNamed(new QPushButton(tr("Open &Editor"), this), "btnOpen");
  btnClose = DlgNamed(new QPushButton(tr("Close"), this), "btnClose");
  buttons->addStretch(1);
  buttons->addWidget(btnOpen);
  buttons->addWidget(btnClose);
  grid->addLayout(buttons, 2, 0, 1, 5);
  grid->setColumnStretch(4, 1);
  connect(btnOpen, &QPushButton::clicked, this, [this] { OpenEditor(true); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  pmHistory = DlgNamed(new QMenu(this), "pmHistory");
  auto item = [&](const char* name, const QString& text, const QKeySequence& key, auto fn) {
    QAction* a = pmHistory->addAction(text);
    a->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) {
      a->setShortcut(key);
      a->setShortcutContext(Qt::WindowShortcut);
    }
    // A shortcut works through the widgets its action was added to. Adding the action to the
    // dialog as well makes the keys work while the context menu is closed.
    addAction(a);
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  miOpenEditor = item("miOpenEditor", tr("Open &Editor"), QKeySequence(Qt::Key_Return), [this] { OpenEditor(true); });
  item("miAddBookmark", tr("Add to &Bookmark"), QKeySequence(), [this] { AddToBookmark(); });
  miCopy = item("miCopy", tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] { CopySelected(); });
  miDelete = item("miDelete", tr("&Delete from History"), QKeySequence(Qt::Key_Delete), [this] { DeleteSelected(); });
  pmHistory->addSeparator();
  item("miSelectAll", tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] { lvHistory->selectAll(); });
  item("miRefresh", tr("&Refresh"), QKeySequence(Qt::Key_F5), [this] { Fill(); });
  item("miOpenFile", tr("&Open History File"), QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
    // The dialog closes only when the file was opened; after a failure it stays behind the
    // warning.
    if (OpenHistoryFile()) accept();
  });
  item("miClose", tr("Close"), QKeySequence(), [this] { reject(); });
  item("miHelp", tr("&Help"), QKeySequence(Qt::Key_F1), [] {});
  // "Add to Bookmark" has no key; the list's own Enter is the menu's.
  connect(lvHistory, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // The menu is brought in line with the selection just before it appears.
    UpdateMenu();
    pmHistory->popup(lvHistory->viewport()->mapToGlobal(p));
  });
  connect(lvHistory, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateMenu(); });
  // A double click leaves the dialog open for further jumps, while the button and the menu command
  // close it once the editor has started.
  connect(lvHistory, &QTreeWidget::itemDoubleClicked, this, [this] { OpenEditor(false); });
  // Another sort order reads the history again, because the order is passed to ReadJumps as well
  // as to BuildJumpRows.
  connect(cbSort, &QComboBox::currentIndexChanged, this, [this] { Fill(); });
  connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_search = text;
    // Typing only filters what was read last, so no keystroke reads the history file.
    FillRows();
    // The refill dropped the selection. With a search text the first match becomes current and
    // selected, which is what OpenEditor asks for, so it can be opened without a click. With an
    // empty search nothing is selected and the commands stay disabled.
    if (!text.isEmpty() && lvHistory->topLevelItemCount() > 0) {
      lvHistory->clearSelection();
      lvHistory->setCurrentItem(lvHistory->topLevelItem(0));
      lvHistory->topLevelItem(0)->setSelected(true);
    }
  });
  edSearch->installEventFilter(this);
  InstallWordDelete(edSearch, false);
}

void TJumpHistoryDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Placement, sort order and first selection are set up once; showing the same dialog again keeps
  // its state.
  if (m_placed) return;
  m_placed = true;
  RestoreDialogPlacement(m_profile, kSection, this, m_owner, true);
  RestoreListColumns(m_profile, kSection, lvHistory);
  int sort = m_profile.ReadInt(kSection, u"ViewSort", 0);
  // A stored value outside the known sort orders falls back to 0, the Date entry.
  if (sort < 0 || sort >= kJumpSortCount) sort = 0;
  {
    // Without the blocker a changed index would run Fill through the combo box's signal, and the
    // call below would read the history a second time.
    const QSignalBlocker block(cbSort);
    cbSort->setCurrentIndex(sort);
  }
  Fill();
  if (lvHistory->topLevelItemCount() > 0) {
    lvHistory->setCurrentItem(lvHistory->topLevelItem(0));
    lvHistory->topLevelItem(0)->setSelected(true);
  }
  // Typing filters at once, and eventFilter passes the arrow keys on to the list, so both work
  // without moving the focus.
  edSearch->setFocus();
}

// Closing by any button or key hides the dialog, so the settings are written on accept and reject
// alike. The batch lives to the end of the function and spans all the writes.
void TJumpHistoryDialog::hideEvent(QHideEvent* event) {
  TSettingsBatch batch(m_profile);
  SaveDialogPlacement(m_profile, kSection, this, m_owner, true);
  SaveListColumns(m_profile, kSection, lvHistory);
  m_profile.WriteInt(kSection, u"ViewSort", cbSort->currentIndex());
  QDialog::hideEvent(event);
}

void TJumpHistoryDialog::Fill() {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  m_words.Clear();
  // Whatever a failed read left behind is dropped, so the list comes up empty and not half filled.
  if (!m_jumps.ReadJumps(m_words, JumpSortMode(cbSort->currentIndex()))) m_words.Clear();
  FillRows();
  QApplication::restoreOverrideCursor();
}

void TJumpHistoryDialog::FillRows() {
  // Replaces m_rows, which ends the validity of references into it and of the indexes in the old
  // items; the list is therefore cleared and filled again right away.
  m_rows = BuildJumpRows(m_words, cbSort->currentIndex(), FromQ(m_search));
  lvHistory->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(m_rows.size()));
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    const TJumpRow& r = m_rows[i];
    auto* item = new QTreeWidgetItem({ToQ(r.caption), ToQ(r.pattern), ToQ(r.date)});
    item->setData(0, kRowIndex, static_cast<int>(i));
    items.push_back(item);
  }
  lvHistory->addTopLevelItems(items);
  // Counts the rows that passed the search, not all recorded jumps.
  lbCount->setText(ToQ(GroupDigits(static_cast<std::int64_t>(m_rows.size()))));
  // Called directly because the first fill changes no selection and so raises no signal; without
  // it the commands would stay enabled over an empty list.
  UpdateMenu();
}

std::vector<int> TJumpHistoryDialog::SelectedRows() const {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : lvHistory->selectedItems()) rows.push_back(item->data(0, kRowIndex).toInt());
  // selectedItems promises no list order; sorting the indexes makes copied captions follow the
  // order on screen.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Disabling an action also switches off its shortcut, so the keys follow the selection like the
// menu entries do.
void TJumpHistoryDialog::UpdateMenu() {
  const bool any = !lvHistory->selectedItems().isEmpty();
  miOpenEditor->setEnabled(any);
  miCopy->setEnabled(any);
  miDelete->setEnabled(any);
  btnOpen->setEnabled(any);
}

bool TJumpHistoryDialog::OpenEditor(bool close) {
  QTreeWidgetItem* item = lvHistory->currentItem();
  // Acts on the current item alone, even when several are selected. In this selection mode the
  // current item can be unselected, for instance after a Ctrl+click on it, and then nothing opens.
  if (!item || !item->isSelected()) return false;
  // r refers into m_rows, so nothing may refill the rows before its last use in RecordJump.
  const TJumpRow& r = m_rows[static_cast<std::size_t>(item->data(0, kRowIndex).toInt())];
  THitRef hit;
  hit.path = r.path;
  // Negative positions become 0 for both the editor and the recorded jump.
  hit.line = std::max(r.line, 0);
  hit.column = std::max(r.column, 0);
  const TOpenResult result = OpenHit(TOpenTarget::Editor, ReadOpenTemplate(m_profile, TOpenTarget::Editor), hit,
                                     r.pattern, nullptr);
  if (result != TOpenResult::Started) {
    // Only a missing editor template is reported here, followed by the settings page. The jump is
    // not tried again afterwards; the user has to repeat the command.
    if (result == TOpenResult::NoTemplate) {
      QMessageBox::information(this, QStringLiteral("Sifter"), ToQ(MessageText(kMsgNoEditor)));
      TSettingDialog settings(this, m_profile);
      settings.ShowPage(TSettingDialog::pgSystem);
      settings.exec();
    }
    return false;
  }
  // Only a jump that happened is recorded.
  m_jumps.RecordJump(hit.path, hit.line, hit.column, r.pattern);
  if (close) accept();
  return true;
}

void TJumpHistoryDialog::AddToBookmark() {
  // The dialog can be built without a bookmark list; the command then does nothing.
  if (!m_bookmarks) return;
  QTreeWidgetItem* item = lvHistory->currentItem();
  if (!item || !item->isSelected()) return;
  const TJumpRow& r = m_rows[static_cast<std::size_t>(item->data(0, kRowIndex).toInt())];
  m_bookmarks->MarkWord(r.path, r.line, r.column, u"", r.pattern, true);
}

void TJumpHistoryDialog::CopySelected() {
  std::vector<__uxstrW> captions;
  for (int i : SelectedRows()) captions.push_back(m_rows[static_cast<std::size_t>(i)].caption);
  // With nothing selected the clipboard keeps its content.
  if (captions.empty()) return;
  QApplication::clipboard()->setText(ToQ(JumpCopyText(captions)));
}

void TJumpHistoryDialog::DeleteSelected() {
  const std::vector<int> selected = SelectedRows();
  if (selected.empty()) return;
  QTreeWidgetItem* focus = lvHistory->currentItem();
  // Taken as a number before the refill, because FillRows deletes the items and focus would
  // dangle.
  const int focusRow = focus ? lvHistory->indexOfTopLevelItem(focus) : 0;
  std::vector<std::u16string> entries;
  // The strings are copied because m_rows is rebuilt below. The entry identifies a jump here, not
  // the caption shown in the list.
  for (int i : selected) entries.push_back(m_rows[static_cast<std::size_t>(i)].entry);
  (void)m_jumps.DeleteJumps(entries);
  // The words read last lose the deleted entries too, so the rows stay in step.
  auto& words = m_words.Items();
  // remove_if keeps the rest in order, so the sort order of the last read still holds and the file
  // need not be read again.
  words.erase(std::remove_if(words.begin(), words.end(),
                             [&](const std::unique_ptr<HISTFREQ>& w) {
                               return std::find(entries.begin(), entries.end(), std::u16string(w->word)) !=
                                      entries.end();
                             }),
              words.end());
  FillRows();
  const int count = lvHistory->topLevelItemCount();
  if (count > 0) {
    // The selection stays at the same position or moves to the new last row: after deleting row 9
    // of rows 0 to 9, min(9, 8) selects row 8.
    QTreeWidgetItem* next = lvHistory->topLevelItem(std::min(focusRow, count - 1));
    lvHistory->setCurrentItem(next);
    next->setSelected(true);
  }
}

bool TJumpHistoryDialog::OpenHistoryFile() {
  (void)m_jumps.FlushJumpHistory();
  // The flush above comes before the opening because another program shows the file and sees only
  // what has been written to it.
  const QString path = ToQ(m_jumps.JumpHistoryPath());
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
  QMessageBox::warning(this, QStringLiteral("Sifter"), ToQ(MessageText(0x10000006)));
  return false;
}

// Lets the search field steer the list: the up, down and page keys go to lvHistory while the focus
// stays in edSearch.
bool TJumpHistoryDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edSearch && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        break;
      case Qt::Key_Home:
      case Qt::Key_End:
        // Plain Home and End move the caret in the search text; only with Ctrl do they go to the
        // list.
        if (!ctrl) return false;
        break;
      default:
        return false;
    }
    // A new event is sent because the original is still being delivered to edSearch. The modifiers
    // are kept, so Shift+Down extends the selection, and returning true keeps the field from
    // handling the key too.
    QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers());
    QApplication::sendEvent(lvHistory, &copy);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ShowJumpHistory(QWidget* owner) {
  // The dialog holds references to the shared history and settings and a pointer to the bookmarks,
  // so these must outlive the modal exec.
  TJumpHistoryDialog dlg(owner, JumpHistory(), &BookmarkMan(), PrgProfile);
  dlg.exec();
}
