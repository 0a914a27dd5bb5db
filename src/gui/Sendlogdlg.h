// "Send log &to server...": the report the user writes, the text composed
// from it shown for confirmation, and its delivery.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TRegProfile;

class TSendLogDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSendLogDialog(QWidget* owner);

  QLineEdit* edMail = nullptr;
  QPlainTextEdit* edMessage = nullptr;
  QCheckBox* cbSetting = nullptr;
  QCheckBox* cbLog = nullptr;
  QPushButton* btnSend = nullptr;
  QPushButton* btnCancel = nullptr;
};

class TSendLogConfDialog : public QDialog {
  Q_OBJECT

 public:
  TSendLogConfDialog(QWidget* owner, const QString& text);

  QPlainTextEdit* edMemo = nullptr;
  QPushButton* btnSend = nullptr;
  QPushButton* btnCancel = nullptr;
};

// The composed text of the first dialog's fields (lines end with LF).
QString ComposeSendLog(const TSendLogDialog& dlg, const TRegProfile& profile);

// Both dialogs, then the post to [SendLog] "ServerUrl". True when the user
// confirmed in both; whether the post went through is told in a message.
bool ShowSendLogDialog(QWidget* owner, TRegProfile& profile);
