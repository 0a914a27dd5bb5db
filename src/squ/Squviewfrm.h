// The result view of one tab: the search process, its row index and the
// list that shows the rows. It is the process's TSearchViewI; the process
// feeds it on the GUI thread during the idle pump.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "engine/Searchview.h"
#include "engine/Srchproc.h"

class QListView;
class TSquIF;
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
  // The directory text of the last search (for relative paths).
  const __uxstrW& SearchDir() const noexcept { return m_searchDir; }
  // Shows the status line of this view through the window.
  void ReportStatus();
  // Row of the current item, -1 when none.
  int SelectedRow() const;
  void SelectRow(int row);
  // Full path, 0-based line and column, line text of a row; false without a file.
  bool HitInfo(int row, __uxstrW& path, int& line, int& column, __uxstrW& text) const;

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
};
