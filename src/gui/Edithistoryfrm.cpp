/*
 * Shows completion candidates in a grid filled down one column after the other, and emits
 * wordChosen when a label key or a click picks one. SetCandidates cuts the list to the cells that
 * fit, assigns the labels and calls Fill. The delegate takes word and label from the cell, but
 * asks the frame for the typed text and the case rule to find the bold part. Fill, Choose and the
 * click handler share one mapping, index = column * Rows() + row, and must change together. Rows
 * and Columns follow the frame's size, so a resize fills the grid again.
 */
#include "gui/Edithistoryfrm.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/Prgprofile.h"
#include "completion/Complpattern.h"

namespace {

// Keeps the label apart from the word in DisplayRole, so that paint can draw the two separately.
constexpr int kLabelRole = Qt::UserRole + 1;

// No copy is made: the view points into s and is valid only while s lives unchanged.
std::u16string_view View(const QString& s) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

int Dpi(const QWidget* w) {
  const int dpi = w->logicalDpiX();
  return dpi > 0 ? dpi : 96;
}

// One cell: the label in its box, then the candidate with the typed part in
// bold (dark red at the start, green inside).
class TCandidateDelegate : public QStyledItemDelegate {
 public:
  // The frame is also the delegate's parent, so m_frame stays valid as long as Qt keeps the
  // delegate.
  explicit TCandidateDelegate(TEditHistoryFrame* frame) : QStyledItemDelegate(frame), m_frame(frame) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QWidget* grid = m_frame->sgList;
    const QPalette& pal = grid->palette();
    p->save();
    const bool selected = option.state & QStyle::State_Selected;
    p->fillRect(option.rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    // Cells past the last candidate have no text and get the background only. The restore balances
    // the save above on this early way out.
    if (text.isEmpty()) {
      p->restore();
      return;
    }
    // The label box: dark on a dark window colour.
    const QColor window = pal.color(QPalette::Window);
    // The limit is 3 * 128, so a window colour counts as dark when its channels average below 128:
    // 32, 32, 32 sums to 96 and is dark, 240, 240, 240 sums to 720 and is light.
    const bool dark = window.red() + window.green() + window.blue() < 384;
    // 11 pixels at 96 dpi, 16 at 144.
    const int boxWidth = Dpi(grid) * 11 / 96;
    const QRect box(option.rect.left(), option.rect.top(), boxWidth, option.rect.height());
    p->fillRect(box, dark ? QColor(0x40, 0x40, 0x40) : QColor(0xE0, 0xE0, 0xE0));
    p->setPen(dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(0x20, 0x20, 0x20));
    QFont font = option.font;
    p->setFont(font);
    p->drawText(box, Qt::AlignCenter, index.data(kLabelRole).toString());

    const QColor normal = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    const TCandidateMatch m = MatchCandidate(View(text), View(m_frame->Text()), m_frame->CaseSensitive());
    struct Piece {
      QString text;
      bool bold;
      QColor colour;
    };
    std::vector<Piece> pieces;
    if (m.kind == TCandidateMatch::Kind::None) {
      pieces.push_back({text, false, normal});
    } else {
      const QColor strong =
          m.kind == TCandidateMatch::Kind::Prefix ? QColor(0xA0, 0x30, 0x30) : QColor(0x00, 0x80, 0x00);
      // The three pieces rejoin to the whole word: a match at 2 of length 4 in "rewind" gives
      // "re", "wind" and an empty rest, which the loop below skips.
      pieces.push_back({text.left(m.start), false, normal});
      pieces.push_back({text.mid(m.start, m.length), true, strong});
      pieces.push_back({text.mid(m.start + m.length), false, normal});
    }
    QRect area = option.rect.adjusted(boxWidth + 2, 0, 0, 0);
    // The clip keeps a long word from running into the next column.
    p->setClipRect(option.rect);
    for (const Piece& piece : pieces) {
      if (piece.text.isEmpty()) continue;
      QFont f = option.font;
      f.setBold(piece.bold);
      p->setFont(f);
      p->setPen(piece.colour);
      p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece.text);
      // Each piece is measured in its own font, since bold text is usually wider; the next piece
      // starts where this one ends.
      area.setLeft(area.left() + QFontMetrics(f).horizontalAdvance(piece.text));
      if (area.width() <= 0) break;
    }
    p->restore();
  }

 private:
  TEditHistoryFrame* m_frame;
};

}  // namespace

