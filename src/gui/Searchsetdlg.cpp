/*
 * Edits the list of search sets in one dialog and a single set in another. ChooseSet() runs the
 * list dialog, which copies the store into tree rows, works on those rows alone and writes them
 * back in done(). Adding and editing go through Edit(), which opens the edit dialog on a snapshot
 * of the rows, reads its result with Item() and puts the texts into a row. The row texts are the
 * only working copy, so ItemOf() and SetRow() must agree on the columns.
 */
#include "gui/Searchsetdlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Configvalues.h"
#include "app/Msgtext.h"
#include "gui/Dlgutil.h"
#include "history/histfile.h"
#include "squ/Squdef.h"

namespace {

// The order must match the header labels set in TSearchSetDialog's constructor, since both count
// columns from 0.
enum Column { colName, colShortcut, colMask, colDirectory };

QComboBox* HistoryCombo(QWidget* parent, const char* name, const char16_t* history) {
  auto* c = DlgNamed(new QComboBox(parent), name);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setCompleter(nullptr);
  c->setMinimumContentsLength(30);
  c->lineEdit()->setAccessibleName(QLatin1String(name));
  TStringList list;
  // Adds the entries from last to first: with three loaded, indexes 2, 1, 0. The test comes before
  // the decrement, so an empty list ends the unsigned countdown at once.
  if (Histories().LoadHistory(history, list, true))
    for (std::size_t i = list.Count(); i-- > 0;) c->addItem(ToQ(*list[i]));
  // The first item added to an empty combo box becomes current and fills the edit field, so the
  // field is cleared here.
  c->setEditText(QString());
  return c;
}

TSearchSetItem ItemOf(QTreeWidgetItem* row) {
  TSearchSetItem s;
  s.name = FromQ(row->text(colName));
  s.shortcut = FromQ(row->text(colShortcut));
  s.mask = FromQ(row->text(colMask));
  s.directory = FromQ(row->text(colDirectory));
  return s;
}

}  // namespace

// ---- the edit dialog ---------------------------------------------------------------

TSearchSetEditDialog::TSearchSetEditDialog(QWidget* owner, const TSearchSetData& others, int index)
    : QDialog(owner), m_others(others), m_index(index) {
  DlgNamed(this, "TSearchSetEditDialog");
  setWindowTitle(tr("Search Set Edit Dialog"));
  auto* form = new QFormLayout(this);
  edName = DlgNamed(new QLineEdit(this), "edName");
  cbDir = HistoryCombo(this, "cbDir", u"DirHistory");
  cbMask = HistoryCombo(this, "cbMask", u"MaskHistory");
  cbShortcut = DlgNamed(new QComboBox(this), "cbShortcut");
  cbShortcut->addItem(tr("None"));
  // None sits at index 0 and the shortcuts at 1 to 10, so the combo index can be passed to
  // ShortcutFromListIndex() unchanged.
  for (int i = 1; i <= 10; ++i) cbShortcut->addItem(ToQ(ShortcutFromListIndex(i)));
  lbNameError = NewErrorLabel(this, "lbNameError");
  lbMaskError = NewErrorLabel(this, "lbMaskError");
  form->addRow(tr("&Name:"), edName);
  form->addRow(QString(), lbNameError);
  form->addRow(tr("&Directory:"), cbDir);
  form->addRow(tr("&Mask:"), cbMask);
  form->addRow(QString(), lbMaskError);
  form->addRow(tr("&Shortcut:"), cbShortcut);
  auto* buttons = new QHBoxLayout;
  btnOK = DlgNamed(new QPushButton(tr("OK"), this), "btnOK");
  btnCancel = DlgNamed(new QPushButton(tr("Cancel"), this), "btnCancel");
  btnOK->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  form->addRow(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TSearchSetEditDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  InstallWordDelete(edName, false);
  InstallWordDelete(cbDir->lineEdit(), false);
  InstallWordDelete(cbMask->lineEdit(), true);
}

void TSearchSetEditDialog::SetItem(const TSearchSetItem& item) {
  edName->setText(ToQ(item.name));
  cbDir->setEditText(ToQ(item.directory));
  cbMask->setEditText(ToQ(item.mask));
  cbShortcut->setCurrentIndex(ShortcutListIndex(item.shortcut));
}

TSearchSetItem TSearchSetEditDialog::Item() const {
  TSearchSetItem s;
  s.name = FromQ(edName->text());
  s.directory = FromQ(cbDir->currentText());
  s.mask = FromQ(cbMask->currentText());
  s.shortcut = ShortcutFromListIndex(cbShortcut->currentIndex());
  return s;
}

void TSearchSetEditDialog::accept() {
  const TSearchSetItem s = Item();
  // Four empty fields change nothing and need no check.
  if (s.name.empty() && s.directory.empty() && s.mask.empty() && s.shortcut.empty()) {
    QDialog::accept();
    return;
  }
  // Both checks run before either result is used, so both messages are brought up to date in one
  // go; when both fail, the focus goes to the name.
  const bool nameOk = ShowProblem(lbNameError, SearchSetNameProblem(m_others, s.name, m_index));
  const bool maskOk = ShowProblem(lbMaskError, MaskListProblem(s.mask));
  if (!nameOk) edName->setFocus();
  else if (!maskOk) cbMask->setFocus();
  if (nameOk && maskOk) QDialog::accept();
}

void TSearchSetEditDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterDialogOnOwner(this, parentWidget());
  edName->setFocus();
}

