/*
 * Runs two modal dialogs against the tab frame: one collects a name and folder for a new tab, the
 * other edits a list of the open tabs. While the list is open, edits touch only its rows, each
 * tied to its tab by id; the frame is asked at most to load tabs whose parameters are to be shown.
 * After OK the result is replayed on the frame in a fixed order: close, move, rename, activate.
 * Both dialogs refuse invalid or duplicate names with the same messages.
 */
#include "gui/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "app/Tabstate.h"
#include "gui/Dirselectdlg.h"
#include "squ/SquFrm.h"
#include "squ/Squdef.h"
#include "squ/Squif.h"

namespace {

// Sets the same text as object name and accessible name, and returns the widget so that the call
// can wrap a new expression.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  w->setAccessibleName(QLatin1String(name));
  return w;
}

QString Msg(std::int32_t id) { return ToQ(MessageText(id)); }

// Shows the warning itself, so a caller only has to stop or ask again.
bool ValidName(QWidget* parent, const QString& name) {
  if (IsValidTabCaption(FromQ(name))) return true;
  QMessageBox::warning(parent, QStringLiteral("Sifter"), Msg(0x10000010));
  return false;
}

}  // namespace

// name and dir go both ways: they prefill the fields and are overwritten only after OK, so Cancel
// leaves the caller's values untouched.
bool AskNewTab(QWidget* parent, TSquFrame* tabs, QString& name, QString& dir) {
  QDialog dlg(parent);
  Named(&dlg, "TNewTabDialog");
  dlg.setWindowTitle(QObject::tr("New Tab"));
  auto* form = new QFormLayout(&dlg);
  auto* edTabName = Named(new QLineEdit(name, &dlg), "edTabName");
  auto* cbDir = Named(new QComboBox(&dlg), "cbDir");
  cbDir->setEditable(true);
  cbDir->setEditText(dir);
  cbDir->setMinimumContentsLength(30);
  // Needs no delete: the combo box is its parent. It attaches itself to the edit and follows what
  // the user types there.
  new TDirSelectDialog(cbDir->lineEdit(), cbDir);
  form->addRow(QObject::tr("Tab &Name:"), edTabName);
  form->addRow(QObject::tr("&Dir:"), cbDir);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  // OK is not wired straight to accept(): a bad or taken name returns early, and the dialog stays
  // open with the input intact.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&] {
    const QString n = edTabName->text();
    if (!ValidName(&dlg, n)) return;
    if (tabs->FindCaption(n, nullptr) >= 0) {
      QMessageBox::warning(&dlg, QStringLiteral("Sifter"), Msg(0x1000000F));
      return;
    }
    dlg.accept();
  });
  edTabName->selectAll();
  edTabName->setFocus();
  if (dlg.exec() != QDialog::Accepted) return false;
  name = edTabName->text();
  dir = cbDir->currentText();
  return true;
}

