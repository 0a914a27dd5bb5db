/*
 * Shows version information in two dialogs, both fed by what earlier checks stored in the profile
 * rather than by the check just started. At start-up TVersionUp starts its background check, then
 * NotifyIfNewer asks about a stored newer version and saves the user's choice. The About dialog
 * owns a second check, fills its labels on first show and reveals the version and link labels only
 * as far as the stored values allow. Each owner stops its check in its destructor.
 */
#include "gui/Vupnotifydlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/Prgprofile.h"
#include "commonLib/regprofile.h"
#include "gui/Openurl.h"
#include "online/Verinfo.h"
#include "squ/Squdef.h"

namespace {

// Returns the widget with its own type, so creating, naming and assigning fit in one expression.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  w->setAccessibleName(QLatin1String(name));
  return w;
}

QLabel* Link(const QString& text, QWidget* parent, const char* name) {
  // The "#" target is only a placeholder: QLabel does not open links by itself by default but
  // emits linkActivated, and the handler decides what happens. The text is escaped because the
  // label is rich text.
  auto* l = Named(new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent), name);
  l->setTextFormat(Qt::RichText);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return l;
}

}  // namespace

// ---- the notification ------------------------------------------------------------

TVupNotifyDialog::TVupNotifyDialog(QWidget* owner, const QString& current, const QString& latest) : QDialog(owner) {
  Named(this, "TVupNotifyDialog");
  setWindowTitle(tr("New Version Information"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Named(new QLabel(tr("Newer version is released."), this), "lbNewer"));
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Current version:"), this), 0, 0);
  lbCurrent = Named(new QLabel(current, this), "lbCurrent");
  grid->addWidget(lbCurrent, 0, 1);
  grid->addWidget(new QLabel(tr("Latest version:"), this), 1, 0);
  lbLatest = Named(new QLabel(latest, this), "lbLatest");
  grid->addWidget(lbLatest, 1, 1);
  layout->addLayout(grid);
  layout->addWidget(Named(new QLabel(tr("Download the latest version? (Launch browser)"), this), "lbQuestion"));
  cbDoNotAsk = Named(new QCheckBox(tr("&Do not ask for this version."), this), "cbDoNotAsk");
  cbSuppress = Named(new QCheckBox(tr("&Suppress the notification."), this), "cbSuppress");
  // Hidden, so the user can't tick it, but NotifyIfNewer still reads it and gets false unless code
  // sets it.
  cbSuppress->hide();
  layout->addWidget(cbDoNotAsk);
  layout->addWidget(cbSuppress);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnYes = Named(new QPushButton(tr("&Yes"), this), "btnYes");
  btnNo = Named(new QPushButton(tr("&No"), this), "btnNo");
  btnYes->setDefault(true);
  buttons->addWidget(btnYes);
  buttons->addWidget(btnNo);
  layout->addLayout(buttons);
  connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
  setSizeGripEnabled(false);
}

bool NotifyIfNewer(QWidget* owner, TRegProfile& profile) {
  // Empty when there is nothing to tell, in which case no dialog is created.
  const std::optional<__uxstrW> shown = VersionToNotify(profile);
  if (!shown) return false;
  TVupNotifyDialog dlg(owner, ToQ(profile.ReadStringShared(u"Common", u"Version", u"")), ToQ(*shown));
  const bool yes = dlg.exec() == QDialog::Accepted;
  // Saved before the answer is looked at, so "Do not ask for this version" also counts with No or
  // Esc.
  ApplyNotifyChoice(profile, *shown, dlg.cbSuppress->isChecked(), dlg.cbDoNotAsk->isChecked());
  if (!yes) return false;
  const QString page = ToQ(UpgradePageUrl(profile));
  if (!page.isEmpty()) OpenUrl(QUrl(page));
  return true;
}

// ---- the check object -------------------------------------------------------------

TVersionUp::TVersionUp(TRegProfile& profile, TNetReqDll& dll)
    : m_profile(profile), m_check(std::make_unique<TVersionCheck>(profile, dll)) {}

// The check may already have been stopped at exit, so Stop has to bear a second call.
TVersionUp::~TVersionUp() { StopBackgroundCheck(); }

bool TVersionUp::StartUp(QWidget* mainWindow) {
  // Started first because the notification below is modal and would otherwise hold the check back
  // until it is closed.
  m_check->Start(true);
  return NotifyIfNewer(mainWindow, m_profile);
}

void TVersionUp::StopBackgroundCheck() { m_check->Stop(); }

// ---- About -----------------------------------------------------------------------

TAboutDialog::TAboutDialog(QWidget* owner, TRegProfile& profile, TNetReqDll& dll)
    : QDialog(owner), m_profile(profile), m_check(std::make_unique<TVersionCheck>(profile, dll)) {
  Named(this, "TAboutDialog");
  setWindowTitle(tr("About Me..."));
  auto* layout = new QVBoxLayout(this);
  lbProduct = Named(new QLabel(QStringLiteral("Sifter"), this), "lbProduct");
  QFont big = lbProduct->font();
  big.setPointSizeF(big.pointSizeF() * 2);
  big.setBold(true);
  lbProduct->setFont(big);
  layout->addWidget(lbProduct);
  lbProject = Named(new QLabel(tr("Project Name: Quarry"), this), "lbProject");
  layout->addWidget(lbProject);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Version: "), this), 0, 0);
  lbVersion = Named(new QLabel(this), "lbVersion");
  QFont bold = lbVersion->font();
  bold.setBold(true);
  lbVersion->setFont(bold);
  grid->addWidget(lbVersion, 0, 1);
  grid->addWidget(new QLabel(tr("Build: "), this), 1, 0);
  lbBuild = Named(new QLabel(this), "lbBuild");
  grid->addWidget(lbBuild, 1, 1);
  lbLatestCaption = Named(new QLabel(tr("Latest:"), this), "lbLatestCaption");
  lbLatest = Named(new QLabel(this), "lbLatest");
  grid->addWidget(lbLatestCaption, 2, 0);
  grid->addWidget(lbLatest, 2, 1);
  layout->addLayout(grid);

  auto* links = new QHBoxLayout;
  lbHomePage = Link(tr("Home Page"), this, "lbHomePage");
  lbHomePage->setToolTip(tr("Click or Ctrl+J to jump to URL"));
  lbUpgrade = Link(tr("Upgrade !"), this, "lbUpgrade");
  links->addWidget(lbHomePage);
  links->addWidget(lbUpgrade);
  links->addStretch(1);
  layout->addLayout(links);
  // Hidden until Fill finds something to show in them. The casts give the list one element type,
  // which the loop needs.
  for (QWidget* w : {static_cast<QWidget*>(lbLatestCaption), static_cast<QWidget*>(lbLatest),
                     static_cast<QWidget*>(lbHomePage), static_cast<QWidget*>(lbUpgrade)})
    w->hide();

  btnOK = Named(new QPushButton(tr("OK"), this), "btnOK");
  btnOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);  // Esc rejects: both close

  connect(lbHomePage, &QLabel::linkActivated, this, [this] { OpenHomePage(); });
  connect(lbUpgrade, &QLabel::linkActivated, this, [this] {
    // Records the choice before closing; ShowAbout reads it after exec and leaves the upgrade to
    // its caller.
    m_upgrade = true;
    accept();
  });
  auto* jump = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), this);
  jump->setContext(Qt::WindowShortcut);
  connect(jump, &QShortcut::activated, this, [this] { OpenHomePage(); });
  // The dialog follows its layout's size hint, so it grows when Fill shows more labels, and the
  // user can't resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Closing the dialog thus ends a check that is still running; the next one starts with the next