// ---- the list ---------------------------------------------------------------------

TSearchSetDialog::TSearchSetDialog(QWidget* owner, TSearchSetData& store)
    : QDialog(owner), m_store(store), m_owner(owner) {
  DlgNamed(this, "TSearchSetDialog");
  setWindowTitle(tr("Search Set Configuration"));
  resize(600, 340);
  auto* layout = new QHBoxLayout(this);
  lvSearchSet = DlgNamed(new QTreeWidget(this), "lvSearchSet");
  lvSearchSet->setRootIsDecorated(false);
  lvSearchSet->setHeaderLabels({tr("Name"), tr("Shortcut"), tr("Mask"), tr("Directory")});
  lvSearchSet->setSelectionMode(QAbstractItemView::SingleSelection);
  lvSearchSet->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(lvSearchSet, 1);
  auto* right = new QVBoxLayout;
  btnOK = DlgNamed(new QPushButton(tr("OK"), this), "btnOK");
  btnCancel = DlgNamed(new QPushButton(tr("Cancel"), this), "btnCancel");
  btnAdd = DlgNamed(new QPushButton(tr("&Add"), this), "btnAdd");
  btnEdit = DlgNamed(new QPushButton(tr("&Edit"), this), "btnEdit");
  btnRemove = DlgNamed(new QPushButton(tr("&Remove..."), this), "btnRemove");
  btnUp = DlgNamed(new QPushButton(tr("&Up"), this), "btnUp");
  btnDown = DlgNamed(new QPushButton(tr("&Down"), this), "btnDown");
  btnOK->setDefault(true);
  for (QPushButton* b : {btnOK, btnCancel, btnAdd, btnEdit, btnRemove, btnUp, btnDown}) right->addWidget(b);
  right->addStretch(1);
  layout->addLayout(right);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddSet(); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { EditSet(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { RemoveSet(true); });
  connect(btnUp, &QPushButton::clicked, this, [this] { MoveSet(-1); });
  connect(btnDown, &QPushButton::clicked, this, [this] { MoveSet(1); });
  connect(lvSearchSet, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });

  pmSearchSet = DlgNamed(new QMenu(this), "pmSearchSet");
  auto item = [&](const char* name, const QString& text, const QKeySequence& key, auto fn) {
    QAction* a = pmSearchSet->addAction(text);
    a->setObjectName(QLatin1String(name));
    a->setShortcut(key);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    lvSearchSet->addAction(a);
    connect(a, &QAction::triggered, this, fn);
  };
  item("miAdd", tr("&Add"), QKeySequence(Qt::Key_Insert), [this] { AddSet(); });
  item("miEdit", tr("&Edit"), QKeySequence(Qt::ALT | Qt::Key_Return), [this] { EditSet(); });
  item("miRemove", tr("&Remove"), QKeySequence(Qt::Key_Delete), [this] { RemoveSet(false); });
  item("miUp", tr("&Up"), QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { MoveSet(-1); });
  item("miDown", tr("&Down"), QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { MoveSet(1); });
  connect(lvSearchSet, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmSearchSet->popup(lvSearchSet->viewport()->mapToGlobal(p)); });

  for (std::size_t i = 0; i < store.Count(); ++i) {
    // Creating the item with the tree as parent appends it, so it is already row i when SetRow()
    // looks it up.
    auto* row = new QTreeWidgetItem(lvSearchSet);
    SetRow(static_cast<int>(i), *store[i]);
    (void)row;
  }
  lvSearchSet->header()->resizeSections(QHeaderView::ResizeToContents);
}

void TSearchSetDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (SelectedRow() < 0 && lvSearchSet->topLevelItemCount() > 0) SelectRow(0);
  CenterDialogOnOwner(this, m_owner);
  lvSearchSet->setFocus();
}

// The buttons, Escape and the window's close button all end up here through QDialog, which makes
// it the one place to write the store.
void TSearchSetDialog::done(int result) {
  // OK and Cancel alike keep what the list now holds.
  m_store = Rows();
  QDialog::done(result);
}

