/*
 * Holds the search tabs in two parallel lists, the pages of the tab control and m_tabs, which must
 * keep the same order because an index from one is used in the other. A switch of page, by mouse
 * or through ActivateTab, ends in PageChanged, which deactivates the old tab, loads the new one if
 * needed and records it in the recently-used order. Tabs are created unloaded and get their
 * parameters on activation or one at a time from IdleStep. While m_switching is set, page changes
 * are ignored because the two lists may be out of step.
 */
#include "squ/SquFrm.h"

#include <QFileInfo>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "commonLib/debuglog.h"
#include "commonLib/inifile.h"
#include "commonLib/regprofile.h"
#include "squ/Squdef.h"
#include "squ/Squif.h"
#include "squ/Squviewfrm.h"

namespace {
// The tab bar takes a single & as a shortcut mark, so "R&D" has to be given as "R&&D" to show as
// typed.
QString TabText(const QString& caption) {
  QString t = caption;
  return t.replace(QLatin1Char('&'), QLatin1String("&&"));
}
}  // namespace

TSquFrame::TSquFrame(TSquUIMain* ui, TRegProfile* profile, QWidget* parent)
    : QWidget(parent), m_ui(ui), m_profile(profile) {
  setObjectName(QStringLiteral("TSquFrame"));
  setAccessibleName(QStringLiteral("TSquFrame"));
  m_pages = new QTabWidget(this);
  m_pages->setObjectName(QStringLiteral("SquareTab"));
  m_pages->setAccessibleName(QStringLiteral("SquareTab"));
  m_pages->tabBar()->setObjectName(QStringLiteral("SquareTabBar"));
  m_pages->tabBar()->setAccessibleName(QStringLiteral("SquareTabBar"));
  m_pages->setMovable(true);
  // Ctrl+Tab belongs to the window's recent-tab cycling, not the page control.
  m_pages->setFocusPolicy(Qt::NoFocus);
  m_pages->tabBar()->setFocusPolicy(Qt::NoFocus);
  m_pages->setDocumentMode(true);
  m_pages->setUsesScrollButtons(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pages);
  connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
  // Without this, dragging a tab would reorder the pages but not m_tabs.
  connect(m_pages->tabBar(), &QTabBar::tabMoved, this, [this](int from, int to) { TabMoved(from, to); });

  // The page pop-up menu: where the tabs sit.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("pmSquareTab"));
  QMenu* position = menu->addMenu(tr("&Position"));
  position->setObjectName(QStringLiteral("miTabPosition"));
  QAction* upper = position->addAction(tr("&Upper"));
  upper->setObjectName(QStringLiteral("miTabUpper"));
  QAction* lower = position->addAction(tr("&Lower"));
  lower->setObjectName(QStringLiteral("miTabLower"));
  connect(upper, &QAction::triggered, this, [this] { SetTabPosition(1); });
  connect(lower, &QAction::triggered, this, [this] { SetTabPosition(0); });
  m_pages->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_pages->tabBar(), &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& at) { menu->popup(m_pages->tabBar()->mapToGlobal(at)); });
}

// m_current only points into m_tabs, so it is cleared before the tabs are destroyed.
TSquFrame::~TSquFrame() {
  // Every tab's process joins its threads here, before the pages go.
  m_current = nullptr;
  m_tabs.clear();
}

// Gives null for an index out of range, including the -1 that the page control reports when it has
// no page.
TSquIF* TSquFrame::Tab(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return m_tabs[static_cast<std::size_t>(index)].get();
}

// Compares addresses and never reads through the pointer, so ids from the recent list can be
// looked up even when their tab is no longer in m_tabs.
int TSquFrame::IndexOf(const TSquIF* tab) const {
  for (std::size_t i = 0; i < m_tabs.size(); ++i)
    if (m_tabs[i].get() == tab) return static_cast<int>(i);
  return -1;
}

QString TSquFrame::CurrentCaption() const { return m_current ? m_current->Caption() : QString(); }
int TSquFrame::CurrentIndex() const { return IndexOf(m_current); }

