/*
 * Feeds a Qt list view from a row index that grows while a search runs. The view is told of
 * m_shown rows, which can lag behind the index: Publish announces appended rows in one insert
 * notice, and the reset methods replace the whole range. Row text and roles are looked up on
 * demand in the process's file records.
 */
#include "squ/Squresultmodel.h"

#include <QFont>

#include "engine/Srchproc.h"
#include "squ/Squdef.h"

TSquResultModel::TSquResultModel(const TSearchView* rows, const TSearchProcI* process, QObject* parent)
    : QAbstractListModel(parent), m_rows(rows), m_process(process) {}

int TSquResultModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }

QString TSquResultModel::RowText(int row) const {
  if (row < 0 || row >= m_shown) return {};
  const TViewRow& r = m_rows->Row(static_cast<std::size_t>(row));
  const TFileItem* item = m_process->Item(r.file);
  if (!item) return {};
  if (r.IsHeader()) return ToQ(item->name);
  if (r.hit >= static_cast<int>(item->hits.Count())) return {};
  const TFileLocItem* hit = item->hits[static_cast<std::size_t>(r.hit)];
  QString text = ToQ(hit->Text(0, 1024));
  if (m_hideLineNumbers) return text;
  return QStringLiteral("  %1,%2 : ").arg(hit->line + 1, 4).arg(hit->column + 1, 3) + text;
}

QVariant TSquResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_shown) return {};
  const TViewRow& r = m_rows->Row(static_cast<std::size_t>(index.row()));
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      return RowText(index.row());
    case Qt::FontRole:
      if (r.IsHeader()) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case FileIndexRole: return r.file;
    case HitIndexRole: return r.hit;
    default: break;
  }
  const TFileItem* item = m_process->Item(r.file);
  if (!item) return {};
  const TFileLocItem* hit = (!r.IsHeader() && r.hit < static_cast<int>(item->hits.Count()))
                                ? item->hits[static_cast<std::size_t>(r.hit)]
                                : nullptr;
  switch (role) {
    case PathRole: return ToQ(item->name);
    case LineRole: return hit ? hit->line : -1;
    case ColumnRole: return hit ? hit->column : -1;
    case LineTextRole: return hit ? ToQ(hit->Text()) : QString();
    default: return {};
  }
}

void TSquResultModel::Publish(TSearchView::TChange change, std::size_t firstNew) {
  if (m_resetting) return;
  const int count = static_cast<int>(m_rows->Count());
  // An insert notice fits only when the new rows start where the shown ones end. With 256 shown,
  // firstNew 256 and 300 in the index, it covers rows 256 to 299; a firstNew of 200 leads to a
  // reset.
  if (change == TSearchView::TChange::Rebuilt || static_cast<int>(firstNew) != m_shown || count < m_shown) {
    Reset();
    return;
  }
  if (change == TSearchView::TChange::None || count == m_shown) return;
  beginInsertRows(QModelIndex(), m_shown, count - 1);
  m_shown = count;
  endInsertRows();
}

void TSquResultModel::Reset() {
  if (m_resetting) return;  // the reset under way shows the rows at its end
  beginResetModel();
  m_shown = static_cast<int>(m_rows->Count());
  endResetModel();
}

void TSquResultModel::BeginReset() {
  if (m_resetting) return;
  m_resetting = true;
  beginResetModel();
  // The view sees an empty list until EndReset, so data() looks up no records while they change.
  // Publish and Reset do nothing in the meantime.
  m_shown = 0;
}

void TSquResultModel::EndReset() {
  if (!m_resetting) {
    Reset();
    return;
  }
  m_shown = static_cast<int>(m_rows->Count());
  m_resetting = false;
  endResetModel();
}

void TSquResultModel::SetHideLineNumbers(bool on) {
  if (on == m_hideLineNumbers) return;
  m_hideLineNumbers = on;
  if (m_shown > 0) emit dataChanged(index(0), index(m_shown - 1));
}
