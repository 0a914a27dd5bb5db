// Draws the rows of a result view: file header rows and hit rows with their
// preview lines inside the item, the line-number prefix, "<<" on lines opened
// before, matches highlighted (the first one centred when asked), shortcut
// labels and header details, in the font, line space and colours of the
// settings. Heights follow the preview count, so they are known without
// reading any file.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QStyledItemDelegate>
#include <functional>

#include "app/Viewlook.h"
#include "app/Viewtext.h"

class TSearchProcI;
class TSearchView;
struct TFileLocItem;

// What the delegate reads besides the row: set by the frame.
struct TSquDrawContext {
  const TSearchView* rows = nullptr;
  TSearchProcI* process = nullptr;
  __uxstrW searchDir;
  bool details = false;          // header rows show size, time and code
  bool hideLineNumbers = false;  // global view bit 1
  // Label code of a row (0: none), and whether a file line was opened before.
  std::function<std::int32_t(int row)> labelOf;
  std::function<bool(const __uxstrW& path, int line)> isJumped;
};

class TSquResultDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TSquResultDelegate(QObject* parent = nullptr);

  // The look from the settings; colours not saved come from the designed
  // light defaults, or are derived from palette when it is dark.
  void SetLook(const TViewLook& look, const QPalette& palette);
  TSquDrawContext& Context() noexcept { return m_ctx; }
  const TSquDrawContext& Context() const noexcept { return m_ctx; }
  // Word centering ("Main", "WordCentering"): one switch for every view.
  static void SetCentering(bool on) noexcept { s_centering = on; }
  static bool Centering() noexcept { return s_centering; }

  const QFont& Font() const noexcept { return m_font; }
  // Height of one text line: the font's line height and the line space.
  int BaseHeight() const noexcept { return m_base; }
  // Lines a row shows: 1 for a header, 1 + previews before and after for a hit.
  int RowUnits(int row) const;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // After a paint: the preview loader lets its file go.
  void EndPaint() const;

  // Colours in use (for tests and the settings sample).
  QColor TextColor(TViewColorItem item) const { return m_text[item]; }
  QColor BackgroundColor(TViewColorItem item) const { return m_back[item]; }
  QColor PreviewColor(int distance) const;
  bool DarkPalette() const noexcept { return m_dark; }

  // Where the first match of a hit row starts when drawn in rect (for
  // tests of centering): -1 when the row has no match.
  qreal FirstMatchX(int row, const QRect& rect) const;

 private:
  void PaintHeader(QPainter* p, const QStyleOptionViewItem& o, int row, bool selected) const;
  void PaintHit(QPainter* p, const QStyleOptionViewItem& o, int row, bool selected) const;
  // Draws text from x in the line at top with its matches highlighted, the
  // first match in the middle when centre; the label (when not 0) just
  // before the first match. Returns the first match's x, -1 without one.
  qreal DrawMatched(QPainter* p, std::u16string_view text, qreal x, qreal top, qreal height, qreal right,
                    const QColor& color, std::int32_t label, bool centre) const;
  // Width of the line-number prefix (at least 16 pixels).
  qreal TextIndent(const TFileLocItem& hit) const;
  void DrawLabel(QPainter* p, std::int32_t label, qreal x, qreal top, qreal height) const;
  qreal LabelWidth(std::int32_t label) const;
  QFont StyledFont(int style) const;

  static inline bool s_centering = false;
  TSquDrawContext m_ctx;
  QFont m_font;
  QFontMetricsF m_fm{QFont()};
  QFont m_matchFont;
  QFont m_headerFont;
  QFont m_labelFont;
  int m_lineSpace = 2;
  int m_base = 16;
  bool m_dark = false;
  QColor m_text[vcItemCount];
  QColor m_back[vcItemCount];
  QColor m_preview[3];
  QColor m_selText;
  QColor m_selBack;
};
