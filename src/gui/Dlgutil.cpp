/*
 * Connects Qt widgets with the profile helpers for window placement and column widths, and
 * supplies two extras for dialogs: an error label and a word-delete key for line edits. The
 * placement functions turn widget geometry into plain rectangles, leave arithmetic and storage to
 * the shared helpers and apply what comes back. A save and its restore must be given the same
 * section, resizable flag and kind of owner. Without a profile section they do nothing.
 */
#include "gui/Dlgutil.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTreeWidget>
#include <QWidget>
#include <vector>

#include "app/Tabstate.h"
#include "commonLib/regprofile.h"
#include "squ/Squdef.h"

namespace {

TPlaceRect ToPlace(const QRect& r) { return TPlaceRect{r.x(), r.y(), r.width(), r.height()}; }

// Picks the screen under the middle of the rectangle: 400 by 300 at 100,100 is looked up at
// 300,250. A middle that lies on no screen falls back to the primary one, and with no screen at
// all the rectangle itself is returned.
TPlaceRect WorkAreaAt(const TPlaceRect& r) {
  QScreen* screen = QGuiApplication::screenAt(QPoint(r.left + r.width / 2, r.top + r.height / 2));
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? ToPlace(screen->availableGeometry()) : r;
}

}  // namespace

void CenterDialogOnOwner(QWidget* dialog, QWidget* owner) {
  const QRect g = dialog->frameGeometry();
  const TPlaceRect form = ToPlace(QRect(g.topLeft(), dialog->size()));
  TPlaceRect ownerRect;
  // A hidden or minimized owner is no use for centering, yet its screen still supplies the work
  // area below.
  const bool useOwner = owner && !owner->isMinimized() && owner->isVisible();
  if (useOwner) ownerRect = ToPlace(owner->frameGeometry());
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  const TPlaceRect area = screen ? ToPlace(screen->availableGeometry()) : form;
  const TPlaceRect r = CenterOnOwner(form, useOwner ? &ownerRect : nullptr, area, WorkAreaAt);
  dialog->move(r.left, r.top);
}

void RestoreDialogPlacement(TRegProfile& profile, const char16_t* section, QWidget* dialog, QWidget* owner,
                            bool resizable) {
  TRegKey* key = profile.Section(section);
  if (!key) return;
  // x() and y() include the window frame, which is also what move() expects, so a saved position
  // comes back without an offset.
  const TPlaceRect form{dialog->x(), dialog->y(), dialog->width(), dialog->height()};
  TPlacePoint origin;
  if (owner) origin = TPlacePoint{owner->x(), owner->y()};
  const TPlaceRect r = RestorePlacement(*key, form, resizable, owner ? &origin : nullptr, WorkAreaAt);
  // A dialog of fixed size is only moved.
  if (resizable && r.width > 0 && r.height > 0) dialog->resize(r.width, r.height);
  dialog->move(r.left, r.top);
}

void SaveDialogPlacement(TRegProfile& profile, const char16_t* section, QWidget* dialog, QWidget* owner,
                         bool resizable) {
  TRegKey* key = profile.Section(section);
  if (!key) return;
  TPlacePoint origin;
  if (owner) origin = TPlacePoint{owner->x(), owner->y()};
  SavePlacement(*key, TPlaceRect{dialog->x(), dialog->y(), dialog->width(), dialog->height()}, resizable,
                owner ? &origin : nullptr);
}

void RestoreListColumns(TRegProfile& profile, const char16_t* section, QTreeWidget* list) {
  TRegKey* key = profile.Section(section);
  if (!key) return;
  std::vector<int> widths;
  // Seeds one entry per column with its current width; a result of zero or less leaves that column
  // alone.
  for (int i = 0; i < list->columnCount(); ++i) widths.push_back(list->columnWidth(i));
  RestoreColumnWidths(*key, widths);
  for (int i = 0; i < list->columnCount(); ++i)
    if (widths[static_cast<std::size_t>(i)] > 0) list->setColumnWidth(i, widths[static_cast<std::size_t>(i)]);
}

void SaveListColumns(TRegProfile& profile, const char16_t* section, QTreeWidget* list) {
  TRegKey* key = profile.Section(section);
  if (!key) return;
  std::vector<int> widths;
  for (int i = 0; i < list->columnCount(); ++i) widths.push_back(list->columnWidth(i));
  SaveColumnWidths(*key, widths);
}

// Starts hidden; ShowProblem() shows it once there is a text.
QLabel* NewErrorLabel(QWidget* parent, const char* name) {
  auto* l = DlgNamed(new QLabel(parent), name);
  l->setStyleSheet(QStringLiteral("color: #c00000;"));
  l->setWordWrap(true);
  l->hide();
  return l;
}

// Returns true when there is no problem, so the result can serve directly as the outcome of a
// check.
bool ShowProblem(QLabel* label, const std::optional<__uxstrW>& problem) {
  if (!problem) {
    label->clear();
    label->hide();
    return true;
  }
  label->setText(ToQ(*problem));
  label->show();
  return false;
}

namespace {

// Deletes the word before the cursor on Ctrl+Backspace. The edit is its parent, so m_edit stays
// valid as long as the filter exists.
class TWordDeleteFilter : public QObject {
 public:
  TWordDeleteFilter(QLineEdit* edit, bool maskWords) : QObject(edit), m_edit(edit), m_mask(maskWords) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (key->key() != Qt::Key_Backspace || mods != Qt::ControlModifier) return false;
    // Accepting the override keeps a shortcut from taking the key; it then arrives as a normal key
    // press, and only that one deletes.
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    __uxstrW text = FromQ(m_edit->text());
    const int caret = DeleteWordBack(text, m_edit->cursorPosition(), m_edit->selectionStart(),
                                     static_cast<int>(m_edit->selectedText().size()),
                                     m_mask ? TWordClass::Mask : TWordClass::Pattern);
    m_edit->setText(ToQ(text));
    // Must follow setText(), which puts the cursor at the end.
    m_edit->setCursorPosition(caret);
    return true;
  }

 private:
  QLineEdit* m_edit;
  bool m_mask;
};

}  // namespace

void InstallWordDelete(QLineEdit* edit, bool maskWords) {
  if (edit) edit->installEventFilter(new TWordDeleteFilter(edit, maskWords));
}
