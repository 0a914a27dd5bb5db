// The program's service: topics "System", "Simulate" and "Sifter" on the bus,
// and the calls for scripts InputWord(s), MoveToTop() and GetVersion().
// Created and started by the main window, stopped when it closes.
#pragma once

#include "app/Ddetopics.h"
#include "app/Wordtarget.h"
#include "dde/ddesvr.h"

class PrgDDE : public DDEServer {
  Q_OBJECT
 public:
  // window must outlive the server.
  explicit PrgDDE(TWordTargetI& window, QObject* parent = nullptr);
  ~PrgDDE() override;

  const TPrgDdeTopics& Topics() const noexcept { return m_topics; }

 protected:
  TDdeServerCore& Core() override { return m_topics; }
  bool HandleMore(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString MoreIntrospection() const override;

 private:
  TPrgDdeTopics m_topics;
};
