// The result list: a QListView whose geometry is its own, for millions of
// rows of differing heights. Row heights come in whole text lines from the
// delegate (a header one line, a hit one plus its preview lines), kept as a
// running sum of lines per row: appending rows extends it, scrolling and hit
// tests are a binary search, and nothing is measured row by row. Header rows
// can be kept from being selected (the view's details setting).
#pragma once

#include <QListView>
#include <cstdint>
#include <functional>
#include <vector>

class TSquResultDelegate;

class TSquResultList : public QListView {
  Q_OBJECT
 public:
  explicit TSquResultList(QWidget* parent = nullptr);

  void SetResultDelegate(TSquResultDelegate* delegate);
  TSquResultDelegate* ResultDelegate() const noexcept { return m_delegate; }
  // Header rows are stepped over by keys and clicks (no details shown).
  void SetSkipHeaders(bool on) noexcept { m_skipHeaders = on; }
  // Which rows are header rows.
  void SetHeaderTest(std::function<bool(int)> isHeader) { m_isHeader = std::move(isHeader); }
  bool SkipHeaders() const noexcept { return m_skipHeaders; }
  // Heights changed (preview count, font, line space): measure again.
  void Relayout();

  // Top of row in content coordinates, and the row at a content y.
  qint64 RowTop(int row) const;
  int RowHeight(int row) const;
  int RowAtY(qint64 y) const;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  void doItemsLayout() override;
  void reset() override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  QSize viewportSizeHint() const override;

 private:
  int Count() const;
  bool IsHeader(int row) const;
  // Makes the running sum cover every row.
  void Measure() const;
  int PageRows(int from, bool down) const;

  TSquResultDelegate* m_delegate = nullptr;
  std::function<bool(int)> m_isHeader;
  // m_lines[i]: text lines above row i; one more entry than measured rows.
  mutable std::vector<std::uint32_t> m_lines{0};
  bool m_skipHeaders = true;
  bool m_adjusting = false;
};
