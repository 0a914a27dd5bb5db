/*
 * Lays out rows of different heights by itself, from a running sum of text lines in m_lines in
 * place of QListView's own item layout. Entry n is the number of lines above row n, and pixels are
 * that number times the delegate's base height, so a row's top is one lookup and the row at a y is
 * a binary search. Measure extends the sum when it is needed. Whatever changes the height of rows
 * already measured has to call Relayout, because Measure looks at the row count alone.
 */
#include "squ/Squresultlist.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/Viewtext.h"
#include "squ/Squresultdelegate.h"

TSquResultList::TSquResultList(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TSquResultList::SetResultDelegate(TSquResultDelegate* delegate) {
  m_delegate = delegate;
  setItemDelegate(delegate);
  // Sums taken with the former delegate, or with one line per row when there was none, no longer
  // hold.
  Relayout();
}

int TSquResultList::Count() const { return model() ? model()->rowCount(rootIndex()) : 0; }

bool TSquResultList::IsHeader(int row) const { return m_isHeader && m_isHeader(row); }

void TSquResultList::Relayout() {
  // The leading 0 must stay: Measure adds to the last entry and would have none in an empty
  // vector.
  m_lines.assign(1, 0);
  updateGeometries();
  viewport()->update();
}

// Brings m_lines to one entry more than there are rows, asking the delegate just about the new
// ones. Rows of 1, 3 and 3 units give 0, 1, 4, 7, where the last entry is the total.
void TSquResultList::Measure() const {
  const int count = Count();
  if (static_cast<int>(m_lines.size()) > count + 1) m_lines.resize(static_cast<std::size_t>(count) + 1);
  if (static_cast<int>(m_lines.size()) == count + 1) return;
  m_lines.reserve(static_cast<std::size_t>(count) + 1);
  for (int row = static_cast<int>(m_lines.size()) - 1; row < count; ++row)
    m_lines.push_back(m_lines.back() + static_cast<std::uint32_t>(m_delegate ? m_delegate->RowUnits(row) : 1));
}

// The row after the last is allowed and gives the height of all rows, which updateGeometries
// relies on. The product is 64-bit because long lists can pass the range of int.
qint64 TSquResultList::RowTop(int row) const {
  Measure();
  const int base = m_delegate ? m_delegate->BaseHeight() : 16;
  row = std::clamp(row, 0, static_cast<int>(m_lines.size()) - 1);
  return static_cast<qint64>(m_lines[static_cast<std::size_t>(row)]) * base;
}

int TSquResultList::RowHeight(int row) const {
  Measure();
  if (row < 0 || row + 1 >= static_cast<int>(m_lines.size())) return 0;
  const int base = m_delegate ? m_delegate->BaseHeight() : 16;
  return static_cast<int>(m_lines[static_cast<std::size_t>(row) + 1] - m_lines[static_cast<std::size_t>(row)]) * base;
}

int TSquResultList::RowAtY(qint64 y) const {
  Measure();
  const int base = m_delegate ? m_delegate->BaseHeight() : 16;
  if (y < 0 || m_lines.size() < 2) return -1;
  const std::uint32_t line = static_cast<std::uint32_t>(std::min<qint64>(y / base, UINT32_MAX));
  const auto it = std::upper_bound(m_lines.begin(), m_lines.end(), line);
  const int row = static_cast<int>(it - m_lines.begin()) - 1;
  return row < Count() ? row : -1;
}

QRect TSquResultList::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const qint64 top = RowTop(index.row()) - verticalOffset();
  // Clamped to half the int range so that adding the row height can't overflow the rectangle's far
  // edge.
  return QRect(0, static_cast<int>(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), viewport()->width(),
               RowHeight(index.row()));
}

QModelIndex TSquResultList::indexAt(const QPoint& point) const {
  if (!model() || point.x() < 0 || point.x() >= viewport()->width()) return {};
  const int row = RowAtY(static_cast<qint64>(point.y()) + verticalOffset());
  return row < 0 ? QModelIndex() : model()->index(row, 0, rootIndex());
}

void TSquResultList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const qint64 top = RowTop(index.row());
  const qint64 bottom = top + RowHeight(index.row());
  const int h = viewport()->height();
  qint64 value = verticalOffset();
  switch (hint) {
    case PositionAtTop: value = top; break;
    case PositionAtBottom: value = bottom - h; break;
    case PositionAtCenter: value = top - (h - (bottom - top)) / 2; break;
    default:
      if (top < value) value = top;
      else if (bottom > value + h) value = std::min(top, bottom - h);
      break;
  }
  verticalScrollBar()->setValue(static_cast<int>(std::clamp<qint64>(value, 0, verticalScrollBar()->maximum())));
}

// Finds the row one viewport height away but moves at least one row, as a tall row could otherwise
// hold the cursor in place. With rows of 20 and a viewport of 100, page down from row 2 looks at y
// 139 and lands on row 6; page up from there looks at y 40 and returns to row 2.
int TSquResultList::PageRows(int from, bool down) const {
  const int count = Count();
  const qint64 h = viewport()->height();
  if (down) {
    const int row = RowAtY(RowTop(from) + h - 1);
    return row < 0 ? count - 1 : std::max(row, std::min(from + 1, count - 1));
  }
  const int row = RowAtY(std::max<qint64>(0, RowTop(from) + RowHeight(from) - h));
  return row < 0 ? 0 : std::min(row, std::max(from - 1, 0));
}

