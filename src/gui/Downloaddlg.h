// The upgrade in the window: "Downloading..." with the download thread
// behind it, and the command that decides the route, runs the download and
// hands a verified package to the relauncher.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>

#include "online/Downloadth.h"

class QLabel;
class QProgressBar;
class QPushButton;
class TRegProfile;

class TDownloadDialog : public QDialog {
  Q_OBJECT

 public:
  // webPage: where a refused package sends the user (may be empty).
  TDownloadDialog(QWidget* owner, std::unique_ptr<TAutoDownloadThread> thread, const QString& webPage);
  ~TDownloadDialog() override;

  // True once all steps verified (the dialog then closes itself).
  bool Succeeded() const noexcept { return m_succeeded; }
  bool Finished() const noexcept { return m_finished; }
  TAutoDownloadThread& Thread() noexcept { return *m_thread; }

  QLabel* lbTarget = nullptr;
  QLabel* lbPercent = nullptr;
  QProgressBar* pbProgress = nullptr;
  QLabel* lbStatus = nullptr;
  QPushButton* btnWebPage = nullptr;
  QPushButton* btnCancel = nullptr;

 public slots:
  // Cancel or closing: the running transfer stops at once.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Tick();
  void Finish();

  std::unique_ptr<TAutoDownloadThread> m_thread;
  QString m_webPage;
  QTimer m_timer;
  bool m_started = false;
  bool m_finished = false;
  bool m_succeeded = false;
};

// "&Upgrade to the Latest Version" (viaWebPage false) and "Download the
// Latest from Web" (true). True when the relauncher took over and the main
// window must now close.
bool Upgrade(QWidget* owner, TRegProfile& profile, bool viaWebPage);
