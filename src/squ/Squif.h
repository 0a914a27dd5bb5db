// One search tab: its page, and once loaded its result view and search
// process. The tab keeps its inputs while another tab is current.
#pragma once

#include <QPointer>
#include <QString>

#include "app/Tabstate.h"

class QWidget;
class TSquUIMain;
class TSquViewFrame;

class TSquIF {
 public:
  TSquIF(TSquUIMain* ui, QWidget* sheet, int id);
  ~TSquIF();
  TSquIF(const TSquIF&) = delete;
  TSquIF& operator=(const TSquIF&) = delete;

  QWidget* Sheet() const noexcept { return m_sheet; }
  TSquViewFrame* View() const noexcept { return m_view; }
  bool IsLoaded() const noexcept { return m_view != nullptr; }
  // Builds the view inside the page and takes params as its inputs.
  void Load(const TSearchParams& params);

  int Id() const noexcept { return m_id; }
  void SetId(int id);
  QString Key() const { return QStringLiteral("Page%1").arg(m_id); }
  const QString& Caption() const noexcept { return m_caption; }
  void SetCaption(const QString& caption) { m_caption = caption; }

  // The inputs: live from the window while current, else as last kept.
  void ReadParams(TSearchParams& params, bool current) const;
  void SetParams(const TSearchParams& params) { m_params = params; }
  const TSearchParams& KeptParams() const noexcept { return m_params; }

  bool StartSearch(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& dir, const __uxstrW& mask,
                   const __uxstrW& dirMask, SearchFlags flags);
  void StopSearch();
  // Stops and waits for the search's threads.
  void StopAndWait();
  void SetAndText(const __uxstrW& text);
  void SetPreviewLines(int n);
  void ClearCompletion();
  // One pump; true when idle (an unloaded tab is idle).
  bool Pump();
  bool IsSearching() const;
  void Activated();
  void Deactivated();

 private:
  TSquUIMain* m_ui;
  QPointer<QWidget> m_sheet;
  TSquViewFrame* m_view = nullptr;  // child of the page
  int m_id;
  QString m_caption;
  TSearchParams m_params;
};
