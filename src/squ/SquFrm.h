// The tab frame: a page control whose pages are the search tabs, with their
// saving and loading, lazy loading, activation and the recently-used order.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/Tabstate.h"

class QTabWidget;
class TRegProfile;
class TSquIF;
class TSquUIMain;

class TSquFrame : public QWidget {
  Q_OBJECT
 public:
  TSquFrame(TSquUIMain* ui, TRegProfile* profile, QWidget* parent = nullptr);
  ~TSquFrame() override;

  QTabWidget* SquareTab() const noexcept { return m_pages; }

  // Start-up: the defaults for tabs without saved keys, then the saved tabs
  // (captions kept aside when deferNames), or one new tab.
  void SetDefaults(const TSearchParams& defaults) { m_defaults = defaults; }
  void LoadTabs(bool deferNames);
  // First idle: the kept captions, then the saved active tab.
  void ApplyPendingNames();
  void SaveTabs();

  TSquIF* NewTab(const QString& caption, bool hideCaption);
  void LoadTab(TSquIF* tab, const TSearchParams* params = nullptr);
  bool ActivateTab(int index, bool commitRecent = true);
  bool ActivateTab(TSquIF* tab, bool commitRecent = true);
  void CloseCurrentTab();
  TSquIF* ReopenTab();
  bool CanReopen() const noexcept { return !m_lastClosedName.isEmpty(); }
  void MoveCurrentTab(int index);
  void NextTab();
  void PrevTab();
  // Ctrl+Tab (backward) / Ctrl+Shift+Tab; true when a tab was shown.
  bool CycleRecent(bool backward);
  void CommitRecent();
  void SelectTabByPath(const QString& path);

  TSquIF* Current() const noexcept { return m_current; }
  TSquIF* Tab(int index) const;
  int IndexOf(const TSquIF* tab) const;
  QString CurrentCaption() const;
  int CurrentIndex() const;
  int Count() const noexcept { return static_cast<int>(m_tabs.size()); }
  int FindCaption(const QString& caption, const TSquIF* except) const;
  QString UniqueCaptionFrom(const QString& caption) const;
  void SetCaption(TSquIF* tab, const QString& caption);

  void StopAll();
  // Loads one unloaded tab, else pumps every tab; true when all are loaded
  // and idle.
  bool IdleStep();
  void SetTabPosition(int position);
  const TSearchParams& LastClosed() const noexcept { return m_lastClosed; }

 signals:
  void tabCountChanged();

 private:
  void PageChanged(int index);
  void TabMoved(int from, int to);
  __uxstrW TabFolder(const TSquIF* tab) const;

  TSquUIMain* m_ui;
  TRegProfile* m_profile;
  QTabWidget* m_pages;
  std::vector<std::unique_ptr<TSquIF>> m_tabs;  // page order
  TSquIF* m_current = nullptr;
  int m_tabCounter = 0;
  TRecentTabs m_recent;
  bool m_commitRecent = true;
  TSearchParams m_defaults;
  std::vector<__uxstrW> m_pendingNames;
  TSearchParams m_lastClosed;
  QString m_lastClosedName;
  bool m_switching = false;
};
