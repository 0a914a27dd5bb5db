// The debug window: a memo that, while shown, gets a line every 500 ms with
// each running worker's backlog, so a stalled worker stands out.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QPlainTextEdit;
class TRegProfile;

class TDebugForm : public QWidget {
  Q_OBJECT

 public:
  // sample gives the running search's (slot, backlog) pairs, none when idle.
  using Sampler = std::function<std::vector<std::pair<int, int>>()>;
  TDebugForm(QWidget* parent, TRegProfile& profile, Sampler sample);

  QPlainTextEdit* Memo() const noexcept { return m_memo; }
  // One turn of the timer (also for tests).
  void Tick();

  QTimer tmSample;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SavePlace();

  TRegProfile& m_profile;
  Sampler m_sample;
  QPlainTextEdit* m_memo;
  QElapsedTimer m_clock;
  bool m_placed = false;
};
