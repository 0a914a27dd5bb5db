// The main window: the search inputs, the option check boxes and menus, the
// status line, and the tab frame below. Searches start while the user types.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/Cmdlineparser.h"
#include "app/Tabstate.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class TComplDB;
class TDebugForm;
class TDirSelectDialog;
class TEditHistoryFrame;
class TIPCWaitor;
class TOtherPrograms;
class TSearchSetData;
class TSquFrame;
class TSquIF;
class TUIMain;
class TVersionUp;

class TQuarryMainForm : public QMainWindow {
  Q_OBJECT
  friend class TUIMain;

 public:
  explicit TQuarryMainForm(QWidget* parent = nullptr);
  ~TQuarryMainForm() override;

  // Held until the first idle turn, then applied.
  void SetInitialParameter(std::unique_ptr<TInitialParameter> parameter);
  void ApplyInitialParameter(const TInitialParameter& parameter);
  void SearchFromWord(const QString& word, bool remember);
  void RequestSearch(bool completionHint, bool skipIfSame);
  // False when the tab refused the search.
  bool RunSearch(SearchFlags extraFlags);
  void BringToFront();
  // A command line handed over by another start (program first).
  void ApplyCommandLine(const QString& commandLine);

  TSquFrame* TabFrame() const noexcept { return m_tabFrame; }
  // The flags the inputs give, as RunSearch composes them (without extras).
  SearchFlags ComposeFlags(SearchFlags extraFlags) const;
  // Whether the first idle turn has run (tabs named, parameter applied).
  bool IsStarted() const noexcept { return m_started; }
  bool IsClosing() const noexcept { return m_closing; }
  // "&Tools" > "&Options...": the settings dialog on page (-1: the last one).
  void ShowSettingsDialog(int page = -1);
  // "Bookmark" (Ctrl+D): marks the pattern at the selected hit.
  void BookmarkCommand();
  // The settings dialog's "Send log to server..." (disabled while unset).
  std::function<void(QWidget*)> sendLogCommand;

 signals:
  // Emitted once the first idle turn is over.
  void started();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void BuildActions();
  QAction* AddAction(QMenu* menu, const char* name, const QString& text, const QKeySequence& key = {});
  void FirstShow();
  void OnIdle();
  void FirstIdle();
  void TearDown();

  // Field handlers.
  void PatternChanged();
  void DirChanged();
  void MaskChanged();
  void AndChanged();
  void CaseClicked();
  void HeadClicked();
  void WordClicked();
  void FilenameClicked();
  void UseCacheClicked(bool checked);
  void CodeChosen();

  // Commands.
  void Clear();
  void ChangePatternCase(bool upper);
  void DeleteFromHistory();
  void SearchClipboard();
  void HistoryBack();
  void HistoryForward();
  void ParentDirectory();
  void NewTabCommand();
  void CloseTabCommand();
  void ReopenTabCommand();
  void PlaceNewTab(TSquIF* tab, int after, const TSearchParams& params, const QString& dir);
  void WindowListCommand();
  void ApplySearchSet(int tag);
  void ToggleFilesOnlyView();
  void SetSortOrder(int sort);
  void ShowDebugWindow();
  void ShowHelp();
  void ShowAbout();
  // Online services: the web-search submenu and the version up.
  void RebuildWebSearchMenu();
  void UpgradeCommand(bool viaWebPage);

  // Text editing helpers.
  bool DeleteWordBackIn(QLineEdit* edit, int kind);
  void PushHistory(QComboBox* combo, const QString& text, bool caseSensitive, const char16_t* historyName);
  void PushPatternHistory();
  void LoadHistory(QComboBox* combo, const char16_t* historyName);
  // Inline completion of the pattern and the candidate popup.
  void BuildEditHistory();
  void CompletePattern(bool showCandidates);
  void ShowEditHistory(const QString& text);
  void HideEditHistory();
  TComplDB* CurrentCompletion() const;

  // TUIMain's side.
  void ShowStatus(TSquIF* tab, const QString& text, int lapseMs, int hitLines, int hitFiles, int totalFiles, int speed);
  void ShowWarning(TSquIF* tab, const QString& text);
  void ReadInputs(TSearchParams& params);
  void WriteInputs(const TSearchParams& params);
  void TabActivated();
  void EnterShortcutMode(int tool);
  void LeaveShortcutMode();
  void RequestIdle();
  void UpdateCaption();

