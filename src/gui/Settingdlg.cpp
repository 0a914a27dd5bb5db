/*
 * Runs a paged settings editor. The constructor builds every page with a matching tree node, and
 * ShowPage is the one place that moves between them: the old page may refuse through Deactivate,
 * then the new one gets Activate. The tree, the shortcuts, the first show and a refused OK all go
 * through it, and it keeps m_current, the stack and the tree highlight in step. On OK the pages
 * are validated, then closed inside one settings batch, and Apply passes the bits gathered in
 * m_changes on to the cache and the open tabs.
 */
#include "gui/Settingdlg.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Prgprofile.h"
#include "cache/Changefilenotify.h"
#include "commonLib/regprofile.h"
#include "gui/Cfgwebsrchfrm.h"
#include "gui/Configpages.h"
#include "gui/Dlgutil.h"
#include "squ/SquFrm.h"
#include "squ/Squif.h"
#include "squ/Squviewfrm.h"

namespace {

// Outlives each dialog object: hideEvent stores the page here and the next dialog's showEvent
// reads it.
int g_lastPage = 0;  // for the whole run

}  // namespace

int TSettingDialog::LastPage() noexcept { return g_lastPage; }
// An index outside the pages falls back to the first one, so with ten pages 10 and -1 both store 0
// and showEvent can use the value unchecked.
void TSettingDialog::SetLastPage(int index) noexcept { g_lastPage = (index >= 0 && index < kPageCount) ? index : 0; }

TSettingDialog::TSettingDialog(QWidget* owner, TRegProfile& profile, TSquFrame* tabs)
    : QDialog(owner), m_owner(owner), m_profile(profile), m_tabs(tabs) {
  DlgNamed(this, "TSettingDialog");
  setWindowTitle(tr("Settings"));
  // Read before BuildPages, because the pages get this dialog in their constructors and may ask
  // for EditLook at once. The second copy keeps the stored look while the first is edited.
  m_look = ReadViewLook(profile);
  m_savedLook = m_look;

  auto* outer = new QVBoxLayout(this);
  auto* middle = new QHBoxLayout;
  tvSelect = DlgNamed(new QTreeWidget(this), "tvSelect");
  tvSelect->setHeaderHidden(true);
  tvSelect->setColumnCount(1);
  tvSelect->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvSelect->setMinimumWidth(140);
  tvSelect->setMaximumWidth(200);
  pgConfig = DlgNamed(new QStackedWidget(this), "pgConfig");
  middle->addWidget(tvSelect);
  middle->addWidget(pgConfig, 1);
  outer->addLayout(middle, 1);
  auto* buttons = new QHBoxLayout;
  btnOK = DlgNamed(new QPushButton(tr("OK"), this), "btnOK");
  btnCancel = DlgNamed(new QPushButton(tr("Cancel"), this), "btnCancel");
  btnHelp = DlgNamed(new QPushButton(tr("Help"), this), "btnHelp");
  btnOK->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnHelp);
  outer->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TSettingDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TSettingDialog::reject);

  BuildPages();
  setTabOrder(tvSelect, btnOK);
  setTabOrder(btnOK, btnCancel);
  setTabOrder(btnCancel, btnHelp);

  // The dialog sees these keys before the focused control does.
  auto* f2 = new QShortcut(QKeySequence(Qt::Key_F2), this);
  connect(f2, &QShortcut::activated, this, [this] { tvSelect->setFocus(); });
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  connect(next, &QShortcut::activated, this, [this] { StepPage(1); });
  auto* prev = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
  connect(prev, &QShortcut::activated, this, [this] { StepPage(-1); });
  auto* prev2 = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
  connect(prev2, &QShortcut::activated, this, [this] { StepPage(-1); });
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [] {});  // no page has help
  resize(640, 460);
}

TSettingDialog::~TSettingDialog() = default;

void TSettingDialog::BuildPages() {
  // Row order must match enum Page, since the row number serves as page index, node index and
  // stored item data. A parent must also stand above its children: "Font" (3) looks up m_nodes[2],
  // which exists only because "View" was added first.
  const struct {
    const char* text;
    int parent;
  } nodes[kPageCount] = {
      {"System", -1}, {"Network", pgSystem}, {"View", -1},      {"Font", pgView},       {"Color", pgView},
      {"Search", -1}, {"Web Search", pgSearch}, {"Advanced", -1}, {"Shortcut", pgAdvanced}, {"Save", pgAdvanced},
  };
  for (int i = 0; i < kPageCount; ++i) {
    TConfigDummyFrame* page = nullptr;
    switch (i) {
      case pgSystem: page = new TConfigFoldersFrame(this, m_profile); break;
      case pgNetwork: page = new TConfigEnvFrame(this, m_profile); break;
      case pgView: page = new TConfigViewItemFrame(this, m_profile); break;
      case pgFont: page = new TConfigFontFrame(this, m_profile); break;
      case pgColor: page = new TConfigColorFrame(this, m_profile); break;
      case pgSearch: page = new TConfigSearchFrame(this, m_profile); break;
      case pgWebSearch: page = new TConfigWebSearchFrame(this, m_profile); break;
      case pgAdvanced: page = new TConfigAdvancedFrame(this, m_profile); break;
      case pgShortcut: page = new TConfigShortcutFrame(this, m_profile); break;
      // Takes pgSave, and would also take any new Page value that is given no case of its own.
      default: page = new TConfigIniFileFrame(this, m_profile); break;
    }
    m_pages.push_back(page);
    pgConfig->addWidget(page);
    const QString text = tr(nodes[i].text);
    QTreeWidgetItem* item = nodes[i].parent < 0 ? new QTreeWidgetItem(tvSelect, {text})
                                                : new QTreeWidgetItem(m_nodes[static_cast<std::size_t>(nodes[i].parent)], {text});
    item->setData(0, Qt::UserRole, i);
    m_nodes.push_back(item);
  }
  tvSelect->expandAll();
  // Connected after the tree is filled, so nothing done while building it can reach ShowPage
  // before all pages exist.
  connect(tvSelect, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { NodeSelected(item); });
}

