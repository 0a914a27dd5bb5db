/*
 * Shows one line of text in an edit and keeps a label up to date with the word that Word() finds
 * at the caret or in the selection. The owner fills the edit through SetLine; showEvent then
 * centres the dialog and starts the timer that refreshes the label. An event filter on the edit
 * replaces its Ctrl+Left, Ctrl+Right and Ctrl+Backspace, so that word borders come from the
 * program's own rules instead of Qt's.
 */
#include "squ/Lineeditdlg.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Msgtext.h"
#include "app/Viewtext.h"
#include "squ/Squdef.h"

namespace {

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  w->setAccessibleName(QString::fromLatin1(name));
  return w;
}

// Keeps its caret and selects nothing when it gets the focus, however it
// gets it (a dialog focuses its first field as if by Tab).
class TCaretLineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // The caret is read before the base class runs, because its handling of Tab focus selects the
  // whole text and moves the caret.
  void focusInEvent(QFocusEvent* event) override {
    const int caret = cursorPosition();
    QLineEdit::focusInEvent(event);
    deselect();
    setCursorPosition(caret);
  }
};

}  // namespace

TLineEditDialog::TLineEditDialog(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("TLineEditDialog"));
  setWindowTitle(ToQ(MessageText(0x10000013)));
  m_label = Named(new QLabel(ToQ(MessageText(0x10000014)), this), "Label");
  m_edit = Named(new TCaretLineEdit(this), "Edit");
  m_label->setBuddy(m_edit);
  lbSelWord = Named(new QLabel(this), "lbSelWord");
  // Without this the label would not paint the gray Window colour set below.
  lbSelWord->setAutoFillBackground(true);
  QPalette pal = lbSelWord->palette();
  pal.setColor(QPalette::Window, Qt::gray);
  pal.setColor(QPalette::WindowText, Qt::white);
  lbSelWord->setPalette(pal);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Named(buttons->button(QDialogButtonBox::Ok), "OKBtn")->setDefault(true);
  Named(buttons->button(QDialogButtonBox::Cancel), "CancelBtn");
  // Carried by the dialog; Open Line never shows them.
  m_browse = Named(buttons->addButton(tr("Browse..."), QDialogButtonBox::ActionRole), "btnBrowse");
  m_help = Named(buttons->addButton(QDialogButtonBox::Help), "HelpBtn");
  m_browse->hide();
  m_help->hide();
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_label);
  layout->addWidget(m_edit);
  layout->addWidget(lbSelWord);
  layout->addWidget(buttons);
  m_edit->installEventFilter(this);
  // Polling every 300 ms covers typing, caret moves and selection changes in one place. The timer
  // first runs in showEvent.
  tmSelWordUpdater.setInterval(300);
  connect(&tmSelWordUpdater, &QTimer::timeout, this, [this] { lbSelWord->setText(Word()); });
  resize(480, sizeHint().height());
}

// Setting the text moves the caret to its end, so the caret is placed afterwards. The label is
// refreshed here because the timer may not be running yet.
void TLineEditDialog::SetLine(const QString& text, int caret) {
  m_edit->setText(text);
  m_edit->deselect();
  m_edit->setCursorPosition(caret);
  lbSelWord->setText(Word());
}

QString TLineEditDialog::Word() const {
  const QString text = m_edit->text();
  const __uxstrW t = FromQ(text);
  // A start of -1 with length 0 stands for no selection.
  const int selStart = m_edit->hasSelectedText() ? m_edit->selectionStart() : -1;
  const int selLength = m_edit->hasSelectedText() ? static_cast<int>(m_edit->selectedText().size()) : 0;
  return ToQ(OpenLineWord(t, m_edit->cursorPosition(), selStart, selLength));
}

void TLineEditDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (parentWidget()) {
    const QWidget* owner = parentWidget()->window();
    // Half the dialog's size is taken from the owner's centre to get the top left corner: a centre
    // of (800, 500) and a 480 by 200 dialog give (561, 401).
    move(owner->geometry().center() - rect().center());
  }
  // The edit keeps the caret where it was put and selects nothing.
  const int caret = m_edit->cursorPosition();
  m_edit->setFocus(Qt::OtherFocusReason);
  m_edit->deselect();
  m_edit->setCursorPosition(caret);
  tmSelWordUpdater.start();
}

// Returning true keeps the key from the edit. Only Ctrl on its own is handled, so Ctrl+Shift+Left
// still reaches the edit and extends the selection; other modifiers, such as the keypad's, are
// masked out first.
bool TLineEditDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_edit || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  if (mods != Qt::ControlModifier) return QDialog::eventFilter(watched, event);
  const __uxstrW text = FromQ(m_edit->text());
  const int caret = m_edit->cursorPosition();
  switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const int to = key->key() == Qt::Key_Left ? WordLeft(text, caret) : WordRight(text, caret);
      if (to != caret) {
        m_edit->deselect();
        m_edit->setCursorPosition(to);
      }
      // Consumed even when the caret stays put, or the edit would make its own word move.
      return true;
    }
    case Qt::Key_Backspace: {
      // With a selection, only the selected text goes, as with plain Backspace.
      if (m_edit->hasSelectedText()) {
        m_edit->del();
      } else {
        const int from = WordDeleteStart(text, caret);
        if (from < caret) {
          // Deleting through a selection keeps the edit's undo history, which setText would clear.
          // With the caret at 7 and a word start at 4, three characters are removed.
          m_edit->setSelection(from, caret - from);
          m_edit->del();
        }
      }
      return true;
    }
    default: return QDialog::eventFilter(watched, event);
  }
}
