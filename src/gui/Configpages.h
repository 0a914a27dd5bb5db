// The pages of the settings dialog. Each reads its settings when first shown
// and, on OK, writes only the values that differ from what it read, so a
// page looked at and left alone writes nothing.
#pragma once

#include <QTimer>
#include <QWidget>

#include "app/Viewlook.h"
#include "gui/Configframe.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class TDirSelectDialog;

// A result row drawn in the look being edited: a file header row and a hit
// row with a match and a shortcut label.
class TViewSample : public QWidget {
  Q_OBJECT
 public:
  explicit TViewSample(QWidget* parent = nullptr);
  void SetLook(const TViewLook& look);
  const TViewLook& Look() const noexcept { return m_look; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TViewLook m_look;
};

// "System": the editor and tool templates, presets, a test, debug mode.
class TConfigFoldersFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigFoldersFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  bool Validate() override;
  // "&Test": writes the test file and opens it in the editor at its line.
  bool TestEditor();
  // The file "&Test" opens, and the 0-based line it opens it at.
  static QString TestFilePath();
  static constexpr int kTestLine = 9;

  QLineEdit* edEditor = nullptr;
  QLineEdit* edTool = nullptr;
  QPushButton* btnEditor = nullptr;
  QPushButton* btnTool = nullptr;
  QPushButton* btnPreset = nullptr;
  QPushButton* btnExchange = nullptr;
  QPushButton* btnTest = nullptr;
  QCheckBox* cbDebug = nullptr;
  QLabel* lbEditorError = nullptr;
  QLabel* lbToolError = nullptr;
  QLabel* lbTestResult = nullptr;
  QMenu* pmPreset = nullptr;

 private:
  QString m_editor, m_tool;
  bool m_debug = false;
};

// "Network": the version-up notification.
class TConfigEnvFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigEnvFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  QCheckBox* cbVupNotify = nullptr;

 private:
  bool m_vupNotify = true;
};

// "View": line numbers, line space, tab position.
class TConfigViewItemFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigViewItemFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  bool Validate() override;
  QCheckBox* cbLineNumber = nullptr;
  QLineEdit* edLineSpace = nullptr;
  QComboBox* cbTabPosition = nullptr;
  QLabel* lbLineSpaceError = nullptr;

 private:
  int m_globalView = 0;
  int m_lineSpace = 2;
  int m_tabPosition = 1;
};

// "Font": the font of the result views with a sample.
class TConfigFontFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigFontFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  bool Validate() override;
  QLineEdit* edFontName = nullptr;
  QListWidget* lbFontName = nullptr;
  QLineEdit* edFontSize = nullptr;
  QLabel* lbFontError = nullptr;
  TViewSample* edSample = nullptr;
  QTimer tmSample;

 private:
  void NameEdited();
  void SizeEdited();
  void UpdateSample();
};

// "Color": the colours and styles of the four row items.
class TConfigColorFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigColorFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  bool Validate() override;
  QListWidget* lbItems = nullptr;
  QPushButton* btnCharacter = nullptr;
  QPushButton* btnBackground = nullptr;
  QLineEdit* edCharacter = nullptr;
  QLineEdit* edBackground = nullptr;
  QCheckBox* cbBold = nullptr;
  QCheckBox* cbItalic = nullptr;
  QCheckBox* cbUnderline = nullptr;
  QLabel* lbColorError = nullptr;
  TViewSample* edSample = nullptr;

 private:
  void ItemChosen();
  void ColorEdited(bool background);
  void StyleClicked();
  void PickColor(bool background);
  void Refresh();
  bool m_filling = false;
};

// "Search": threads, reading, completion, smart case, the cache folder.
class TConfigSearchFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigSearchFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  bool Validate() override;
  bool CloseQuery(bool confirmed) override;
  QCheckBox* cbAutoNumThreads = nullptr;
  QLabel* lbAutoThreads = nullptr;
  QLineEdit* edNumThreads = nullptr;
  QLabel* lbThreadsError = nullptr;
  QCheckBox* cbUseMMF = nullptr;
  QCheckBox* cbUseCompl = nullptr;
  QCheckBox* cbSmartCase = nullptr;
  QLineEdit* edCacheFolder = nullptr;
  TDirSelectDialog* m_folderPopup = nullptr;  // folder names while typing

 private:
  void AutoClicked();
  bool m_auto = true, m_mmf = true, m_compl = true, m_smartCase = false;
  int m_threads = 32;
  QString m_cacheDir;
};

// "Advanced": the character-code detection sample.
class TConfigAdvancedFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigAdvancedFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  bool Validate() override;
  QLineEdit* edNumCharsDetection = nullptr;
  QLabel* lbDetectionError = nullptr;

 private:
  int m_stored = 1000000;
};

// "Shortcut": label characters, prefix keys, automatic labels.
class TConfigShortcutFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigShortcutFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Load() override;
  void Save() override;
  bool Validate() override;
  QLineEdit* edShortcutCharacters = nullptr;
  QLineEdit* edShortcutPrefix = nullptr;
  QCheckBox* cbAutoShortcut = nullptr;
  QLineEdit* edAutoShortcutTime = nullptr;
  QLineEdit* edShortcutDelayTime = nullptr;
  QLabel* lbCharactersError = nullptr;
  QLabel* lbPrefixError = nullptr;
  QLabel* lbTimeError = nullptr;
  QLabel* lbDelayError = nullptr;

 private:
  void AutoClicked();
  QString m_characters, m_prefix;      // as shown
  QString m_storedCharacters, m_storedPrefix;
  int m_auto = 0, m_time = 1000, m_delay = 400;  // stored units (ms)
};

// "Save": sending the log.
class TConfigIniFileFrame : public TConfigDummyFrame {
  Q_OBJECT
 public:
  TConfigIniFileFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent = nullptr);
  void Init() override;
  QPushButton* btnSendLog = nullptr;
};