 public:
  // Controls, named as designed.
  QComboBox* edPattern = nullptr;
  QComboBox* edDir = nullptr;
  QComboBox* edMask = nullptr;
  QLineEdit* edAND = nullptr;
  QComboBox* edDirMask = nullptr;
  QCheckBox* cbCaseSense = nullptr;
  QCheckBox* cbWord = nullptr;
  QCheckBox* cbHead = nullptr;
  QCheckBox* cbFilename = nullptr;
  QCheckBox* cbUseCache = nullptr;
  QPushButton* btnOption = nullptr;
  TDirSelectDialog* DirSelect = nullptr;  // the directory field's folder popup
  QLabel* lbStatus = nullptr;
  QLabel* lbWarning = nullptr;
  QLabel* lbTime = nullptr;
  QLabel* lbFileInfo = nullptr;
  QLabel* lbFold = nullptr;  // the folds that are on
  QProgressBar* pbProgress = nullptr;
  QWidget* pnlSqu = nullptr;
  TEditHistoryFrame* frmEditHistory = nullptr;
  QMenu* pmOption = nullptr;
  QActionGroup* codeGroup = nullptr;
  QAction* miCodeAuto = nullptr;
  QAction* miCodeAnsi = nullptr;
  QAction* miCodeUTF8 = nullptr;
  QAction* miCodeUTF16 = nullptr;
  QAction* miCodeEUC = nullptr;
  QAction* miCodeJIS = nullptr;
  QAction* miRomajiMode = nullptr;
  QAction* miSubDirectory = nullptr;
  QAction* miCheckTimestamp = nullptr;
  QAction* miSortByFilename = nullptr;
  QAction* miOnlyFilename = nullptr;
  QAction* miFoldKana = nullptr;
  QAction* miFoldWidth = nullptr;
  QAction* miFoldVariants = nullptr;
  QAction* miReopenTab = nullptr;
  QAction* miOnlyFileName = nullptr;
  QAction* miCentering = nullptr;
  QAction* miViewTop = nullptr;
  QAction* miDebug = nullptr;
  QAction* miBookmark = nullptr;
  QAction* miJumpHistory = nullptr;
  QAction* miClipboardCapture = nullptr;
  QMenu* miWebSearch = nullptr;
  QAction* miUpgrade = nullptr;
  QAction* miDownloadLatest = nullptr;
  QTimer tmUpdate;
  QTimer tmShortCut;
  QTimer tmShortcutDelay;
  QTimer tmHideEditHistory;
  QTimer tmPatternExit;
  QTimer tmComplPending;
  QTimer tmStatus;

 private:
  std::unique_ptr<TInitialParameter> m_initialParameter;
  TUIMain* m_uiMain = nullptr;
  TSquFrame* m_tabFrame = nullptr;
  std::unique_ptr<TSearchSetData> m_searchSets;
  std::unique_ptr<TIPCWaitor> m_dropBox;
  std::unique_ptr<TOtherPrograms> m_otherPrograms;  // the bus service and clipboard capture
  std::unique_ptr<TVersionUp> m_versionUp;          // the background version check
  QTimer m_idleTimer;
  bool m_shown = false;
  bool m_started = false;
  bool m_closing = false;
  bool m_tornDown = false;
  int m_historyIndex = -1;
  QString m_lastPattern;
  bool m_patternFocused = false;
  bool m_skipCompletionOnce = false;
  bool m_searchPending = false;
  bool m_wordCentering = false;
  bool m_viewTop = false;
  int m_status[5] = {-1, -1, -1, -1, -1};
  bool m_busy = false;
  bool m_ctrlAlone = false;
  qint64 m_ctrlDownTick = 0;
  int m_toggleMark = 0;
  bool m_shortcutMode = false;
  int m_shortcutTool = 0;
  bool m_searchedByCommand = false;
  bool m_collectWordsOnce = false;
  bool m_returnFocus = false;
  QPointer<TDebugForm> m_debugWindow;
};
