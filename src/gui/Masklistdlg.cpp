/*
 * Turns the text of an editable combo box into a list of rows, lets the user edit, insert, delete,
 * move and sort them, and writes the joined result back. The constructor splits the text into
 * rows, the menu actions change the list widget, and accept() joins what the list holds at that
 * moment. The list widget is the only store of the rows, with the last accepted text of each kept
 * beside it under kOldText. Both ways of closing first pass through CancelEditing().
 */
#include "gui/Masklistdlg.h"

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/Configvalues.h"
#include "app/Prgprofile.h"
#include "gui/Dlgutil.h"
#include "history/Searchset.h"
#include "squ/Squdef.h"

namespace {

constexpr const char16_t* kSection = u"MaskEditList";
constexpr int kOldText = Qt::UserRole + 1;

// Seeds the old text with the starting text, so that a refused first edit has something to go back
// to.
QListWidgetItem* NewRow(const QString& text) {
  auto* item = new QListWidgetItem(text);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  item->setData(kOldText, text);
  return item;
}

}  // namespace

TMaskEditListDialog::TMaskEditListDialog(QWidget* owner, QComboBox* field, TRegProfile& profile)
    : QDialog(owner), m_owner(owner), m_field(field), m_profile(profile), m_original(field->currentText()) {
  DlgNamed(this, "TMaskEditListDialog");
  setWindowTitle(tr("Edit Mask"));
  resize(320, 300);
  auto* layout = new QVBoxLayout(this);
  lvMask = DlgNamed(new QListWidget(this), "lvMask");
  lbMaskList = DlgNamed(new QLabel(tr("Mask List"), this), "lbMaskList");
  lbMaskList->setBuddy(lvMask);
  lvMask->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  lvMask->setContextMenuPolicy(Qt::CustomContextMenu);
  lbMaskError = NewErrorLabel(this, "lbMaskError");
  layout->addWidget(lbMaskList);
  layout->addWidget(lvMask, 1);
  layout->addWidget(lbMaskError);
  auto* buttons = new QHBoxLayout;
  btnOK = DlgNamed(new QPushButton(tr("OK"), this), "btnOK");
  btnCancel = DlgNamed(new QPushButton(tr("Cancel"), this), "btnCancel");
  btnOK->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TMaskEditListDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TMaskEditListDialog::reject);

  pmMask = DlgNamed(new QMenu(this), "pmMask");
  auto item = [&](const char* name, const QString& text, const QKeySequence& key, auto fn) {
    QAction* a = pmMask->addAction(text);
    a->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) {
      a->setShortcut(key);
      // The shortcut works only while the list itself has the focus, so Delete or Insert pressed
      // inside a row's editor stays with the editor.
      a->setShortcutContext(Qt::WidgetShortcut);
    }
    lvMask->addAction(a);
    connect(a, &QAction::triggered, this, fn);
  };
  item("miEdit", tr("&Edit"), QKeySequence(Qt::Key_F2), [this] { EditRow(); });
  item("miInsert", tr("&Insert"), QKeySequence(Qt::Key_Insert), [this] { InsertRow(false); });
  item("miDelete", tr("&Delete"), QKeySequence(Qt::Key_Delete), [this] { DeleteRow(); });
  item("miDuplicate", tr("Dup&licate"), QKeySequence(Qt::CTRL | Qt::Key_D), [this] { InsertRow(true); });
  item("miMoveUp", tr("Move &Up"), QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { MoveRow(-1); });
  item("miMoveDown", tr("Move Dow&n"), QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { MoveRow(1); });
  item("miSort", tr("&Sort alphabetic order"), QKeySequence(), [this] { SortRows(); });
  connect(lvMask, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmMask->popup(lvMask->viewport()->mapToGlobal(p)); });

  // A row is one mask: a ";" typed into it is refused and the row keeps its text.
  connect(lvMask, &QListWidget::itemChanged, this, [this](QListWidgetItem* row) {
    const QString text = row->text();
    if (ShowProblem(lbMaskError, MaskRowProblem(FromQ(text)))) {
      // Storing the accepted text changes the item and so raises itemChanged once more; that
      // nested call stores an equal value, which QListWidgetItem ignores, and the chain ends
      // there.
      row->setData(kOldText, text);
      return;
    }
    // Without the blocker, putting the old text back would run this handler again for that text,
    // and the message just shown could be replaced.
    const QSignalBlocker block(lvMask);
    row->setText(row->data(kOldText).toString());
  });

  TStringList rows;
  SplitMaskList(FromQ(m_original), rows);
  for (std::size_t i = 0; i < rows.Count(); ++i) lvMask->addItem(NewRow(ToQ(*rows[i])));
}

