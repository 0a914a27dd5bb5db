#include "gui/Dirselectdlg.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <mutex>

#include "app/Dirlisttask.h"
#include "squ/Squdef.h"

namespace {

constexpr int kVisibleRows = 12;

}  // namespace

// Shared by the popup and its listing tasks. A task frees itself when done,
// so it may outlive the popup: it posts only while the popup is still here,
// and the popup stops only the task still registered, both under the lock.
struct TDirSelectMailbox {
  std::mutex lock;
  TDirSelectDialog* popup = nullptr;
  TDirListTask* task = nullptr;  // the newest listing, until it ends
  quint64 taskGeneration = 0;
};

TDirSelectDialog::TDirSelectDialog(QLineEdit* field, QWidget* anchor)
    : QListWidget(anchor ? anchor : field), m_field(field), m_anchor(anchor), m_mailbox(std::make_shared<TDirSelectMailbox>()) {
  setObjectName("DirSelectDialog");
  setAccessibleName("DirSelectDialog");
  // Owned by the anchor yet drawn as a top-level list that never takes the
  // focus from the field being typed in.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setFocusPolicy(Qt::NoFocus);
  setUniformItemSizes(true);
  m_mailbox->popup = this;
  field->installEventFilter(this);
  // An editable combo box is its edit's focus proxy: it gets the keys and the
  // focus and hands them to the edit directly, past the edit's filters.
  if (auto* combo = qobject_cast<QComboBox*>(field->parentWidget()); combo && combo->lineEdit() == field) {
    m_combo = combo;
    combo->installEventFilter(this);
  }
  connect(field, &QLineEdit::textEdited, this, [this] { StartListing(); });
  connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    setCurrentItem(item);
    AcceptSelection();
  });
}

TDirSelectDialog::~TDirSelectDialog() {
  std::lock_guard lock(m_mailbox->lock);
  if (m_mailbox->task) m_mailbox->task->Terminate();
  m_mailbox->popup = nullptr;
}

void TDirSelectDialog::StartListing() {
  clear();
  hide();
  if (!m_field) return;
  const quint64 generation = ++m_generation;
  std::shared_ptr<TDirSelectMailbox> box = m_mailbox;
  auto* task = new TDirListTask(FromQ(m_field->text()), [box, generation](const TDirListEntry& e, bool done) {
    std::lock_guard lock(box->lock);
    if (done && box->taskGeneration == generation) box->task = nullptr;
    if (!box->popup) return;
    QMetaObject::invokeMethod(
        box->popup,
        [popup = box->popup, generation, folder = ToQ(e.folder), part = e.part, done] {
          popup->Received(generation, folder, part, done);
        },
        Qt::QueuedConnection);
  });
  {
    std::lock_guard lock(m_mailbox->lock);
    if (m_mailbox->task) m_mailbox->task->Terminate();
    m_mailbox->task = task;
    m_mailbox->taskGeneration = generation;
  }
  m_listing = true;
  if (!task->Start()) {
    std::lock_guard lock(m_mailbox->lock);
    m_mailbox->task = nullptr;
    delete task;
    m_listing = false;
  }
}

void TDirSelectDialog::Received(quint64 generation, const QString& folder, int part, bool done) {
  if (generation != m_generation) return;  // a listing for an older text
  if (done) {
    m_listing = false;
    if (count() == 0) {
      hide();
    } else {
      setCurrentRow(0);
    }
    emit listed();
    return;
  }
  auto* item = new QListWidgetItem(folder, this);
  item->setData(Qt::UserRole, part);
  if (count() == 1 && m_field && m_field->hasFocus()) {
    Place();
    show();
    raise();
  } else if (isVisible()) {
    Place();
  }
}

void TDirSelectDialog::Place() {
  QWidget* anchor = m_anchor ? m_anchor.data() : m_field.data();
  if (!anchor) return;
  const int rows = std::min(count(), kVisibleRows);
  const int rowHeight = std::max(sizeHintForRow(0), fontMetrics().height());
  const int height = rows * rowHeight + 2 * frameWidth();
  QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
  // Above the field when the screen ends below it.
  if (QScreen* screen = anchor->screen(); screen && at.y() + height > screen->availableGeometry().bottom())
    at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height);
  setGeometry(at.x(), at.y(), anchor->width(), height);
}

bool TDirSelectDialog::AcceptSelection() {
  QListWidgetItem* item = currentItem();
  if (!item || !m_field) return false;
  const QString text = ToQ(ReplaceDirPart(FromQ(m_field->text()), item->data(Qt::UserRole).toInt(), FromQ(item->text())));
  Close();
  m_field->setText(text);
  m_field->setCursorPosition(static_cast<int>(text.size()));
  emit accepted(text);
  return true;
}

void TDirSelectDialog::Close() {
  ++m_generation;  // whatever the running listing still sends is dropped
  m_listing = false;
  {
    std::lock_guard lock(m_mailbox->lock);
    if (m_mailbox->task) m_mailbox->task->Terminate();
  }
  hide();
  clear();
}

void TDirSelectDialog::keyPressEvent(QKeyEvent* event) {
  // Keys that reach the list all the same (a window system that made it
  // the active window) act as typed in the field.
  if (!m_field || !HandleKey(event)) {
    if (m_field) QApplication::sendEvent(m_field, event);
  }
}

bool TDirSelectDialog::HandleKey(QKeyEvent* key) {
  if (!isVisible() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
  const bool press = key->type() == QEvent::KeyPress;
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (press) setCurrentRow(std::clamp(currentRow() + (key->key() == Qt::Key_Up ? -1 : 1), 0, count() - 1));
      key->accept();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (press) AcceptSelection();
      key->accept();
      return true;
    case Qt::Key_Escape:
      if (press) Close();
      key->accept();
      return true;
    case Qt::Key_Slash:
      // Accept, then let the "/" go in: the next level is listed.
      if (press) AcceptSelection();
      return false;
    default: return false;
  }
}

bool TDirSelectDialog::eventFilter(QObject* watched, QEvent* event) {
  if (!m_field || (watched != m_field && watched != m_combo)) return QListWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::FocusOut:
      if (!underMouse()) Close();
      break;
    case QEvent::Hide:
      Close();
      break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
      if (HandleKey(static_cast<QKeyEvent*>(event))) return true;
      break;
    default: break;
  }
  return QListWidget::eventFilter(watched, event);
}
