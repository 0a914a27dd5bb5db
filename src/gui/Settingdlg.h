// The "Settings" dialog: a tree of page names and one page at a time. Pages
// read their settings when first shown; OK checks every shown page, then
// writes them all in one rewrite of the settings file and applies the new
// look to the running views.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "app/Viewlook.h"

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TConfigDummyFrame;
class TRegProfile;
class TSquFrame;

class TSettingDialog : public QDialog {
  Q_OBJECT

 public:
  // Pages in tree order (the node's absolute index).
  enum Page : int {
    pgSystem,
    pgNetwork,
    pgView,
    pgFont,
    pgColor,
    pgSearch,
    pgWebSearch,
    pgAdvanced,
    pgShortcut,
    pgSave,
    kPageCount
  };
  // What the pages changed, for applying it to the running program.
  enum Change : unsigned {
    chLook = 1,        // font, line space, colours
    chGlobalView = 2,  // "GlobalView" bits
    chTabPosition = 4,
    chCacheFolder = 8,
    chDebug = 16,
  };

  // tabs: the running tabs (null in tests of the pages alone).
  TSettingDialog(QWidget* owner, TRegProfile& profile, TSquFrame* tabs = nullptr);
  ~TSettingDialog() override;

  // "Send log to server..." on the "Save" page; without it the button is
  // disabled. Set before the dialog is shown.
  std::function<void(QWidget* parent)> onSendLog;

  // Shows page index (Deactivate of the shown page may refuse: false).
  bool ShowPage(int index);
  int CurrentPage() const noexcept { return m_current; }
  TConfigDummyFrame* PageAt(int index) const;
  TSquFrame* Tabs() const noexcept { return m_tabs; }
  TRegProfile& Profile() const noexcept { return m_profile; }
  QWidget* Owner() const noexcept { return m_owner; }

  // The look being edited, shared by the "Font" and "Color" pages and shown
  // in their samples.
  TViewLook& EditLook() noexcept { return m_look; }
  const TViewLook& SavedLook() const noexcept { return m_savedLook; }
  void LookEdited();
  void NoteChange(unsigned change) noexcept { m_changes |= change; }
  unsigned Changes() const noexcept { return m_changes; }

  // The page the dialog reopens on, for the whole run.
  static int LastPage() noexcept;
  static void SetLastPage(int index) noexcept;

 signals:
  void lookEdited();

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void BuildPages();
  void NodeSelected(QTreeWidgetItem* item);
  void StepPage(int delta);
  void Apply();

  QWidget* m_owner;
  TRegProfile& m_profile;
  TSquFrame* m_tabs;
  QTreeWidget* tvSelect = nullptr;
  QStackedWidget* pgConfig = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
  std::vector<TConfigDummyFrame*> m_pages;
  std::vector<QTreeWidgetItem*> m_nodes;
  int m_current = -1;
  bool m_placed = false;
  unsigned m_changes = 0;
  TViewLook m_look;
  TViewLook m_savedLook;
};

// Creates the dialog, shows it modally on page (-1: the page shown last,
// the first page the first time) and destroys it. QDialog::Accepted when OK
// wrote the settings.
int ShowSettings(QWidget* owner, int page = -1, TSquFrame* tabs = nullptr,
                 const std::function<void(QWidget*)>& sendLog = {});
