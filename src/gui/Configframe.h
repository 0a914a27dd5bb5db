// The base of every page of the settings dialog. A page reads its settings
// when it is first shown and writes them only when the dialog is confirmed;
// pages never shown write nothing.
#pragma once

#include <QWidget>

class TRegProfile;
class TSettingDialog;

class TConfigDummyFrame : public QWidget {
  Q_OBJECT

 public:
  TConfigDummyFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr)
      : QWidget(parent), m_owner(owner), m_profile(profile) {}

  // false: settings into the controls (Load); true: controls into the settings (Save).
  virtual void Transfer(bool toSettings) {
    if (toSettings)
      Save();
    else
      Load();
  }
  virtual void Activate() {
    m_active = true;
    if (m_shown) return;
    Init();
    Transfer(false);
    m_shown = true;
    m_loaded = true;
  }
  // True allows leaving the page.
  virtual bool Deactivate() {
    m_active = false;
    return true;
  }
  virtual void Init() {}
  virtual void Load() {}
  virtual void Save() {}
  // False keeps the dialog open (a page that found an invalid value says so
  // next to the field).
  virtual bool CloseQuery(bool confirmed) {
    if (confirmed && m_loaded) Transfer(true);
    return true;
  }
  // Asked for every loaded page before any page writes, when OK is
  // pressed: false (the page says what is wrong next to the field) keeps
  // the dialog open with nothing written.
  virtual bool Validate() { return true; }
  virtual bool HasHelp() const { return false; }

  bool IsShown() const noexcept { return m_shown; }
  bool IsLoaded() const noexcept { return m_loaded; }
  bool IsActive() const noexcept { return m_active; }
  TSettingDialog* Owner() const noexcept { return m_owner; }
  TRegProfile& Profile() const noexcept { return m_profile; }

 private:
  TSettingDialog* m_owner;
  TRegProfile& m_profile;
  bool m_shown = false;
  bool m_loaded = false;
  bool m_active = false;
};
