// Version information in the window: the new-version notification at
// start-up with the background check behind it, and the About dialog with
// its own check.
#pragma once

#include <QDialog>
#include <memory>

#include "online/Netreqloader.h"

class QCheckBox;
class QLabel;
class QPushButton;
class TRegProfile;
class TVersionCheck;

// "New Version Information".
class TVupNotifyDialog : public QDialog {
  Q_OBJECT

 public:
  TVupNotifyDialog(QWidget* owner, const QString& current, const QString& latest);

  QLabel* lbCurrent = nullptr;
  QLabel* lbLatest = nullptr;
  QCheckBox* cbDoNotAsk = nullptr;
  QCheckBox* cbSuppress = nullptr;  // hidden
  QPushButton* btnYes = nullptr;
  QPushButton* btnNo = nullptr;
};

// Tells the user of a newer version that earlier checks stored. True when
// the user chose to open the download page (it has then been opened).
bool NotifyIfNewer(QWidget* owner, TRegProfile& profile);

// The check object of the main window: lives from start-up to exit.
class TVersionUp {
 public:
  explicit TVersionUp(TRegProfile& profile, TNetReqDll& dll = NetReqDll);
  ~TVersionUp();
  TVersionUp(const TVersionUp&) = delete;
  TVersionUp& operator=(const TVersionUp&) = delete;

  // Starts the background check behind its time gate, then notifies of
  // what earlier checks stored. True when the user opened the download page.
  bool StartUp(QWidget* mainWindow);
  // At exit: ends a running request at once and waits for the thread.
  void StopBackgroundCheck();
  TVersionCheck& Check() noexcept { return *m_check; }

 private:
  TRegProfile& m_profile;
  std::unique_ptr<TVersionCheck> m_check;
};

// "About Me...".
class TAboutDialog : public QDialog {
  Q_OBJECT

 public:
  TAboutDialog(QWidget* owner, TRegProfile& profile, TNetReqDll& dll = NetReqDll);
  ~TAboutDialog() override;

  // The user chose "Upgrade !".
  bool UpgradeRequested() const noexcept { return m_upgrade; }
  // Whether the check started on show is running or ran.
  bool CheckStarted() const noexcept { return m_checkStarted; }
  TVersionCheck& Check() noexcept { return *m_check; }

  QLabel* lbProduct = nullptr;
  QLabel* lbProject = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbBuild = nullptr;
  QLabel* lbLatestCaption = nullptr;
  QLabel* lbLatest = nullptr;
  QLabel* lbHomePage = nullptr;
  QLabel* lbUpgrade = nullptr;
  QPushButton* btnOK = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Fill();
  void OpenHomePage();

  TRegProfile& m_profile;
  std::unique_ptr<TVersionCheck> m_check;
  bool m_filled = false;
  bool m_checkStarted = false;
  bool m_upgrade = false;
};

// The "&About" command: true when the user chose the upgrade link.
bool ShowAbout(QWidget* owner, TRegProfile& profile);