TConfigDummyFrame* TSettingDialog::PageAt(int index) const {
  return index >= 0 && index < kPageCount ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

bool TSettingDialog::ShowPage(int index) {
  if (index < 0 || index >= kPageCount) return false;
  // Choosing the page already shown succeeds without a Deactivate and Activate round.
  if (index == m_current) return true;
  // With m_current still -1, PageAt gives null and there is no old page to ask.
  if (TConfigDummyFrame* old = PageAt(m_current); old && !old->Deactivate()) {
    // After a click the tree already highlights the refused node, so the highlight is put back.
    // Signals are blocked because the change would otherwise come back here through NodeSelected.
    const QSignalBlocker block(tvSelect);
    tvSelect->setCurrentItem(m_nodes[static_cast<std::size_t>(m_current)]);
    return false;
  }
  // Set before Activate, so a page that asks for CurrentPage while activating finds itself.
  m_current = index;
  TConfigDummyFrame* page = m_pages[static_cast<std::size_t>(index)];
  page->Activate();
  pgConfig->setCurrentWidget(page);
  btnHelp->setEnabled(page->HasHelp());
  // Needed when the move did not start in the tree, as with Ctrl+Tab. The blocker keeps this
  // update from calling NodeSelected.
  const QSignalBlocker block(tvSelect);
  tvSelect->setCurrentItem(m_nodes[static_cast<std::size_t>(index)]);
  return true;
}

void TSettingDialog::NodeSelected(QTreeWidgetItem* item) {
  // The item is null when the tree loses its current node; the shown page then stays.
  if (item) ShowPage(item->data(0, Qt::UserRole).toInt());
}

void TSettingDialog::StepPage(int delta) {
  const int from = m_current < 0 ? 0 : m_current;
  // Adding kPageCount keeps the left side of % from going negative: from page 0 a step of -1 gives
  // (0 - 1 + 10) % 10 = 9, and from page 9 a step of 1 gives 20 % 10 = 0.
  ShowPage((from + delta + kPageCount) % kPageCount);
}

void TSettingDialog::LookEdited() { emit lookEdited(); }

void TSettingDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show picks a page and centers the dialog; later ones leave both alone.
  if (m_placed) return;
  m_placed = true;
  // A page chosen through ShowPage before the show wins over the remembered one.
  if (m_current < 0) ShowPage(g_lastPage);
  CenterDialogOnOwner(this, m_owner);
}

void TSettingDialog::hideEvent(QHideEvent* event) {
  // Runs on OK and Cancel alike, so a cancelled dialog is remembered too.
  if (m_current >= 0) g_lastPage = m_current;
  QDialog::hideEvent(event);
}

void TSettingDialog::accept() {
  // Every shown page is checked before anything is written.
  for (int i = 0; i < kPageCount; ++i) {
    TConfigDummyFrame* page = m_pages[static_cast<std::size_t>(i)];
    // A page that was never loaded holds no edits, so it is not validated.
    if (page->IsLoaded() && !page->Validate()) {
      ShowPage(i);
      return;
    }
  }
  bool written = true;
  {
    // Lives in its own block so that it is gone before Apply reads the profile again.
    TSettingsBatch batch(m_profile);
    for (int i = 0; i < kPageCount; ++i) {
      // Unlike Validate, this is called for unloaded pages as well. A page can still refuse here;
      // the batch is then committed for the pages before it, and the dialog stays open on the
      // refusing page.
      if (!m_pages[static_cast<std::size_t>(i)]->CloseQuery(true)) {
        (void)batch.Commit();
        ShowPage(i);
        return;
      }
    }
    written = batch.Commit();
  }
  if (!written)
    QMessageBox::warning(this, QStringLiteral("Sifter"), tr("The settings file could not be written."));
  Apply();
  QDialog::accept();
}

void TSettingDialog::reject() {
  for (TConfigDummyFrame* page : m_pages) (void)page->CloseQuery(false);
  QDialog::reject();
}

void TSettingDialog::Apply() {
  // Refreshes the values the program's own profile object keeps in memory; another kind of
  // TRegProfile skips this.
  if (auto* prg = dynamic_cast<TPrgProfile*>(&m_profile)) prg->LoadCached();
  if (m_changes & chCacheFolder) CacheFolderChanged();
  // The cache folder change above is handled even without tabs; what follows needs them.
  if (!m_tabs) return;
  const int globalView = m_profile.ReadInt(u"Common", u"GlobalView", 0);
  // Every nonzero stored value counts as position 1.
  if (m_changes & chTabPosition) m_tabs->SetTabPosition(m_profile.ReadInt(u"Common", u"TabPosition", 1) ? 1 : 0);
  for (int i = 0; i < m_tabs->Count(); ++i) {
    TSquViewFrame* view = m_tabs->Tab(i)->View();
    if (!view) continue;
    if (m_changes & chLook) view->ApplyLook();
    if (m_changes & chGlobalView) view->SetGlobalView(globalView);
  }
}

int ShowSettings(QWidget* owner, int page, TSquFrame* tabs, const std::function<void(QWidget*)>& sendLog) {
  TSettingDialog dlg(owner, PrgProfile, tabs);
  dlg.onSendLog = sendLog;
  // An index out of range is refused and leaves m_current at -1, so the dialog opens on the
  // remembered page, just as for -1.
  if (page >= 0) dlg.ShowPage(page);
  return dlg.exec();
}
