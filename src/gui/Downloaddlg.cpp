/*
 * Takes an upgrade from the confirmation question to the start of the relauncher. Upgrade chooses
 * between the web page and a download; for a download it hands a thread object to a modal
 * TDownloadDialog, which starts it when first shown and polls it from a timer. The poll copies
 * progress into the widgets and, once the thread is done, Finish either accepts the dialog or
 * leaves it open with the reason on the status line. The thread is joined before Finish reads its
 * model and before the dialog is destroyed.
 */
#include "gui/Downloaddlg.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Msgtext.h"
#include "commonLib/appfolders.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"
#include "gui/Openurl.h"
#include "online/Upgrade.h"
#include "online/Verinfo.h"
#include "squ/Squdef.h"

namespace {

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  w->setAccessibleName(QLatin1String(name));
  return w;
}

QString Msg(std::int32_t id) { return ToQ(MessageText(id)); }

// Sends the user to the product's web page, or says there is none.
void OpenWebPage(QWidget* owner, TRegProfile& profile, const QString& why) {
  const QString page = ToQ(UpgradeWebPage(profile));
  if (page.isEmpty()) {
    QMessageBox::information(owner, QStringLiteral("Sifter"),
                             why.isEmpty() ? QObject::tr("No web page for downloads is set.")
                                           : why + QLatin1Char('\n') + QObject::tr("No web page for downloads is set."));
    return;
  }
  // The message box is modal, so the browser opens only after the user has read why. An empty why
  // opens the page without a message.
  if (!why.isEmpty())
    QMessageBox::information(owner, QStringLiteral("Sifter"),
                             why + QLatin1Char('\n') + QObject::tr("The download page opens instead."));
  OpenUrl(QUrl(page));
}

}  // namespace

TDownloadDialog::TDownloadDialog(QWidget* owner, std::unique_ptr<TAutoDownloadThread> thread, const QString& webPage)
    : QDialog(owner), m_thread(std::move(thread)), m_webPage(webPage) {
  Named(this, "TDownloadDialog");
  setWindowTitle(tr("Downloading..."));
  auto* layout = new QVBoxLayout(this);
  lbTarget = Named(new QLabel(this), "lbTarget");
  lbTarget->setTextFormat(Qt::PlainText);
  lbTarget->setMinimumWidth(360);
  layout->addWidget(lbTarget);
  auto* progress = new QHBoxLayout;
  pbProgress = Named(new QProgressBar(this), "pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(false);
  lbPercent = Named(new QLabel(QStringLiteral("0%"), this), "lbPercent");
  progress->addWidget(pbProgress, 1);
  progress->addWidget(lbPercent);
  layout->addLayout(progress);
  lbStatus = Named(new QLabel(this), "lbStatus");
  lbStatus->setTextFormat(Qt::PlainText);
  lbStatus->setWordWrap(true);
  layout->addWidget(lbStatus);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnWebPage = Named(new QPushButton(tr("Open the &Web Page"), this), "btnWebPage");
  btnWebPage->hide();
  btnCancel = Named(new QPushButton(tr("Cancel"), this), "btnCancel");
  buttons->addWidget(btnWebPage);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnCancel, &QPushButton::clicked, this, &TDownloadDialog::reject);
  connect(btnWebPage, &QPushButton::clicked, this, [this] {
    OpenUrl(QUrl(m_webPage));
    reject();
  });
  // Only the interval is set here; the timer starts in showEvent together with the thread.
  m_timer.setInterval(100);
  connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
}

// Also runs after Finish or reject has joined the thread, and for a dialog that was never shown,
// so Cancel and Join have to bear being repeated and being called without a Start.
TDownloadDialog::~TDownloadDialog() {
  m_timer.stop();
  m_thread->Cancel();
  m_thread->Join();
}

void TDownloadDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog gets this event each time it is shown; the flag lets the thread start only once.
  if (m_started) return;
  m_started = true;
  m_thread->Start();
  m_timer.start();
}

