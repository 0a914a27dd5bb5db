/*
 * Edits an ordered list of web search sites and stores it when the dialog is confirmed. The names
 * live in the rows of the list widget and the URLs in m_urls under the same index, so an insert,
 * removal or move has to touch both. Typing goes straight into the selected row, while
 * m_shownIndex remembers which site the fields display. When the selection moves, Refresh first
 * has ValidateShown check the site being left, and only then shows the new one. m_busy keeps the
 * page's own list changes from starting that cycle again.
 */
#include "gui/Cfgwebsrchfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Msgtext.h"
#include "app/Tabstate.h"
#include "commonLib/regprofile.h"
#include "online/Websearch.h"
#include "squ/Squdef.h"

namespace {

// These limits act in the edit fields alone: a longer stored value is cut in the field, but the
// list keeps it whole until the user edits it.
constexpr int kMaxName = 40;
constexpr int kMaxUrl = 250;

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  w->setAccessibleName(QLatin1String(name));
  return w;
}

QString Msg(std::int32_t id) { return ToQ(MessageText(id)); }

}  // namespace

TConfigWebSearchFrame::TConfigWebSearchFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  Named(this, "ConfigWebSearchFrame");
  // Closing the box without an answer counts as No, so the list stays as it was.
  Confirm = [this](const QString& caption, const QString& text) {
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  auto* layout = new QGridLayout(this);
  lbSites = Named(new QListWidget(this), "lbSites");
  auto* listLabel = Named(new QLabel(tr("&Web Site List"), this), "lbSiteList");
  listLabel->setBuddy(lbSites);
  layout->addWidget(listLabel, 0, 0);
  layout->addWidget(lbSites, 1, 0, 5, 1);

  auto* buttons = new QVBoxLayout;
  btnUp = Named(new QPushButton(tr("▲&Up"), this), "btnUp");
  btnDown = Named(new QPushButton(tr("▼&Down"), this), "btnDown");
  btnAdd = Named(new QPushButton(tr("&Add"), this), "btnAdd");
  btnRemove = Named(new QPushButton(tr("&Remove..."), this), "btnRemove");
  for (QPushButton* b : {btnUp, btnDown, btnAdd, btnRemove}) buttons->addWidget(b);
  buttons->addStretch(1);
  layout->addLayout(buttons, 1, 1, 5, 1);

  auto* fields = new QGridLayout;
  edName = Named(new QLineEdit(this), "edName");
  edName->setMaxLength(kMaxName);
  edURL = Named(new QLineEdit(this), "edURL");
  edURL->setMaxLength(kMaxUrl);
  auto* nameLabel = Named(new QLabel(tr("&Name:"), this), "lbName");
  nameLabel->setBuddy(edName);
  auto* urlLabel = Named(new QLabel(tr("UR&L:"), this), "lbURL");
  urlLabel->setBuddy(edURL);
  fields->addWidget(nameLabel, 0, 0);
  fields->addWidget(edName, 0, 1);
  fields->addWidget(urlLabel, 1, 0);
  fields->addWidget(edURL, 1, 1);
  lbError = Named(new QLabel(this), "lbError");
  lbError->setStyleSheet(QStringLiteral("color: red;"));
  lbError->setTextFormat(Qt::PlainText);
  lbError->hide();
  fields->addWidget(lbError, 2, 1);
  layout->addLayout(fields, 6, 0, 1, 2);
  auto* note = Named(new QLabel(tr("Please see the help to describe the URL."), this), "lbNote");
  layout->addWidget(note, 7, 0, 1, 2);
  btnInitial = Named(new QPushButton(tr("Return to &initial values..."), this), "btnInitial");
  layout->addWidget(btnInitial, 8, 0, 1, 1, Qt::AlignLeft);
  layout->setRowStretch(5, 1);

  // Rows also change while the page rebuilds the list; m_busy holds back Refresh until names and
  // URLs match again.
  connect(lbSites, &QListWidget::currentRowChanged, this, [this] {
    if (!m_busy) Refresh();
  });
  // textEdited reports typing but not setText, so Refresh can fill the fields without writing back
  // into the list.
  connect(edName, &QLineEdit::textEdited, this, [this](const QString& t) { NameEdited(t); });
  connect(edURL, &QLineEdit::textEdited, this, [this](const QString& t) { UrlEdited(t); });
  connect(btnUp, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(btnDown, &QPushButton::clicked, this, [this] { Move(1); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { Add(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { Remove(); });
  connect(btnInitial, &QPushButton::clicked, this, [this] { ReturnToInitial(); });
  // eventFilter casts the watched object to QLineEdit, so it may be installed on line edits only.
  edName->installEventFilter(this);
  edURL->installEventFilter(this);
}

int TConfigWebSearchFrame::SiteCount() const { return lbSites->count(); }
// The index must be a valid row, since item() gives null outside the list; SiteUrl answers an
// empty string there instead.
QString TConfigWebSearchFrame::SiteName(int index) const { return lbSites->item(index)->text(); }
QString TConfigWebSearchFrame::SiteUrl(int index) const { return m_urls.value(index); }

void TConfigWebSearchFrame::Load() {
  std::vector<TSiteInfo> sites = LoadWebSites(Profile());
  if (sites.empty()) sites = DefaultWebSites();
  // When nothing is stored, the defaults become the baseline too, so confirming them untouched
  // writes nothing.
  m_loadedSites = sites;
  m_busy = true;
  lbSites->clear();
  m_urls.clear();
  m_busy = false;
  for (const TSiteInfo& s : sites) Append(ToQ(s.name), ToQ(s.url));
  // No site is shown yet; a leftover index would make Refresh validate a row of the new list as if
  // it had been edited.
  m_shownIndex = -1;
  Select(lbSites->count() > 0 ? 0 : -1);
  Refresh();
}

// The comparison covers order as well as content, so moving a site up counts as a change.
void TConfigWebSearchFrame::Save() {
  std::vector<TSiteInfo> sites;
  for (int i = 0; i < lbSites->count(); ++i) sites.push_back({FromQ(SiteName(i)), FromQ(m_urls[i])});
  // Like every page: an unchanged list writes nothing.
  if (sites == m_loadedSites) return;
  SaveWebSites(Profile(), sites);
}

bool TConfigWebSearchFrame::CloseQuery(bool confirmed) {
  // The check must precede the base call, because that one runs Save. A page that was never loaded
  // has nothing to check.
  if (confirmed && IsLoaded() && !ValidateShown()) return false;
  return TConfigDummyFrame::CloseQuery(confirmed);
}

// m_shownIndex is left alone, so a later Refresh can still see that the selection moved.
void TConfigWebSearchFrame::Select(int row) {
  m_busy = true;
  lbSites->setCurrentRow(row);
  m_busy = false;
}

void TConfigWebSearchFrame::Append(const QString& name, const QString& url) { Insert(lbSites->count(), name, url); }

// m_busy is a flag and not a counter: it is cleared at the end here, so don't call this inside
// another busy section.
void TConfigWebSearchFrame::Insert(int row, const QString& name, const QString& url) {
  m_busy = true;
  lbSites->insertItem(row, name);
  m_urls.insert(row, url);
  m_busy = false;
}

void TConfigWebSearchFrame::ShowError(const QString& text) {
  lbError->setText(text);
  lbError->setVisible(!text.isEmpty());
  if (!text.isEmpty()) edName->setFocus();
}

// Checks the site in the fields, not the current row, which has already moved when the user clicks
// elsewhere. If site 2 has a duplicate name and row 4 is clicked, row 2 is selected again and the
// answer is false. Names are compared exactly, including case.
bool TConfigWebSearchFrame::ValidateShown() {
  const int i = m_shownIndex;
  if (i < 0 || i >= lbSites->count()) {
    ShowError({});
    return true;
  }
  const QString name = SiteName(i);
  if (name.isEmpty()) {
    if (m_urls[i].isEmpty()) {
      // An empty site simply goes away.
      m_busy = true;
      // takeItem passes ownership to the caller, hence the delete. Rows below move up by one, so
      // callers must read the current row again.
      delete lbSites->takeItem(i);
      m_urls.removeAt(i);
      m_busy = false;
      m_shownIndex = -1;
      ShowError({});
      return true;
    }
    Select(i);
    ShowError(Msg(0x10000035));
    return false;
  }
  for (int j = 0; j < lbSites->count(); ++j)
    if (j != i && SiteName(j) == name) {
      Select(i);
      ShowError(Msg(0x10000036));
      return false;
    }
  ShowError({});
  return true;
}

void TConfigWebSearchFrame::Refresh() {
  // Validation runs only when the selection has left the shown site. On failure the fields and
  // buttons stay as they are for the old site.
  if (lbSites->currentRow() != m_shownIndex && !ValidateShown()) return;
  // Tested after validation, which may have removed the last row. An empty row gives the user
  // something to type into.
  if (lbSites->count() == 0) {
    Append({}, {});
    Select(0);
    edName->setFocus();
  }
  const int sel = lbSites->currentRow();
  const int count = lbSites->count();
  btnUp->setEnabled(sel > 0);
  btnDown->setEnabled(sel >= 0 && sel < count - 1);
  btnRemove->setEnabled(sel >= 0);
  edName->setText(sel >= 0 ? SiteName(sel) : QString());
  edURL->setText(sel >= 0 ? m_urls[sel] : QString());
  m_shownIndex = sel;
}

void TConfigWebSearchFrame::NameEdited(const QString& text) {
  const int sel = lbSites->currentRow();
  if (sel < 0) return;
  lbSites->item(sel)->setText(text);
}

void TConfigWebSearchFrame::UrlEdited(const QString& text) {
  const int sel = lbSites->currentRow();
  if (sel < 0) return;
  m_urls[sel] = text;
}

void TConfigWebSearchFrame::Move(int delta) {
  const int sel = lbSites->currentRow();
  const int to = sel + delta;
  if (lbSites->count() < 2 || sel < 0 || to < 0 || to >= lbSites->count()) return;
  m_busy = true;
  // The target counts rows after the item is taken out: moving row 2 down takes it out and inserts
  // it at 3, behind its old neighbour. QStringList::move works the same way.
  QListWidgetItem* item = lbSites->takeItem(sel);
  lbSites->insertItem(to, item);
  m_urls.move(sel, to);
  m_busy = false;
  m_shownIndex = to;  // the shown site moved with the selection
  Select(to);
  Refresh();
}

// Does nothing while the selected site has no name, so unnamed rows don't pile up. A duplicate
// name is reported before a new row appears.
void TConfigWebSearchFrame::Add() {
  int sel = lbSites->currentRow();
  if (sel >= 0) {
    const QString name = SiteName(sel);
    if (name.isEmpty()) return;
    for (int j = 0; j < lbSites->count(); ++j)
      if (j != sel && SiteName(j) == name) {
        ShowError(Msg(0x10000036));
        return;
      }
  }
  const int row = sel < 0 ? lbSites->count() : sel + 1;
  Insert(row, {}, {});
  // Done outside m_busy on purpose: the signal runs Refresh, which validates the old site and then
  // shows the new one. The old index still holds, as the new row lies below it.
  lbSites->setCurrentRow(row);  // refreshes
  edName->setFocus();
}

void TConfigWebSearchFrame::Remove() {
  const int sel = lbSites->currentRow();
  if (sel < 0) return;
  const QString name = SiteName(sel);
  if (!name.isEmpty() || !m_urls[sel].isEmpty()) {
    if (!Confirm(Msg(0x1000003B), name + Msg(0x10000037))) return;
  }
  m_busy = true;
  delete lbSites->takeItem(sel);
  m_urls.removeAt(sel);
  m_busy = false;
  // The next site now has the removed one's index; without this reset Refresh could take it for
  // the site in the fields.
  m_shownIndex = -1;
  ShowError({});
  // Removing the last of three (row 2) selects row 1; removing the only site gives -1, and Refresh
  // then adds an empty row.
  Select(std::min(sel, lbSites->count() - 1));
  Refresh();
}

// Merges rather than replaces: a site with a default's name gets the default URL, missing defaults
// go to the end, and other sites stay.
void TConfigWebSearchFrame::ReturnToInitial() {
  const std::vector<TSiteInfo> defaults = DefaultWebSites();
  QString names;
  for (const TSiteInfo& s : defaults) names += ToQ(s.name) + QStringLiteral("\r\n");
  QString text = Msg(0x10000034);
  text.replace(QStringLiteral("%s"), names);
  if (!Confirm(QString(), text)) return;
  for (const TSiteInfo& s : defaults) {
    const QString name = ToQ(s.name);
    int found = -1;
    for (int j = 0; j < lbSites->count(); ++j)
      if (SiteName(j) == name) {
        found = j;
        break;
      }
    if (found >= 0) m_urls[found] = ToQ(s.url);
    else Append(name, ToQ(s.url));
  }
  // The shown site's URL may have changed under the edits.
  if (m_shownIndex >= 0 && m_shownIndex < lbSites->count()) edURL->setText(m_urls[m_shownIndex]);
  // setCurrentRow sends no signal when row 0 is already current, so that case needs a direct
  // Refresh.
  if (lbSites->currentRow() == 0) Refresh();
  else lbSites->setCurrentRow(0);
}

bool TConfigWebSearchFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return TConfigDummyFrame::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Other modifier bits, such as the keypad's, are dropped so that keypad arrows work as well.
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  auto* edit = static_cast<QLineEdit*>(watched);
  if (key->key() == Qt::Key_Backspace && mods == Qt::ControlModifier) {
    event->accept();
    // Accepting the override makes the key arrive as a normal key press instead of triggering a
    // shortcut.
    if (event->type() == QEvent::ShortcutOverride) return true;
    __uxstrW text = FromQ(edit->text());
    const int caret = DeleteWordBack(text, edit->cursorPosition(), edit->selectionStart(),
                                     static_cast<int>(edit->selectedText().size()), TWordClass::Pattern);
    edit->setText(ToQ(text));
    edit->setCursorPosition(caret);
    // setText does not emit textEdited, so the new text has to be passed to the list by hand.
    if (edit == edName) NameEdited(edit->text());
    else UrlEdited(edit->text());
    return true;
  }
  // Up and Down in the name field step through the sites; at either end the key is swallowed.
  if (event->type() == QEvent::KeyPress && watched == edName && mods == Qt::NoModifier &&
      (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
    const int to = lbSites->currentRow() + (key->key() == Qt::Key_Up ? -1 : 1);
    if (to >= 0 && to < lbSites->count()) lbSites->setCurrentRow(to);
    return true;
  }
  return TConfigDummyFrame::eventFilter(watched, event);
}
