// The "Web Search" page of the settings dialog: the sites of the "Search on
// &Web" submenu, their names and address templates.
#pragma once

#include <QStringList>
#include <functional>
#include <vector>

#include "gui/Configframe.h"
#include "online/Websearch.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TConfigWebSearchFrame : public TConfigDummyFrame {
  Q_OBJECT

 public:
  TConfigWebSearchFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);

  void Load() override;
  void Save() override;
  // Confirmed: the shown site must be valid first; false keeps the dialog open.
  bool CloseQuery(bool confirmed) override;
  // The shown site, checked before any page writes.
  bool Validate() override { return ValidateShown(); }

  // Yes/No questions (caption, text); true for Yes. Tests answer them.
  std::function<bool(const QString& caption, const QString& text)> Confirm;

  // The sites as the page holds them.
  int SiteCount() const;
  QString SiteName(int index) const;
  QString SiteUrl(int index) const;
  int ShownIndex() const noexcept { return m_shownIndex; }

  QListWidget* lbSites = nullptr;
  QLineEdit* edName = nullptr;
  QLineEdit* edURL = nullptr;
  QPushButton* btnUp = nullptr;
  QPushButton* btnDown = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnRemove = nullptr;
  QPushButton* btnInitial = nullptr;
  QLabel* lbError = nullptr;  // why the shown site is not accepted

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refresh();
  bool ValidateShown();
  void ShowError(const QString& text);
  void Select(int row);  // without a refresh
  void Append(const QString& name, const QString& url);
  void Insert(int row, const QString& name, const QString& url);
  void NameEdited(const QString& text);
  void UrlEdited(const QString& text);
  void Move(int delta);
  void Add();
  void Remove();
  void ReturnToInitial();

  QStringList m_urls;  // parallel to the list's rows
  std::vector<TSiteInfo> m_loadedSites;  // as Load showed them
  int m_shownIndex = -1;
  bool m_busy = false;
};
