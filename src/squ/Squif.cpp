/*
 * Ties one tab's page to the view built inside it and to the inputs the window shows for the
 * current tab. Until Load has made the view, the search calls do nothing and Pump reports idle, so
 * callers need no check of their own. The kept inputs travel both ways: Deactivated takes them
 * from the window and Activated puts them back.
 */
#include "squ/Squif.h"

#include <QVBoxLayout>
#include <QWidget>

#include "squ/Squdef.h"
#include "squ/Squviewfrm.h"

TSquIF::TSquIF(TSquUIMain* ui, QWidget* sheet, int id) : m_ui(ui), m_sheet(sheet), m_id(id) {}

TSquIF::~TSquIF() {
  // The view (and with it the process and its threads) goes before the page.
  delete m_view;
  m_view = nullptr;
}

void TSquIF::SetId(int id) {
  m_id = id;
  if (m_view) {
    m_view->setObjectName(Key());
    m_view->setAccessibleName(Key());
    m_view->Process()->SetTabNumber(id);
  }
}

void TSquIF::Load(const TSearchParams& params) {
  // A second Load is ignored along with its params, as is one whose page is gone: m_sheet turns
  // null when the widget is destroyed.
  if (m_view || !m_sheet) return;
  m_params = params;
  m_view = new TSquViewFrame(m_ui, this, Key(), m_sheet);
  m_view->Process()->SetTabNumber(m_id);
  m_view->SetSortType(params.sort);
  m_sheet->layout()->addWidget(m_view);
  QObject::connect(m_view, &TSquViewFrame::pumpRequested, m_view, [ui = m_ui] { ui->RequestIdle(); });
}

void TSquIF::ReadParams(TSearchParams& params, bool current) const {
  if (current) {
    m_ui->ReadInputs(params);
    return;
  }
  params = m_params;
}

bool TSquIF::StartSearch(const __uxstrW& pattern, const __uxstrW& andText, const __uxstrW& dir, const __uxstrW& mask,
                         const __uxstrW& dirMask, SearchFlags flags) {
  if (!m_view) return false;
  return m_view->StartSearch(pattern, andText, dir, mask, dirMask, flags);
}

void TSquIF::StopSearch() {
  if (m_view) m_view->StopSearch();
}

void TSquIF::StopAndWait() {
  // Stop joins the enumeration task and its workers.
  if (m_view) m_view->StopSearch();
}

void TSquIF::SetAndText(const __uxstrW& text) {
  if (m_view) m_view->Process()->SetAndText(text);
}

void TSquIF::SetPreviewLines(int n) {
  if (m_view) m_view->Process()->SetPreviewCount(n);
}

void TSquIF::ClearCompletion() {
  if (m_view) m_view->Process()->ClearCompletion();
}

bool TSquIF::Pump() { return m_view ? m_view->Pump() : true; }

bool TSquIF::IsSearching() const { return m_view && m_view->IsSearching(); }

void TSquIF::Activated() {
  m_ui->WriteInputs(m_params);
  if (m_view) m_view->ReportStatus();
}

// Has to run while the window's inputs still belong to this tab, before the next tab's Activated
// overwrites them.
void TSquIF::Deactivated() { m_ui->ReadInputs(m_params); }