QModelIndex TSquResultList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = Count();
  if (count == 0) return {};
  const int cur = currentIndex().isValid() ? currentIndex().row() : -1;
  int row = cur;
  switch (action) {
    case MoveUp:
    case MovePrevious: row = cur < 0 ? 0 : std::max(cur - 1, 0); break;
    case MoveDown:
    case MoveNext: row = cur < 0 ? 0 : std::min(cur + 1, count - 1); break;
    case MovePageUp: row = cur < 0 ? 0 : PageRows(cur, false); break;
    case MovePageDown: row = cur < 0 ? 0 : PageRows(cur, true); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    // Left and right have no meaning in a single column, so the current row stays.
    default: return currentIndex();
  }
  if (m_skipHeaders) row = SkipHeaderRow(cur, row, count, [this](int r) { return IsHeader(r); });
  return model()->index(row, 0, rootIndex());
}

void TSquResultList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  // Clicks (and any other move) land off header rows as keys do.
  if (m_adjusting || !m_skipHeaders || !current.isValid() || !IsHeader(current.row())) return;
  const int to = SkipHeaderRow(previous.isValid() ? previous.row() : -1, current.row(), Count(),
                               [this](int r) { return IsHeader(r); });
  if (to == current.row()) return;
  // setCurrentIndex comes back into this method; the flag lets that inner call pass without
  // another adjustment.
  m_adjusting = true;
  setCurrentIndex(model()->index(to, 0, rootIndex()));
  m_adjusting = false;
}

int TSquResultList::horizontalOffset() const { return 0; }

int TSquResultList::verticalOffset() const { return verticalScrollBar()->value(); }

bool TSquResultList::isIndexHidden(const QModelIndex&) const { return false; }

void TSquResultList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  if (!selectionModel() || !model()) return;
  const QRect r = rect.normalized();
  int first = RowAtY(static_cast<qint64>(r.top()) + verticalOffset());
  int last = RowAtY(static_cast<qint64>(r.bottom()) + verticalOffset());
  // With both edges off the rows the selection is left as it is; if one edge misses, it is moved
  // to the first or last row.
  if (first < 0 && last < 0) return;
  if (first < 0) first = 0;
  if (last < 0) last = Count() - 1;
  selectionModel()->select(QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
                           flags);
}

QRegion TSquResultList::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect view = viewport()->rect();
  for (const QItemSelectionRange& range : selection) {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      const QRect r = visualRect(model()->index(row, 0, rootIndex()));
      // Tops grow with the row number, so nothing further in this range can be visible.
      if (r.top() > view.bottom()) break;
      if (r.intersects(view)) region += r;
    }
  }
  return region;
}

void TSquResultList::updateGeometries() {
  Measure();
  // Content of 140 pixels in a viewport of 100 gives a scroll range of 0 to 40; content that fits
  // gives 0 to 0.
  const qint64 total = RowTop(Count());
  const int h = viewport()->height();
  const qint64 max = std::max<qint64>(0, total - h);
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<qint64>(max, INT_MAX)));
  verticalScrollBar()->setSingleStep(m_delegate ? m_delegate->BaseHeight() : 16);
  verticalScrollBar()->setPageStep(std::max(1, h));
  horizontalScrollBar()->setRange(0, 0);
  // Goes past QListView, whose version would set the scroll bars from its own layout.
  QAbstractItemView::updateGeometries();
}

void TSquResultList::doItemsLayout() {
  m_lines.assign(1, 0);
  QAbstractItemView::doItemsLayout();
}

void TSquResultList::reset() {
  // Cleared before the base call, so that nothing it triggers can read sums of the old rows.
  m_lines.assign(1, 0);
  QAbstractItemView::reset();
  updateGeometries();
}

void TSquResultList::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  updateGeometries();
}

void TSquResultList::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy); }

void TSquResultList::rowsInserted(const QModelIndex& parent, int start, int end) {
  // Rows are appended in batches: the running sum grows by what came.
  if (start < static_cast<int>(m_lines.size()) - 1) m_lines.resize(static_cast<std::size_t>(start) + 1);
  QAbstractItemView::rowsInserted(parent, start, end);
  updateGeometries();
  viewport()->update();
}

void TSquResultList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
  // Sums from the first removed row on are dropped here, as Measure's own trimming would cut the
  // end of the list and keep the heights of the removed rows.
  m_lines.resize(std::min<std::size_t>(m_lines.size(), static_cast<std::size_t>(start) + 1));
}

void TSquResultList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
  // Repaints but keeps the measured heights.
  viewport()->update();
}

QSize TSquResultList::viewportSizeHint() const { return QSize(400, 300); }

void TSquResultList::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  painter.fillRect(area, palette().color(QPalette::Base));
  if (!model() || !m_delegate) return;
  const int count = Count();
  int row = RowAtY(static_cast<qint64>(area.top()) + verticalOffset());
  // The exposed area lies wholly below the last row, and its background is already filled.
  if (row < 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex current = currentIndex();
  const bool focus = hasFocus();
  for (; row < count; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    option.rect = visualRect(index);
    if (option.rect.top() > area.bottom()) break;
    option.index = index;
    // The state is built anew for each row, so selection and focus don't carry over from the one
    // before.
    option.state = QStyle::State_Enabled;
    if (selectionModel() && selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    if (focus && index == current) option.state |= QStyle::State_HasFocus;
    m_delegate->paint(&painter, option, index);
  }
  m_delegate->EndPaint();
}