// Being current is not enough: an item can be current without being selected, and that counts as
// no selection.
int TSearchSetDialog::SelectedRow() const {
  QTreeWidgetItem* item = lvSearchSet->currentItem();
  return item && item->isSelected() ? lvSearchSet->indexOfTopLevelItem(item) : -1;
}

void TSearchSetDialog::SelectRow(int row) {
  QTreeWidgetItem* item = lvSearchSet->topLevelItem(row);
  if (!item) return;
  lvSearchSet->setCurrentItem(item);
  item->setSelected(true);
}

// Builds new items from the texts on show, in list order, so an index here is the same as a row
// number.
TSearchSetData TSearchSetDialog::Rows() const {
  TSearchSetData data;
  for (int i = 0; i < lvSearchSet->topLevelItemCount(); ++i)
    data.Push(std::make_unique<TSearchSetItem>(ItemOf(lvSearchSet->topLevelItem(i))));
  return data;
}

void TSearchSetDialog::SetRow(int row, const TSearchSetItem& s) {
  QTreeWidgetItem* item = lvSearchSet->topLevelItem(row);
  item->setText(colName, ToQ(s.name));
  item->setText(colShortcut, ToQ(s.shortcut));
  item->setText(colMask, ToQ(s.mask));
  item->setText(colDirectory, ToQ(s.directory));
}

void TSearchSetDialog::AddSet() { Edit(-1); }

void TSearchSetDialog::EditSet() {
  const int row = SelectedRow();
  if (row >= 0) Edit(row);
}

// index is the row to change, or -1 to append a new one. Nothing in the tree is touched until the
// dialog was accepted with at least one field filled in, so accepting four empty fields leaves an
// edited row as it was.
void TSearchSetDialog::Edit(int index) {
  // The edit dialog keeps a reference to these rows, so they must be declared before it and
  // outlive it.
  const TSearchSetData rows = Rows();
  TSearchSetEditDialog dlg(this, rows, index);
  if (index >= 0) dlg.SetItem(*rows[static_cast<std::size_t>(index)]);
  if (dlg.exec() != QDialog::Accepted) return;
  const TSearchSetItem s = dlg.Item();
  if (s.name.empty() && s.directory.empty() && s.mask.empty() && s.shortcut.empty()) return;
  int row = index;
  if (row < 0) {
    // The tree owns the item and puts it last, which is why the new row is count - 1.
    new QTreeWidgetItem(lvSearchSet);
    row = lvSearchSet->topLevelItemCount() - 1;
    SelectRow(row);
    lvSearchSet->setFocus();
  }
  SetRow(row, s);
  // One shortcut, one set: the first other row with it gives it up.
  if (!s.shortcut.empty())
    for (int i = 0; i < lvSearchSet->topLevelItemCount(); ++i)
      if (i != row && lvSearchSet->topLevelItem(i)->text(colShortcut) == ToQ(s.shortcut)) {
        // If row 3 has just received the shortcut that row 1 holds, row 0 is passed over, row 1 is
        // cleared and the search ends. Row 3 itself is skipped by the i != row test.
        lvSearchSet->topLevelItem(i)->setText(colShortcut, QString());
        break;
      }
  if (SelectedRow() < 0) SelectRow(std::min(row, lvSearchSet->topLevelItemCount() - 1));
}

// The button asks first; the menu entry and its Delete key do not.
void TSearchSetDialog::RemoveSet(bool ask) {
  const int row = SelectedRow();
  if (row < 0) return;
  if (ask && QMessageBox::question(this, QStringLiteral("Sifter"), ToQ(MessageText(kMsgRemoveSearchSet)),
                                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  // takeTopLevelItem() hands the item over to the caller, so it has to be deleted here.
  delete lvSearchSet->takeTopLevelItem(row);
  const int count = lvSearchSet->topLevelItemCount();
  // Keeps the same position selected, or the new last row: removing row 2 of three gives min(2, 1)
  // = 1.
  if (count > 0) SelectRow(std::min(row, count - 1));
}

void TSearchSetDialog::MoveSet(int delta) {
  const int row = SelectedRow();
  const int to = row + delta;
  if (row < 0 || to < 0 || to >= lvSearchSet->topLevelItemCount()) return;
  QTreeWidgetItem* item = lvSearchSet->takeTopLevelItem(row);
  // to counts positions after the removal: moving B down in A, B, C goes from row 1 to 2, the list
  // is A, C in between, and inserting at 2 gives A, C, B.
  lvSearchSet->insertTopLevelItem(to, item);
  SelectRow(to);
}

int ChooseSet(QWidget* owner, TSearchSetData& store) {
  TSearchSetDialog dlg(owner, store);
  if (dlg.exec() != QDialog::Accepted) return -1;
  // The widgets outlive exec(), so the selection can still be read; it matches the store, which
  // done() has just filled in the same order.
  return dlg.SelectedRow();
}