// Rows are edited only where the current row is.
bool TMaskEditListDialog::IsEditing() const { return lvMask->indexWidget(lvMask->currentIndex()) != nullptr; }

// Ignores a row outside the list, so callers may pass the -1 that an emptied list gives them.
void TMaskEditListDialog::SelectRow(int row) {
  if (row < 0 || row >= lvMask->count()) return;
  lvMask->setCurrentRow(row);
}

void TMaskEditListDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_placed) return;
  m_placed = true;
  RestoreDialogPlacement(m_profile, kSection, this, m_owner, true);
  CenterDialogOnOwner(this, m_owner);
  if (lvMask->count() > 0) {
    SelectRow(0);
    lvMask->setFocus();
  } else {
    InsertRow(false);
  }
}

void TMaskEditListDialog::hideEvent(QHideEvent* event) {
  SaveDialogPlacement(m_profile, kSection, this, m_owner, true);
  QDialog::hideEvent(event);
}

void TMaskEditListDialog::EditRow() {
  if (QListWidgetItem* item = lvMask->currentItem()) lvMask->editItem(item);
}

// The new row goes below the current one, or to the end when there is none: with row 2 current it
// becomes row 3. It is made current before editItem() because IsEditing() looks for an editor only
// at the current index.
void TMaskEditListDialog::InsertRow(bool duplicate) {
  QListWidgetItem* current = lvMask->currentItem();
  if (duplicate && !current) return;
  const int at = current ? lvMask->row(current) + 1 : lvMask->count();
  QListWidgetItem* item = NewRow(duplicate ? current->text() : QString());
  lvMask->insertItem(at, item);
  SelectRow(at);
  lvMask->setFocus();
  lvMask->editItem(item);
}

void TMaskEditListDialog::DeleteRow() {
  const int row = lvMask->currentRow();
  if (row < 0) return;
  delete lvMask->takeItem(row);
  // Selects the row that moved into the gap, or the new last one: deleting row 3 of rows 0 to 3
  // gives min(3, 2) = 2. Deleting the only row gives min(0, -1) = -1, which SelectRow() ignores.
  SelectRow(std::min(row, lvMask->count() - 1));
}

void TMaskEditListDialog::MoveRow(int delta) {
  const int row = lvMask->currentRow();
  const int to = row + delta;
  // Tests row as well as to, since with no current row a move by 1 gives -1 + 1 = 0, which would
  // pass as a target.
  if (row < 0 || to < 0 || to >= lvMask->count()) return;
  QListWidgetItem* item = lvMask->takeItem(row);
  lvMask->insertItem(to, item);
  SelectRow(to);
}

void TMaskEditListDialog::SortRows() {
  // Alphabetic, ignoring case; the selected row stays selected.
  QListWidgetItem* current = lvMask->currentItem();
  // takeItem() detaches items without destroying them, so the current pointer stays good. The
  // stable sort keeps the order of rows that differ only in case.
  std::vector<QListWidgetItem*> items;
  while (lvMask->count() > 0) items.push_back(lvMask->takeItem(0));
  std::stable_sort(items.begin(), items.end(), [](const QListWidgetItem* a, const QListWidgetItem* b) {
    return a->text().compare(b->text(), Qt::CaseInsensitive) < 0;
  });
  for (QListWidgetItem* item : items) lvMask->addItem(item);
  if (current) lvMask->setCurrentItem(current);
}

// Returns true when an edit was open, which tells accept() and reject() to leave the dialog as it
// is; a second OK or Cancel then closes it.
bool TMaskEditListDialog::CancelEditing() {
  if (!IsEditing()) return false;
  // Closing while a row is edited drops the edit and stays open.
  if (QWidget* editor = lvMask->indexWidget(lvMask->currentIndex()))
    emit lvMask->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  return true;
}

void TMaskEditListDialog::accept() {
  if (CancelEditing()) return;
  TStringList rows;
  for (int i = 0; i < lvMask->count(); ++i) rows.Emplace(FromQ(lvMask->item(i)->text()));
  m_field->setEditText(ToQ(JoinMaskList(rows)));
  QDialog::accept();
}

void TMaskEditListDialog::reject() {
  if (CancelEditing()) return;
  m_field->setEditText(m_original);
  QDialog::reject();
}

void EditMaskList(QWidget* owner, QComboBox* field) {
  if (!field) return;
  TMaskEditListDialog dlg(owner, field, PrgProfile);
  dlg.exec();
}