void TDownloadDialog::Tick() {
  if (m_thread->TakeProgress()) {
    lbTarget->setText(QString::fromStdString(m_thread->TargetPath()));
    const std::uint64_t total = m_thread->Total();
    const std::uint64_t received = m_thread->Received();
    // 512 of 2048 bytes give 25. A total of 0 gives 0 instead of a division by zero, and more
    // bytes than announced stop at 100.
    const int percent = total > 0 ? static_cast<int>(std::min<std::uint64_t>(received * 100 / total, 100)) : 0;
    pbProgress->setValue(percent);
    lbPercent->setText(QStringLiteral("%1%").arg(percent));
  }
  // Checked on each tick, outside the progress branch, so the end is noticed even when there is no
  // new progress to show.
  if (m_thread->Done()) Finish();
}

void TDownloadDialog::Finish() {
  // The timer stops first so that no later tick calls Finish again, and the join comes before
  // Model is read so that the thread can no longer change it.
  m_timer.stop();
  m_thread->Join();
  m_finished = true;
  const TDownloadModel& model = m_thread->Model();
  // An error of 0 is not enough for success: the model must also have reached step 4.
  if (model.error == 0 && model.step == 4) {
    m_succeeded = true;
    pbProgress->setValue(100);
    lbPercent->setText(QStringLiteral("100%"));
    lbStatus->setText(Msg(0x10000015));
    accept();
    return;
  }
  // Only a refusal with a text of its own offers the web page. Other errors show their text alone,
  // and in both cases the dialog stays open until the user closes it.
  const QString reason = ToQ(UpgradeRefusalReason(model.error));
  if (reason.isEmpty()) {
    lbStatus->setText(ToQ(DownloadErrorText(model.error)));
    return;
  }
  // Nothing downloaded is kept or run; the page is the way on.
  lbStatus->setText(reason + QLatin1Char(' ') + tr("Nothing was installed."));
  btnWebPage->setVisible(!m_webPage.isEmpty());
}

void TDownloadDialog::reject() {
  // While the download runs, Join holds the window until the thread has ended. After Finish this
  // part is skipped, and m_succeeded is left as it was.
  if (m_started && !m_finished) {
    m_thread->Cancel();
    m_thread->Join();
    m_timer.stop();
    m_finished = true;
  }
  QDialog::reject();
}

bool Upgrade(QWidget* owner, TRegProfile& profile, bool viaWebPage) {
  if (QMessageBox::question(owner, QStringLiteral("Sifter"), Msg(0x1000002F), QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes)
    return false;
  // Opening a page never closes the window: only a started relauncher does.
  if (viaWebPage) {
    OpenWebPage(owner, profile, {});
    return false;
  }
  const std::string folder = ProgramFolder();
  // Decided before anything is fetched: each route but SelfUpgrade ends at the web page, with its
  // reason shown first.
  const TUpgradeRoute route = DecideUpgradeRoute(profile, folder);
  if (route != TUpgradeRoute::SelfUpgrade) {
    OpenWebPage(owner, profile, ToQ(UpgradeRouteReason(route)));
    return false;
  }
  const auto key =
      ParseMinisignKey(std::string(WideToUtf8(profile.ReadStringShared(kVersionSection, u"UpgradePublicKey", u""))));
  if (!key) return false;  // the route said there is one
  auto thread = std::make_unique<TAutoDownloadThread>(std::string(WideToUtf8(DownloadServerUrl(profile))),
                                                      RunningVersion(), *key, UpgradeDownloadFolder());
  // The dialog owns the thread and its model, so packagePath below must be read while dlg is still
  // in scope.
  TDownloadDialog dlg(owner, std::move(thread), ToQ(UpgradeWebPage(profile)));
  dlg.exec();
  if (!dlg.Succeeded()) return false;
  if (!StartRelauncher(folder, dlg.Thread().Model().packagePath)) {
    QMessageBox::warning(owner, QStringLiteral("Sifter"), QObject::tr("The upgrade could not be started."));
    return false;
  }
  return true;
}
