// The candidate popup of the pattern box: a grid of completions over the top
// panel, each cell with a shortcut label; a label key or a click on a cell
// chooses its word.
#pragma once

#include <QFrame>
#include <QStringList>

#include "app/Shortcutassigner.h"

class QTableWidget;

class TEditHistoryFrame : public QFrame {
  Q_OBJECT

 public:
  explicit TEditHistoryFrame(QWidget* parent);

  // Cells that fit the frame's current size: at least one.
  int Columns() const;
  int Rows() const;
  int Capacity() const { return Columns() * Rows(); }
  // Fills the grid column by column with the candidates (as many as fit),
  // empties the other cells and labels the filled ones. text and
  // caseSensitive say which part of each candidate is drawn in bold.
  void SetCandidates(const QStringList& candidates, const QString& text, bool caseSensitive);
  const QStringList& Candidates() const noexcept { return m_candidates; }
  const QString& Text() const noexcept { return m_text; }
  bool CaseSensitive() const noexcept { return m_caseSensitive; }
  // The label text of the i-th candidate ("" when it has none).
  QString LabelOf(int i) const;
  // The popup or its grid has the focus.
  bool HasFocus() const;
  // The cell size at the screen's dpi.
  QSize CellSize() const;

  QTableWidget* sgList = nullptr;

 signals:
  // A cell was chosen by its label key or a click.
  void wordChosen(const QString& word);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Choose(int index);
  void Fill();

  QStringList m_candidates;
  QString m_text;
  bool m_caseSensitive = false;
  TShortcutAssigner m_labels;
};