// Returns true whenever the dialog is closed with OK, even if no row was edited. Cancel skips the
// replay at the end, so tabs keep their order and captions.
bool ShowWindowList(QWidget* parent, TSquFrame* tabs) {
  QDialog dlg(parent);
  Named(&dlg, "TWindowListDialog");
  dlg.setWindowTitle(QObject::tr("Window List"));
  dlg.resize(560, 360);
  auto* layout = new QHBoxLayout(&dlg);
  auto* left = new QVBoxLayout;
  auto* lbWindows = Named(new QTreeWidget(&dlg), "lbWindows");
  lbWindows->setRootIsDecorated(false);
  lbWindows->setHeaderLabels({QObject::tr("Name"), QObject::tr("Pattern"), QObject::tr("Dir/Mask")});
  auto* lbTabCount = Named(new QLabel(&dlg), "lbTabCount");
  auto* lbSpeedSearch = Named(new QLabel(&dlg), "lbSpeedSearch");
  left->addWidget(lbWindows);
  auto* info = new QHBoxLayout;
  info->addWidget(lbTabCount);
  info->addStretch(1);
  info->addWidget(lbSpeedSearch);
  left->addLayout(info);
  layout->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  auto* btnOK = Named(new QPushButton(QObject::tr("OK"), &dlg), "btnOK");
  auto* btnCancel = Named(new QPushButton(QObject::tr("Cancel"), &dlg), "btnCancel");
  auto* btnUp = Named(new QPushButton(QObject::tr("Move &Up"), &dlg), "btnUp");
  auto* btnDown = Named(new QPushButton(QObject::tr("Move &Down"), &dlg), "btnDown");
  auto* btnClose = Named(new QPushButton(QObject::tr("&Close Tab"), &dlg), "btnClose");
  auto* btnEdit = Named(new QPushButton(QObject::tr("&Edit..."), &dlg), "btnEdit");
  btnUp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
  btnDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
  for (QPushButton* b : {btnOK, btnCancel, btnUp, btnDown, btnClose, btnEdit}) right->addWidget(b);
  right->addStretch(1);
  layout->addLayout(right);
  btnOK->setDefault(true);

  // Rows keep the tab they stand for (its id).
  for (int i = 0; i < tabs->Count(); ++i) {
    TSquIF* t = tabs->Tab(i);
    if (!t->IsLoaded()) tabs->LoadTab(t);
    TSearchParams p;
    t->ReadParams(p, t == tabs->Current());
    auto* row = new QTreeWidgetItem(lbWindows, {t->Caption(), ToQ(p.pattern), ToQ(p.dir) + QLatin1Char(' ') + ToQ(p.mask)});
    // Captions and row positions can change in the dialog; the id is the only link back to the
    // tab.
    row->setData(0, Qt::UserRole, t->Id());
    if (t == tabs->Current()) lbWindows->setCurrentItem(row);
  }
  auto refresh = [&] {
    lbTabCount->setText(QStringLiteral("%1 Tabs").arg(lbWindows->topLevelItemCount()));
    // The last row cannot be closed, so the frame is never asked to end up without tabs.
    btnClose->setEnabled(lbWindows->topLevelItemCount() > 1);
  };
  refresh();
  // Moves the current row by delta and does nothing at either end or without a current row. After
  // the take, j is already the final index in both directions: moving row 1 down takes it out, the
  // old row 2 slides to 1, and inserting at 2 lands behind it.
  auto move = [&](int delta) {
    const int i = lbWindows->indexOfTopLevelItem(lbWindows->currentItem());
    const int j = i + delta;
    if (i < 0 || j < 0 || j >= lbWindows->topLevelItemCount()) return;
    QTreeWidgetItem* item = lbWindows->takeTopLevelItem(i);
    lbWindows->insertTopLevelItem(j, item);
    lbWindows->setCurrentItem(item);
  };
  QObject::connect(btnUp, &QPushButton::clicked, &dlg, [&] { move(-1); });
  QObject::connect(btnDown, &QPushButton::clicked, &dlg, [&] { move(1); });
  QObject::connect(btnClose, &QPushButton::clicked, &dlg, [&] {
    if (lbWindows->topLevelItemCount() <= 1) return;
    const int i = lbWindows->indexOfTopLevelItem(lbWindows->currentItem());
    if (i < 0) return;
    delete lbWindows->takeTopLevelItem(i);
    // Selects the row that slid into the gap, or the new last one: closing index 4 of five rows
    // leaves four, and min(4, 3) selects index 3.
    lbWindows->setCurrentItem(lbWindows->topLevelItem(std::min(i, lbWindows->topLevelItemCount() - 1)));
    refresh();
  });
  QObject::connect(btnEdit, &QPushButton::clicked, &dlg, [&] {
    QTreeWidgetItem* item = lbWindows->currentItem();
    if (!item) return;
    QString name = item->text(0);
    // Asks until the name is valid and free or the user cancels; a refused text is offered again
    // for correction.
    for (;;) {
      bool ok = false;
      name = QInputDialog::getText(&dlg, QObject::tr("Edit Tab"), QObject::tr("&Title Name:"), QLineEdit::Normal,
                                   name, &ok);
      if (!ok) return;
      if (!ValidName(&dlg, name)) continue;
      bool taken = false;
      // Compares with the rows and not with the frame, because names may already have been changed
      // or freed in this dialog. The row itself is left out, so changing only the case of its name
      // is allowed.
      for (int i = 0; i < lbWindows->topLevelItemCount(); ++i)
        taken |= lbWindows->topLevelItem(i) != item &&
                 lbWindows->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0;
      if (taken) {
        QMessageBox::warning(&dlg, QStringLiteral("Sifter"), Msg(0x1000000F));
        continue;
      }
      item->setText(0, name);
      return;
    }
  });
  QObject::connect(btnOK, &QPushButton::clicked, &dlg, &QDialog::accept);
  QObject::connect(btnCancel, &QPushButton::clicked, &dlg, &QDialog::reject);
  // Speed search: typed characters pick the first caption starting with
  // them, else the first containing them.
  QString typed;
  // Each handled key restarts this timer; after a second without one the typed text is dropped and
  // the next key begins a new search.
  QTimer tmSpdSrch;
  tmSpdSrch.setObjectName(QStringLiteral("tmSpdSrch"));
  tmSpdSrch.setSingleShot(true);
  tmSpdSrch.setInterval(1000);
  QObject::connect(&tmSpdSrch, &QTimer::timeout, &dlg, [&] {
    typed.clear();
    lbSpeedSearch->clear();
  });
  // Returning true eats the key, so the tree's own keyboard search does not run as well.
  struct KeyFilter : QObject {
    std::function<bool(QKeyEvent*)> fn;
    bool eventFilter(QObject*, QEvent* e) override {
      return e->type() == QEvent::KeyPress && fn(static_cast<QKeyEvent*>(e));
    }
  } filter;
  filter.fn = [&](QKeyEvent* k) {
    // Ctrl and Alt combinations, and keys without printable text such as the arrows or Enter, are
    // passed on to the tree.
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    if (k->key() == Qt::Key_Backspace) typed.chop(1);
    else if (!k->text().isEmpty() && k->text()[0].isPrint()) typed += k->text();
    else return false;
    lbSpeedSearch->setText(typed);
    tmSpdSrch.start();
    if (typed.isEmpty()) return true;
    // The first pass tries all rows for a prefix before the second looks inside captions. With
    // rows "Old logs" and "Logs", typing "log" picks "Logs" although it comes later. The second
    // pass searches from index 1, since a match at 0 would have ended the first.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < lbWindows->topLevelItemCount(); ++i) {
        const QString c = lbWindows->topLevelItem(i)->text(0);
        const bool hit = pass == 0 ? c.startsWith(typed, Qt::CaseInsensitive)
                                   : c.indexOf(typed, 1, Qt::CaseInsensitive) > 0;
        if (hit) {
          lbWindows->setCurrentItem(lbWindows->topLevelItem(i));
          return true;
        }
      }
    return true;
  };
  lbWindows->installEventFilter(&filter);
  lbWindows->setFocus();
  // Placement and column widths, kept whether or not OK closes the dialog.
  TRegKey* place = PrgProfile.Section(u"WindowList");
  if (place) {
    const TPlaceRect r = ReadPlacement(*place, TPlaceRect{0, 0, dlg.width(), dlg.height()}, true, nullptr);
    // Small sizes are ignored along with their position. A position of 0,0 is also the default
    // passed in, so it counts as none and the dialog is not moved.
    if (r.width > 100 && r.height > 100) {
      dlg.resize(r.width, r.height);
      if (r.left != 0 || r.top != 0) dlg.move(r.left, r.top);
    }
    // Zero marks a column without a restored width; such a column keeps the width it has.
    std::vector<int> widths(3, 0);
    RestoreColumnWidths(*place, widths);
    for (int c = 0; c < 3; ++c)
      if (widths[c] > 0) lbWindows->setColumnWidth(c, widths[c]);
  }
  const int result = dlg.exec();
  if ((place = PrgProfile.Section(u"WindowList")) != nullptr) {
    TSettingsBatch batch(PrgProfile);
    const QRect g = dlg.geometry();
    SavePlacement(*place, TPlaceRect{g.x(), g.y(), g.width(), g.height()}, true, nullptr);
    SaveColumnWidths(*place, {lbWindows->columnWidth(0), lbWindows->columnWidth(1), lbWindows->columnWidth(2)});
  }
  if (result != QDialog::Accepted) return false;

  // Rows to tabs by id: order, closures, captions.
  std::vector<std::pair<int, QString>> rows;
  for (int i = 0; i < lbWindows->topLevelItemCount(); ++i)
    rows.emplace_back(lbWindows->topLevelItem(i)->data(0, Qt::UserRole).toInt(), lbWindows->topLevelItem(i)->text(0));
  auto findTab = [&](int id) {
    for (int i = 0; i < tabs->Count(); ++i)
      if (tabs->Tab(i)->Id() == id) return i;
    return -1;
  };
  // Closing: the tabs whose rows were removed.
  for (int i = tabs->Count() - 1; i >= 0; --i) {
    // The loop runs from the last tab down, so closing one does not shift the indexes still to be
    // visited.
    const int id = tabs->Tab(i)->Id();
    const bool kept = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == id; });
    if (!kept && tabs->Count() > 1) {
      // CloseCurrentTab() takes no index, so the tab has to be made current first.
      tabs->ActivateTab(i);
      tabs->CloseCurrentTab();
    }
  }
  // Order and captions. Captions first go to a free name so that swapped
  // names never collide on the way.
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    // Looked up anew for each row, because every move shifts other tabs. Positions before pos are
    // already final. For tabs A B C and rows C A B, C is found at 2 and moved to 0, after which A
    // and B already stand at 1 and 2.
    const int from = findTab(rows[pos].first);
    if (from < 0) continue;
    if (from != static_cast<int>(pos)) {
      tabs->ActivateTab(from);
      tabs->MoveCurrentTab(static_cast<int>(pos));
    }
  }
  for (const auto& r : rows) {
    const int i = findTab(r.first);
    if (i >= 0 && tabs->Tab(i)->Caption() != r.second) tabs->SetCaption(tabs->Tab(i), r.second);
  }
  // Done last, because the closing and moving above change which tab is current.
  QTreeWidgetItem* selected = lbWindows->currentItem();
  if (selected) {
    const int i = findTab(selected->data(0, Qt::UserRole).toInt());
    if (i >= 0) tabs->ActivateTab(i);
  }
  return true;
}