// About dialog.
TAboutDialog::~TAboutDialog() { m_check->Stop(); }

void TAboutDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A repeated show must not start another check or fill the labels again.
  if (m_filled) return;
  m_filled = true;
  Fill();
}

void TAboutDialog::Fill() {
  const QString running = ToQ(RunningVersion());
  // The suffix goes only into the label; running stays bare for the version comparison below.
  lbVersion->setText(TPrgProfile::IsPortable() ? running + QStringLiteral("  portable") : running);
  lbBuild->setText(ToQ(BuildDateText()));
  // With notification switched off no check starts, and the latest version and both links stay
  // hidden. A missing entry counts as on.
  if (m_profile.ReadIntShared(kVersionSection, u"VupNotify", 1) == 0) return;
  // The values shown are those earlier checks stored; this one is for the
  // next time.
  m_checkStarted = m_check->Start(false);
  const QString latest = ToQ(m_profile.ReadStringShared(kVersionSection, u"VersionLatest", u""));
  // Until some check has stored a version there is nothing to compare, so the links stay hidden
  // too.
  if (latest.isEmpty()) return;
  lbLatestCaption->show();
  lbLatest->setText(latest);
  lbLatest->show();
  // Shown even when the running version is up to date, but only if there is an address to open.
  if (!UpgradePageUrl(m_profile).empty()) lbHomePage->show();
  // Negative means the running version is older; only then is the latest one set in bold blue and
  // the upgrade link offered.
  if (CompareVersion(FromQ(running), FromQ(latest)) < 0) {
    QFont f = lbLatest->font();
    f.setBold(true);
    lbLatest->setFont(f);
    QPalette p = lbLatest->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    lbLatest->setPalette(p);
    lbUpgrade->show();
  }
}

void TAboutDialog::OpenHomePage() {
  const QString page = ToQ(UpgradePageUrl(m_profile));
  // Ctrl+J works while the link is hidden, so the address may be empty here; the dialog then just
  // stays open.
  if (page.isEmpty()) return;
  OpenUrl(QUrl(page));
  // Closes without setting m_upgrade, so ShowAbout returns false after a visit to the home page.
  accept();
}

bool ShowAbout(QWidget* owner, TRegProfile& profile) {
  TAboutDialog dlg(owner, profile);
  dlg.exec();
  return dlg.UpgradeRequested();
}