TEditHistoryFrame::TEditHistoryFrame(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("frmEditHistory"));
  setAccessibleName(QStringLiteral("frmEditHistory"));
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  sgList = new QTableWidget(this);
  sgList->setObjectName(QStringLiteral("sgList"));
  sgList->setAccessibleName(QStringLiteral("sgList"));
  sgList->horizontalHeader()->hide();
  sgList->verticalHeader()->hide();
  sgList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgList->setSelectionMode(QAbstractItemView::SingleSelection);
  sgList->setTabKeyNavigation(false);
  sgList->setFrameShape(QFrame::Box);
  sgList->setItemDelegate(new TCandidateDelegate(this));
  // The grid, not the frame, receives the keys and loses the focus, so the frame has to watch its
  // events.
  sgList->installEventFilter(this);
  layout->addWidget(sgList);
  connect(sgList, &QTableWidget::cellClicked, this, [this](int row, int column) { Choose(column * Rows() + row); });
  hide();
}

QSize TEditHistoryFrame::CellSize() const {
  // 100 by 18 pixels at 96 dpi, 150 by 27 at 144. The lower bound of 1 keeps the divisions in
  // Columns and Rows valid.
  const int dpi = Dpi(this);
  return QSize(std::max(1, 100 * dpi / 96), std::max(1, 18 * dpi / 96));
}

// At 96 dpi a width of 402 gives (402 - 2) / 100 = 4 columns. A frame narrower than one cell still
// counts as one column.
int TEditHistoryFrame::Columns() const { return std::max(1, (width() - 2) / CellSize().width()); }

int TEditHistoryFrame::Rows() const { return std::max(1, height() / CellSize().height()); }

// The order matters: the list is cut first because the labels are assigned by its size, and Fill
// comes last because it reads the labels. The keys are loaded again on each call.
void TEditHistoryFrame::SetCandidates(const QStringList& candidates, const QString& text, bool caseSensitive) {
  m_candidates = candidates.mid(0, Capacity());
  m_text = text;
  m_caseSensitive = caseSensitive;
  m_labels.LoadKeys(PrgProfile);
  m_labels.AssignLabels(static_cast<std::size_t>(m_candidates.size()));
  Fill();
}

QString TEditHistoryFrame::LabelOf(int i) const {
  const __uxstrW label = TShortcutAssigner::LabelText(m_labels.LabelOf(i));
  return QString::fromUtf16(label.data(), static_cast<qsizetype>(label.size()));
}

bool TEditHistoryFrame::HasFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus && (focus == this || isAncestorOf(focus));
}

// Rebuilds each cell. setItem hands the new item to the table, which deletes the one it replaces.
void TEditHistoryFrame::Fill() {
  const QSize cell = CellSize();
  const int rows = Rows(), columns = Columns();
  sgList->clearSelection();
  sgList->setRowCount(rows);
  sgList->setColumnCount(columns);
  for (int c = 0; c < columns; ++c) sgList->setColumnWidth(c, cell.width());
  for (int r = 0; r < rows; ++r) sgList->setRowHeight(r, cell.height());
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      // With 10 rows, column 2 and row 3 hold candidate 23; Choose turns 23 back into 23 % 10 and
      // 23 / 10.
      const int i = c * rows + r;
      auto* item = new QTableWidgetItem;
      if (i < m_candidates.size()) {
        item->setText(m_candidates[i]);
        item->setData(kLabelRole, LabelOf(i));
        item->setToolTip(m_candidates[i]);
      } else {
        // Without flags an empty cell can be neither selected nor edited.
        item->setFlags(Qt::NoItemFlags);
      }
      sgList->setItem(r, c, item);
    }
}

void TEditHistoryFrame::Choose(int index) {
  // A click on an empty cell arrives here with an index past the list and is dropped.
  if (index < 0 || index >= m_candidates.size()) return;
  const int rows = Rows();
  sgList->setCurrentCell(index % rows, index / rows);
  emit wordChosen(m_candidates[index]);
}

// Works on the list as SetCandidates cut it; a larger frame does not bring back words that were
// left out then.
void TEditHistoryFrame::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Fill();
}

bool TEditHistoryFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sgList && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Shift is left out of the mask, so shifted characters can serve as labels, while combinations
    // with Ctrl, Alt or Meta go on to the grid.
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Only 0x21 to 0x7E count as label keys. Arrows, whose text is empty, and the space bar keep
    // their usual effect in the grid.
    if (mods == Qt::NoModifier && text.size() == 1 && text[0].unicode() > 0x20 && text[0].unicode() < 0x7F) {
      const int target = m_labels.TargetOfKey(text[0].unicode());
      if (target >= 0) Choose(target);
      return true;  // letters never start the grid's own keyboard search
    }
  } else if (watched == sgList && event->type() == QEvent::FocusOut) {
    // Losing the focus inside the window hides the popup; the window losing
    // its activation does not.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // HasFocus covers a move of the focus to the frame or another child of it, which keeps the
    // popup open, as does a menu that opens over it.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !HasFocus()) hide();
  }
  return QFrame::eventFilter(watched, event);
}
