// The result view of one tab: the search process, its row index and the
// list that shows the rows. It is the process's TSearchViewI; the process
// feeds it on the GUI thread during the idle pump.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "app/Hitopen.h"
#include "app/Shortcutassigner.h"
#include "engine/Searchview.h"
#include "engine/Srchproc.h"

class QListView;
class QMenu;
class QAction;
class QTimer;
class TSquIF;
class TSquResultDelegate;
class TSquResultList;
class TSquResultModel;
class TSquUIMain;

class TSquViewFrame : public QWidget, public TSearchViewI {
  Q_OBJECT
 public:
  // key names the frame (objectName), e.g. "Page3".
  TSquViewFrame(TSquUIMain* ui, TSquIF* tab, const QString& key, QWidget* parent = nullptr);
  ~TSquViewFrame() override;

  TSearchProcI* Process() const noexcept { return m_process.get(); }
  const TSearchView& Rows() const noexcept { return m_rows; }
  TSquResultModel* Model() const noexcept { return m_model; }
  QListView* ResultList() const noexcept { return lvResult; }

  // Starts a search (false when the process refuses it).
  bool StartSearch(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& dir, const __uxstrW& mask,
                   const __uxstrW& dirMask, SearchFlags flags);
  void StopSearch();
  // One pump; true when this view has nothing pending.
  bool Pump();
  bool IsSearching() const noexcept { return m_state & kStateSearching; }
  void SetSortType(std::uint16_t sort);
  void SetFilesOnly(bool on);
  bool FilesOnly() const noexcept { return m_rows.FilesOnly(); }
  // Global view bits.
  static constexpr int kHideLineNumbers = 0x2;
  static constexpr int kShowDetails = 0x4;
  // The directory text of the last search (for relative paths).
  const __uxstrW& SearchDir() const noexcept { return m_searchDir; }
  // Shows the status line of this view through the window.
  void ReportStatus();
  // Row of the current item, -1 when none.
  int SelectedRow() const;
  void SelectRow(int row);
  // Full path, 0-based line and column, line text of a row; false without a file.
  bool HitInfo(int row, __uxstrW& path, int& line, int& column, __uxstrW& text) const;
  TSquResultDelegate* Delegate() const noexcept { return m_delegate; }

  // Display settings: the look ("Common" font, line space, colours), the
  // global view value (bit 1 hides line numbers, bit 2 shows header
  // details) and word centering ("Main", "WordCentering").
  void ApplyLook();
  void SetGlobalView(int value);
  int GlobalView() const noexcept { return m_globalView; }
  // For every view; repaints this one.
  void SetCentering(bool on);

  // Copy commands (Unicode text to the clipboard); false when there was
  // nothing to copy.
  bool CopyResult();
  bool CopyLine();
  bool CopyAbsolutePath();
  bool CopyRelativePath();
  bool CopyFilename();
  bool CopyAllItems();
  // The texts those commands copy.
  QString ResultText() const;
  QString AllItemsText() const;

  // Moves: next/previous file (Ctrl+Down, Ctrl+Up) and Up in the pattern field.
  void NextFile();
  void PrevFile();
  void UpFromInput();

  // Opening (row -1: the selected row). The editor records the jump.
  TOpenResult OpenInEditor(int row = -1);
  TOpenResult OpenInTool(int row = -1);
  bool OpenByDefault(int row = -1);
  // Open Line: the line dialog on the selected hit, then a search for its word.
  void OpenLine();

  // Shortcut labels for the editor (tool false) or the tool, on the rows in
  // sight; a typed key chooses a labelled row and opens it.
  void ShowLabels(bool tool);
  void HideLabels();
  bool LabelsShown() const noexcept { return m_labelsShown != 0; }
  // True when the key was taken (a label or a prefix key).
  bool LabelKey(QChar key);
  // Ctrl+A: the first labelled row.
  bool OpenFirstLabel();
  std::int32_t LabelOf(int row) const;

  QMenu* ResultMenu() const noexcept { return pmResult; }

  // TSearchViewI
  void Refresh(bool relayout) override;
  void BeginPass() override;
  void EndPass() override;
  void SaveSelection() override;
  void RestoreSelection() override;
  void AddFile(int fileIndex) override;
  void AddHit(int fileIndex, int hitIndex) override;
  void SetElapsed(int ms) override;
  void SetState(int state) override;
  void Notify() override;
  void Finished(bool stopped) override;
  void BeginClear() override;
  void Clear() override;
  bool GetRow(int row, __uxstrW& path, int& line, int& column, __uxstrW& text) override;
  void Resort() override;
  std::uint16_t GetSortType() override { return m_rows.SortType(); }
  void SetMessage(const __uxstrW& text) override;

 signals:
  // Results are waiting (emitted on the GUI thread).
  void pumpRequested();

 protected:
  QListView* lvResult = nullptr;
  QMenu* pmResult = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  void SelectionMoved();
  bool CopyText(const QString& text);
  THitRef HitOf(int row, bool& ok) const;
  void OpenFailed(TOpenTarget target, TOpenResult result);
  std::vector<int> VisibleRows() const;

 private:
  TSquUIMain* m_ui;
  TSquIF* m_tab;
  TSearchView m_rows;
  std::unique_ptr<TSearchProcI> m_process;
  TSquResultModel* m_model = nullptr;
  __uxstrW m_searchDir;
  int m_state = kStateIdle;
  int m_elapsed = -1;
  bool m_resortPending = false;
  std::atomic<bool> m_notifyQueued{false};
  int m_savedFile = -1;
  int m_savedHit = -1;
  TSquResultDelegate* m_delegate = nullptr;
  TSquResultList* m_list = nullptr;
  int m_globalView = 0;
  // Labels: 0 none, 1 for the editor, 2 for the tool.
  int m_labelsShown = 0;
  TShortcutAssigner m_labels;
  QElapsedTimer m_startClock;  // since the last search started
  bool m_firstRowsLogged = true;
};