// Case is ignored, and except leaves one tab out of the comparison; null compares them all.
int TSquFrame::FindCaption(const QString& caption, const TSquIF* except) const {
  for (std::size_t i = 0; i < m_tabs.size(); ++i)
    if (m_tabs[i].get() != except && m_tabs[i]->Caption().compare(caption, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

QString TSquFrame::UniqueCaptionFrom(const QString& caption) const {
  std::vector<__uxstrW> all;
  for (const auto& t : m_tabs) all.push_back(FromQ(t->Caption()));
  // The leading :: selects the free function; the member of the same name would hide it.
  return ToQ(::UniqueCaptionFrom(FromQ(caption), all));
}

// The tab keeps the plain caption and only the page control gets the escaped one.
void TSquFrame::SetCaption(TSquIF* tab, const QString& caption) {
  tab->SetCaption(caption);
  const int index = IndexOf(tab);
  if (index >= 0) m_pages->setTabText(index, TabText(caption));
}

// Returns null at the limit of kMaxTabs. The result belongs to m_tabs, is not yet loaded and is
// not activated here. An empty caption is replaced by the tab's number.
TSquIF* TSquFrame::NewTab(const QString& caption, bool hideCaption) {
  if (Count() >= kMaxTabs) return nullptr;
  const int n = ++m_tabCounter;
  auto* sheet = new QWidget;
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  auto tab = std::make_unique<TSquIF>(m_ui, sheet, n);
  sheet->setObjectName(tab->Key() + QStringLiteral("Sheet"));
  sheet->setAccessibleName(sheet->objectName());
  TSquIF* raw = tab.get();
  const QString name = caption.isEmpty() ? QString::number(n) : caption;
  if (!hideCaption) raw->SetCaption(name);
  // Added at the end here and by addTab below, so both lists give the tab the same index.
  m_tabs.push_back(std::move(tab));
  {
    // The former value is put back instead of false, so that a caller that had already blocked
    // switching keeps it blocked.
    const bool was = m_switching;
    m_switching = true;  // adding the first page must not activate a half-made tab
    m_pages->addTab(sheet, hideCaption ? QString() : TabText(name));
    m_switching = was;
  }
  emit tabCountChanged();
  return raw;
}

// Does nothing for a loaded tab. The parameters come from the first source that applies: those
// passed in, those saved under a valid caption, a copy of the current tab's, or the defaults.
void TSquFrame::LoadTab(TSquIF* tab, const TSearchParams* params) {
  if (!tab || tab->IsLoaded()) return;
  TSearchParams p;
  if (params) {
    p = *params;
  } else if (!tab->Caption().isEmpty() && IsValidTabCaption(FromQ(tab->Caption()))) {
    int id = 0;
    p = ReadTabParams(*m_profile, FromQ(tab->Caption()), m_defaults, id);
    if (id > 0) tab->SetId(id);
    // Keeps new numbers above the saved ids: with the counter at 3 and a saved id of 7, the next
    // new tab gets 8.
    if (id > m_tabCounter) m_tabCounter = id;
  } else if (m_current && m_current != tab) {
    m_current->ReadParams(p, true);
  } else {
    p = m_defaults;
  }
  tab->Load(p);
}

bool TSquFrame::ActivateTab(int index, bool commitRecent) {
  TSquIF* tab = Tab(index);
  if (!tab) return false;
  return ActivateTab(tab, commitRecent);
}

// The page control's signal carries only an index, so commitRecent reaches PageChanged through a
// member, which is put back afterwards.
bool TSquFrame::ActivateTab(TSquIF* tab, bool commitRecent) {
  const int index = IndexOf(tab);
  if (index < 0) return false;
  const bool was = m_commitRecent;
  m_commitRecent = commitRecent;
  // The control sends no signal when the page is already current, as the first page is after
  // NewTab added it with switching blocked. PageChanged is then called directly, or that tab would
  // never become m_current.
  if (m_pages->currentIndex() != index) m_pages->setCurrentIndex(index);
  else PageChanged(index);
  m_commitRecent = was;
  return true;
}

void TSquFrame::PageChanged(int index) {
  if (m_switching) return;
  m_ui->LeaveShortcutMode();
  TSquIF* tab = Tab(index);
  if (!tab) {
    if (index >= 0) DebugPrint("%s:%s:%d", "src/squ/SquFrm", "TSquFrame::SquareTabChange", 917);
    return;
  }
  if (tab != m_current) {
    // The old tab is told first, while it is still m_current. As m_current is changed before
    // LoadTab runs, the new tab gets its saved parameters or the defaults, not a copy of the tab
    // being left.
    if (m_current) m_current->Deactivated();
    m_current = tab;
    LoadTab(tab);
    tab->Activated();
  }
  m_ui->TabActivated();
  if (m_commitRecent) m_recent.Commit(reinterpret_cast<std::intptr_t>(tab), Count());
}

// The tab bar has already moved the page; this repeats the move in m_tabs. For A B C D, moving 0
// to 2 erases A and inserts it at 2 of the remaining three, giving B C A D.
void TSquFrame::TabMoved(int from, int to) {
  if (from < 0 || to < 0 || from >= Count() || to >= Count()) return;
  auto moved = std::move(m_tabs[static_cast<std::size_t>(from)]);
  m_tabs.erase(m_tabs.begin() + from);
  m_tabs.insert(m_tabs.begin() + to, std::move(moved));
  SaveTabs();
}

void TSquFrame::MoveCurrentTab(int index) {
  const int from = CurrentIndex();
  if (from < 0 || index < 0 || index >= Count() || index == from) return;
  m_pages->tabBar()->moveTab(from, index);  // reorders m_tabs through tabMoved
}

void TSquFrame::NextTab() {
  if (Count() < 2) return;
  ActivateTab((m_pages->currentIndex() + 1) % Count());
}

void TSquFrame::PrevTab() {
  if (Count() < 2) return;
  // Adding Count() keeps the sum from going negative: from page 0 of 4, (0 + 4 - 1) % 4 gives 3.
  ActivateTab((m_pages->currentIndex() + Count() - 1) % Count());
}

// The tab is shown without being committed, so the recent order stays as it is while the user
// steps through it; CommitRecent records the final choice.
bool TSquFrame::CycleRecent(bool backward) {
  const std::intptr_t id = m_recent.Step(backward);
  if (!id) return false;
  const int index = IndexOf(reinterpret_cast<TSquIF*>(id));
  if (index < 0) return false;
  ActivateTab(index, false);
  return true;
}

void TSquFrame::CommitRecent() {
  if (m_current) m_recent.Commit(reinterpret_cast<std::intptr_t>(m_current), Count());
}

// For an unloaded tab the folder is read from its saved parameters, so that asking for it does not
// load the tab.
__uxstrW TSquFrame::TabFolder(const TSquIF* tab) const {
  TSearchParams p;
  if (tab->IsLoaded()) {
    tab->ReadParams(p, tab == m_current);
    return p.dir;
  }
  int id = 0;
  p = ReadTabParams(*m_profile, FromQ(tab->Caption()), m_defaults, id);
  return p.dir;
}

void TSquFrame::SelectTabByPath(const QString& pathIn) {
  QString path = pathIn;
  const QFileInfo info(path);
  // A file is replaced by its folder, for example "/data/a.txt" by "/data". A path that does not
  // exist is used as given.
  if (info.exists() && !info.isDir()) path = info.absolutePath();
  DebugPrint("path: %s", path.toUtf8().constData());
  std::vector<__uxstrW> folders;
  for (const auto& t : m_tabs) {
    folders.push_back(TabFolder(t.get()));
    DebugPrint("%3d : %s : %s", TabPathScore(folders.back(), FromQ(path)), t->Caption().toUtf8().constData(),
               ToQ(folders.back()).toUtf8().constData());
  }
  // One folder was added per tab in order, so the result is also a tab index.
  const int best = BestTabForPath(folders, FromQ(path));
  if (best >= 0) ActivateTab(best);
}

void TSquFrame::LoadTabs(bool deferNames) {
  m_pendingNames.clear();
  const std::vector<__uxstrW> names = ParseTabNames(m_profile->ReadString(u"Common", u"TabNames", u""));
  for (const __uxstrW& name : names) {
    TSquIF* tab = NewTab(deferNames ? QString() : ToQ(name), deferNames);
    // At the tab limit the remaining saved names are dropped.
    if (!tab) break;
    if (deferNames) {
      tab->SetCaption(ToQ(name));  // known at once for loading; shown at the first idle
      m_pendingNames.push_back(name);
    }
  }
  // The history is saved as tab indices, so it can be resolved only after the tabs exist.
  for (const int index : ParseTabHistory(m_profile->ReadString(u"Common", u"TabHistory", u""), Count()))
    m_recent.Append(reinterpret_cast<std::intptr_t>(Tab(index)));
  if (Count() == 0) NewTab(QString(), false);
}

// Names and tabs are matched by position. The saved active tab is activated even when no names
// were kept back, and an index that no longer exists falls back to the first tab.
void TSquFrame::ApplyPendingNames() {
  for (std::size_t i = 0; i < m_pendingNames.size() && i < m_tabs.size(); ++i)
    SetCaption(m_tabs[i].get(), ToQ(m_pendingNames[i]));
  m_pendingNames.clear();
  const int active = m_profile->ReadInt(u"Common", u"ActiveTab", 0);
  if (!ActivateTab(active)) ActivateTab(0);
}

// Writes captions in page order, separated by tabs. Parameters are written only for loaded tabs;
// an unloaded one has nothing newer than what is already saved under its caption.
void TSquFrame::SaveTabs() {
  TSettingsBatch batch(*m_profile);
  __uxstrW names;
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    TSquIF* t = m_tabs[i].get();
    if (i > 0) names.push_back(u'\t');
    names += FromQ(t->Caption());
    if (t->IsLoaded()) {
      TSearchParams p;
      t->ReadParams(p, t == m_current);
      WriteTabParams(*m_profile, FromQ(t->Caption()), p, t->Id());
    }
  }
  m_profile->WriteString(u"Common", u"TabNames", names);
  // CurrentIndex is -1 when no tab is current, and is then stored as 0.
  m_profile->WriteInt(u"Common", u"ActiveTab", std::max(0, CurrentIndex()));
  __uxstrW history;
  for (const std::intptr_t id : m_recent.List()) {
    const int index = IndexOf(reinterpret_cast<TSquIF*>(id));
    if (index < 0) continue;
    if (!history.empty()) history.push_back(u',');
    history += FromQ(QString::number(index));
  }
  m_profile->WriteString(u"Common", u"TabHistory", history);
  batch.Commit();
}

// The last remaining tab is never closed. Its inputs and caption are copied first, because
// ReopenTab and LastClosed need them after the tab is gone.
void TSquFrame::CloseCurrentTab() {
  if (Count() <= 1 || !m_current) return;
  TSquIF* tab = m_current;
  m_ui->ReadInputs(m_lastClosed);
  m_lastClosedName = tab->Caption();
  // The recent list holds bare addresses, and a later tab could be given the same one, so the
  // entry goes before the tab does.
  m_recent.Remove(reinterpret_cast<std::intptr_t>(tab));
  tab->ClearCompletion();
  tab->Deactivated();
  // Otherwise PageChanged, reached from ActivateTab below, would call Deactivated on a destroyed
  // tab.
  m_current = nullptr;
  const int index = IndexOf(tab);
  const QString caption = tab->Caption();
  {
    // Between the erase and removeTab the two lists differ by one, so the page change that
    // removeTab causes must be ignored.
    m_switching = true;
    QWidget* sheet = tab->Sheet();
    m_tabs.erase(m_tabs.begin() + index);  // the view and its process go first
    m_pages->removeTab(index);
    // Removing a page does not delete its widget.
    delete sheet;
    m_switching = false;
  }
  // The left neighbour follows: closing tab 3 shows 2, and closing tab 0 shows the one that moved
  // into its place.
  ActivateTab(std::max(0, index - 1));
  {
    TSettingsBatch batch(*m_profile);
    if (IsValidTabCaption(FromQ(caption))) inifile::DeleteSection(m_profile->IniPath(), TabSection(FromQ(caption)));
    SaveTabs();
  }
  emit tabCountChanged();
}

// The new tab is returned neither loaded nor active. The kept name is not cleared, so another call
// makes a further tab with a unique caption.
TSquIF* TSquFrame::ReopenTab() {
  if (m_lastClosedName.isEmpty() || Count() >= kMaxTabs) return nullptr;
  QString name = m_lastClosedName;
  if (FindCaption(name, nullptr) >= 0) name = UniqueCaptionFrom(name);
  return NewTab(name, false);
}

void TSquFrame::StopAll() {
  for (const auto& t : m_tabs) t->StopAndWait();
}

// Loads at most one tab per call to keep each idle step short, and returns false so that the
// caller comes back for the rest.
bool TSquFrame::IdleStep() {
  for (const auto& t : m_tabs) {
    if (!t->IsLoaded()) {
      LoadTab(t.get());
      return false;
    }
  }
  bool done = true;
  // Pump stands to the left of && so that it runs for every tab, even after one has reported that
  // it is still busy.
  for (const auto& t : m_tabs) done = t->Pump() && done;
  return done;
}

void TSquFrame::SetTabPosition(int position) {
  m_pages->setTabPosition(position ? QTabWidget::North : QTabWidget::South);
  // Nothing is written when the stored value already matches; 1 is the top and also the default.
  if (m_profile->ReadInt(u"Common", u"TabPosition", 1) != position)
    m_profile->WriteInt(u"Common", u"TabPosition", position);
}
