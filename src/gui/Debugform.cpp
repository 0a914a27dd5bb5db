/*
 * Logs worker backlogs to a read-only memo, taking one sample per timer tick. The timer runs only
 * between show and hide, while the elapsed clock starts at construction and keeps counting across
 * hides, so the times passed on stay comparable. The window position is read on the first show and
 * written on close, both through one section of the profile, which is held by reference and must
 * outlive the window.
 */
#include "gui/Debugform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/Tabstate.h"
#include "commonLib/regprofile.h"
#include "gui/Dlgutil.h"

TDebugForm::TDebugForm(QWidget* parent, TRegProfile& profile, Sampler sample)
    : QWidget(parent, Qt::Window), m_profile(profile), m_sample(std::move(sample)) {
  DlgNamed(this, "TDebugForm");
  setWindowTitle(tr("Debug Window"));
  resize(480, 320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_memo = DlgNamed(new QPlainTextEdit(this), "Memo");
  m_memo->setReadOnly(true);
  m_memo->setContextMenuPolicy(Qt::CustomContextMenu);
  m_memo->setMaximumBlockCount(10000);  // open all day: keep the newest lines
  auto* menu = DlgNamed(new QMenu(this), "pmDebug");
  QAction* copy = menu->addAction(tr("&Copy"));
  copy->setObjectName(QStringLiteral("miCopy"));
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  // Also registered on the form, so the shortcut belongs to the window and not just to the popup
  // menu.
  addAction(copy);
  connect(copy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(m_memo->toPlainText()); });
  connect(m_memo, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& p) { menu->popup(m_memo->mapToGlobal(p)); });
  layout->addWidget(m_memo);
  tmSample.setInterval(500);
  connect(&tmSample, &QTimer::timeout, this, &TDebugForm::Tick);
  m_clock.start();
}

void TDebugForm::Tick() {
  const __uxstrW line = DebugWorkerLine(static_cast<std::uint64_t>(m_clock.elapsed()), m_sample());
  // An empty line is skipped, so the memo gets no blank rows.
  if (!line.empty())
    m_memo->appendPlainText(QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size())));
}

void TDebugForm::showEvent(QShowEvent* event) {
  // Restored once: later shows keep the window where the user left it.
  if (!m_placed) {
    m_placed = true;
    if (TRegKey* key = m_profile.Section(u"DebugWin")) {
      const QRect g = geometry();
      const TPlaceRect r = ReadPlacement(*key, TPlaceRect{g.x(), g.y(), g.width(), g.height()}, true, nullptr);
      // A stored size of 50 or less in either direction is ignored together with its position; 400
      // by 50 keeps the default geometry.
      if (r.width > 50 && r.height > 50) setGeometry(r.left, r.top, r.width, r.height);
    }
  }
  tmSample.start();
  QWidget::showEvent(event);
}

void TDebugForm::hideEvent(QHideEvent* event) {
  tmSample.stop();
  QWidget::hideEvent(event);
}

void TDebugForm::closeEvent(QCloseEvent* event) {
  SavePlace();
  QWidget::closeEvent(event);
}

void TDebugForm::SavePlace() {
  if (TRegKey* key = m_profile.Section(u"DebugWin")) {
    const QRect g = geometry();
    SavePlacement(*key, TPlaceRect{g.x(), g.y(), g.width(), g.height()}, true, nullptr);
  }
}
