/*
 * Collects a mail address, a message and options, shows the composed text for confirmation and
 * posts it to the configured server. ShowSendLogDialog() drives the steps: the first dialog
 * supplies the fields, ComposeSendLog() builds the text, the second dialog shows it, and Post()
 * sends that same string. Neither dialog sends anything itself; their Send buttons only accept.
 * The request runs on a worker thread, while the widgets stay on the calling thread.
 */
#include "gui/Sendlogdlg.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "commonLib/regprofile.h"
#include "online/Sendlog.h"
#include "squ/Squdef.h"

namespace {

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  w->setAccessibleName(QLatin1String(name));
  return w;
}

// send and cancel are references, so the caller's btnSend and btnCancel members are set here.
QHBoxLayout* Buttons(QDialog* dlg, QPushButton*& send, const QString& sendText, QPushButton*& cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  send = Named(new QPushButton(sendText, dlg), "btnSend");
  send->setDefault(true);
  cancel = Named(new QPushButton(QObject::tr("Cancel"), dlg), "btnCancel");
  row->addWidget(send);
  row->addWidget(cancel);
  QObject::connect(send, &QPushButton::clicked, dlg, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
  return row;
}

// Posts the text on a worker thread while a busy box offers Cancel; the
// request's own deadline bounds the wait.
int Post(QWidget* owner, const __uxstrW& server, const __uxstrW& text) {
  // The worker uses these locals by reference, so the function must not return before the join.
  TNetCancel cancel;
  std::atomic<bool> done{false};
  int result = 0;
  std::thread worker([&] {
    result = PostSendLog(server, text, NetReqDll, &cancel);
    // Stored last, so a true flag means that result is already written.
    done.store(true);
  });
  QProgressDialog busy(QObject::tr("Sending the log..."), QObject::tr("Cancel"), 0, 0, owner);
  busy.setObjectName(QStringLiteral("SendLogProgress"));
  busy.setWindowModality(Qt::WindowModal);
  busy.setMinimumDuration(300);
  QEventLoop loop;
  QTimer poll;
  // The worker does not touch the event loop; a timer on this thread looks at the flag every 50 ms
  // and ends the loop.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done.load()) loop.quit();
  });
  // Cancel only signals the request. The loop goes on until the worker has finished, so a
  // cancelled post still yields a result.
  QObject::connect(&busy, &QProgressDialog::canceled, &loop, [&] { cancel.Cancel(); });
  poll.start(50);
  loop.exec();
  worker.join();
  return result;
}

}  // namespace

TSendLogDialog::TSendLogDialog(QWidget* owner) : QDialog(owner) {
  Named(this, "TSendLogDialog");
  setWindowTitle(QStringLiteral("SendLogDialog"));
  auto* layout = new QVBoxLayout(this);
  QLabel* heading = Named(new QLabel(tr("Send Log"), this), "lbHeading");
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  layout->addWidget(heading);
  auto* form = new QFormLayout;
  edMail = Named(new QLineEdit(this), "edMail");
  edMessage = Named(new QPlainTextEdit(this), "edMessage");
  edMessage->setTabChangesFocus(true);
  form->addRow(tr("&Mail:"), edMail);
  form->addRow(tr("M&essage:"), edMessage);
  layout->addLayout(form);
  cbSetting = Named(new QCheckBox(tr("with &Settings"), this), "cbSetting");
  cbLog = Named(new QCheckBox(tr("with &Log"), this), "cbLog");
  cbSetting->setChecked(true);
  cbLog->setChecked(true);
  layout->addWidget(cbSetting);
  layout->addWidget(cbLog);
  layout->addLayout(Buttons(this, btnSend, tr("&Send..."), btnCancel));
}

TSendLogConfDialog::TSendLogConfDialog(QWidget* owner, const QString& text) : QDialog(owner) {
  Named(this, "TSendLogConfDialog");
  setWindowTitle(tr("Send Log Confirmation"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Named(new QLabel(tr("Send the fowllowing messages to the server."), this), "lbConfirm"));
  edMemo = Named(new QPlainTextEdit(this), "edMemo");
  edMemo->setReadOnly(true);
  edMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  edMemo->setPlainText(text);
  layout->addWidget(edMemo);
  layout->addLayout(Buttons(this, btnSend, tr("&Send"), btnCancel));
  resize(480, 360);
}

QString ComposeSendLog(const TSendLogDialog& dlg, const TRegProfile& profile) {
  std::vector<__uxstrW> lines;
  QString message = dlg.edMessage->toPlainText();
  if (!message.isEmpty()) {
    // A memo's lines: a final line end opens no further line.
    if (message.endsWith(QLatin1Char('\n'))) message.chop(1);
    // A text of a, newline, b, newline has lost its last newline here and gives two lines. A lone
    // newline leaves an empty string, which split() turns into one empty line, whereas an empty
    // message adds none.
    for (const QString& line : message.split(QLatin1Char('\n'))) lines.push_back(FromQ(line));
  }
  return ToQ(ComposeSendLogText(FromQ(dlg.edMail->text()), lines, dlg.cbSetting->isChecked(), profile.IniPath()));
}

// Returns false when either dialog is cancelled and true once the user has confirmed, whatever the
// result of the post.
bool ShowSendLogDialog(QWidget* owner, TRegProfile& profile) {
  TSendLogDialog dlg(owner);
  if (dlg.exec() != QDialog::Accepted) return false;
  QString text = ComposeSendLog(dlg, profile);
  {
    TSendLogConfDialog conf(&dlg, text);
    if (conf.exec() != QDialog::Accepted) return false;
  }
  const __uxstrW server = SendLogServerUrl(profile);
  // The boxes from here on use owner as their parent, since dlg was hidden when it was accepted.
  const int rc = Post(owner, server, FromQ(text));
  if (rc == 0) {
    QMessageBox::information(owner, QStringLiteral("Sifter"), QObject::tr("The log was sent."));
  } else if (rc == kSendLogNoServer) {
    QMessageBox::information(owner, QStringLiteral("Sifter"),
                             QObject::tr("No secure (https) server for logs is set ([SendLog] \"ServerUrl\"); "
                                         "nothing was sent."));
  } else {
    QMessageBox::warning(owner, QStringLiteral("Sifter"), QObject::tr("The log could not be sent (error %1).").arg(rc));
  }
  return true;
}
