// The list model of a result view: one row per row of the view's row index
// (file header rows and hit rows). Rows are published in batches, one insert
// notice per pump, so a view of millions of rows stays cheap.
#pragma once

#include <QAbstractListModel>

#include "engine/Searchview.h"

class TSearchProcI;

class TSquResultModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Roles {
    FileIndexRole = Qt::UserRole + 1,  // int: file record index
    HitIndexRole,                      // int: hit index, -1 on a header row
    PathRole,                          // QString: the file's full path
    LineRole,                          // int: 0-based line, -1 on a header row
    ColumnRole,                        // int: 0-based column
    LineTextRole,                      // QString: the hit line without prefix
  };

  TSquResultModel(const TSearchView* rows, const TSearchProcI* process, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Makes the rows the index holds now visible: an insert notice when rows
  // were appended, a reset when they were re-made.
  void Publish(TSearchView::TChange change, std::size_t firstNew);
  // The row index was re-made or cleared behind the model's back.
  void Reset();
  // The same in two steps, around a change of the records themselves.
  void BeginReset();
  void EndReset();
  // Hit rows hide "  line,col : " when set.
  void SetHideLineNumbers(bool on);

  // The text of a row as it is shown (header: the path; hit: prefix and line).
  QString RowText(int row) const;

 private:
  const TSearchView* m_rows;
  const TSearchProcI* m_process;
  int m_shown = 0;
  bool m_hideLineNumbers = false;
  bool m_resetting = false;
};
