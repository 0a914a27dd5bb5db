/*
 * Paints result rows from fonts and colours that SetLook works out beforehand, so painting itself
 * reads no settings. RowUnits fixes how many text lines a row takes, and PaintHit divides the
 * row's rectangle by the same sum, so both must count previews alike. Hit and preview text goes
 * through DrawMatched, which also finds the x of the first match. EndPaint belongs after the last
 * row of a paint, since PaintHit asks the process for previews row by row.
 */
#include "squ/Squresultdelegate.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "app/Shortcutassigner.h"
#include "commonLib/debuglog.h"
#include "engine/Searchview.h"
#include "engine/Srchcommon.h"
#include "engine/Srchproc.h"

namespace {

QString Q(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(std::min(s.size(), kMaxDrawnChars)));
}

// Same limit as Q, so the spans found in the cut text index exactly the characters the layout
// gets.
std::u16string_view Cut(std::u16string_view s) { return s.substr(0, std::min(s.size(), kMaxDrawnChars)); }

QColor ToColor(const TRgb& c) { return QColor(c.r, c.g, c.b); }

QColor Blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Centres the font's height in the line and steps down by the ascent: top 0, height 20, font
// height 16 and ascent 12 give 2 + 12 = 14.
qreal Baseline(const QFontMetricsF& fm, qreal top, qreal height) { return top + (height - fm.height()) / 2 + fm.ascent(); }

}  // namespace

TSquResultDelegate::TSquResultDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  // Gives fonts, colours and row height usable values before the first SetLook from outside.
  SetLook(TViewLook{}, QPalette());
}

QFont TSquResultDelegate::StyledFont(int style) const {
  QFont f = m_font;
  f.setBold(style & kStyleBold);
  f.setItalic(style & kStyleItalic);
  f.setUnderline(style & kStyleUnderline);
  return f;
}

void TSquResultDelegate::SetLook(const TViewLook& look, const QPalette& palette) {
  m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!look.fontName.empty()) m_font.setFamily(Q(look.fontName));
  if (look.fontSize > 0) m_font.setPointSize(look.fontSize);
  m_lineSpace = std::clamp(look.lineSpace, 0, 50);
  m_fm = QFontMetricsF(m_font);
  // Rounds the font height up to whole pixels: 15.2 becomes 16, and with a line space of 2 the
  // base is 18. A whole number lets the list place rows by plain multiplication without drift.
  m_base = static_cast<int>(m_fm.height() + 0.999) + m_lineSpace;

  m_dark = palette.color(QPalette::Base).lightness() < 128;
  // Designed light defaults, and dark ones derived from the palette.
  struct Defaults {
    QColor text, back;
    int style;
  };
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  const Defaults light[vcItemCount] = {
      {QColor(0, 0, 0), QColor(255, 255, 255), 0},
      {QColor(0, 0, 0), QColor(255, 255, 102), 0},
      {QColor(0, 0, 128), QColor(220, 230, 242), kStyleBold},
      {QColor(255, 255, 255), QColor(192, 0, 0), kStyleBold},
  };
  // Both tables are read with the index used for look.items, so their entries must keep that
  // order.
  const Defaults dark[vcItemCount] = {
      {text, base, 0},
      {QColor(0, 0, 0), QColor(215, 186, 60), 0},
      {QColor(156, 200, 255), base.lighter(135), kStyleBold},
      {QColor(255, 255, 255), QColor(176, 48, 48), kStyleBold},
  };
  const Defaults* d = m_dark ? dark : light;
  for (int i = 0; i < vcItemCount; ++i) {
    const TViewItemLook& item = look.items[i];
    m_text[i] = item.text ? ToColor(*item.text) : d[i].text;
    m_back[i] = item.background ? ToColor(*item.background) : d[i].back;
  }
  // A style of 0 counts as not set and falls back to the default one, so file names and labels are
  // then bold.
  const auto style = [&](int i) { return look.items[i].style ? look.items[i].style : d[i].style; };
  m_matchFont = StyledFont(style(vcMatched));
  m_headerFont = StyledFont(style(vcFileName));
  m_labelFont = StyledFont(style(vcShortcut));
  // Labels are 85% of the text size but at least 6 points: 10 gives 8.5, while 7 gives 6.
  m_labelFont.setPointSizeF(std::max<qreal>(6, m_font.pointSizeF() * 0.85));
  // Preview lines fade towards the background, the nearest line least.
  for (int i = 0; i < 3; ++i) m_preview[i] = Blend(m_text[vcNormal], m_back[vcNormal], 0.30 + 0.15 * i);
  // The Active group is named outright, so the selection keeps its colours when the window loses
  // focus.
  m_selBack = palette.color(QPalette::Active, QPalette::Highlight);
  m_selText = palette.color(QPalette::Active, QPalette::HighlightedText);
}

// Distance 1 is the line next to the hit. The three grades lie 30%, 45% and 60% of the way to the
// background, and lines farther off share the last.
QColor TSquResultDelegate::PreviewColor(int distance) const { return m_preview[std::clamp(distance, 1, 3) - 1]; }

// Rows that can't be resolved count as one line, which is also what PaintHit's abort message
// needs. The lines before are asked per hit, those after are one number for all hits: 2 before and
// 3 after make 6 units.
int TSquResultDelegate::RowUnits(int row) const {
  if (!m_ctx.rows || !m_ctx.process || row < 0 || static_cast<std::size_t>(row) >= m_ctx.rows->Count()) return 1;
  const TViewRow& r = m_ctx.rows->Row(static_cast<std::size_t>(row));
  if (r.IsHeader()) return 1;
  const TFileItem* item = m_ctx.process->Item(r.file);
  if (!item || r.hit >= static_cast<int>(item->hits.Count())) return 1;
  return 1 + m_ctx.process->PreviewBefore(*item->hits[static_cast<std::size_t>(r.hit)]) + m_ctx.process->PreviewAfter();
}

QSize TSquResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return QSize(option.rect.width() > 0 ? option.rect.width() : 400, m_base * RowUnits(index.row()));
}

// The 6 extra pixels pad the centred text. DrawMatched and PaintHeader place labels by this width,
// so it has to agree with the box DrawLabel fills.
qreal TSquResultDelegate::LabelWidth(std::int32_t label) const {
  if (label <= 0) return 0;
  return QFontMetricsF(m_labelFont).horizontalAdvance(Q(TShortcutAssigner::LabelText(label))) + 6;
}

void TSquResultDelegate::DrawLabel(QPainter* p, std::int32_t label, qreal x, qreal top, qreal height) const {
  if (label <= 0) return;
  const QRectF box(x, top + 1, LabelWidth(label), std::max<qreal>(1, height - 2));
  p->fillRect(box, m_back[vcShortcut]);
  p->setPen(m_text[vcShortcut]);
  p->setFont(m_labelFont);
  p->drawText(box, Qt::AlignCenter, Q(TShortcutAssigner::LabelText(label)));
}

qreal TSquResultDelegate::DrawMatched(QPainter* p, std::u16string_view text, qreal x, qreal top, qreal height,
                                      qreal right, const QColor& color, std::int32_t label, bool centre) const {
  text = Cut(text);
  std::vector<TSpan> spans;
  // Without a process or a highlighter there are no spans, and the text is drawn plain.
  if (TSearchCommon* h = m_ctx.process ? m_ctx.process->Highlighter() : nullptr) spans = MatchSpans(*h, text);
  // One layout per line: shaped once, matches as formats, measured by it.
  QTextLayout layout(Q(text), m_font, p->device());
  QList<QTextLayout::FormatRange> formats;
  for (const TSpan& span : spans) {
    QTextCharFormat f;
    f.setBackground(m_back[vcMatched]);
    f.setForeground(m_text[vcMatched]);
    f.setFont(m_matchFont);
    formats.append({span.start, span.length, f});
  }
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) {
    layout.endLayout();
    return x;
  }
  // The line is made far wider than the row so that long text stays in one piece; the painter's
  // clip trims what sticks out.
  line.setLineWidth(std::max<qreal>(1, right - x) + 100000);
  layout.endLayout();
  // Measured from the layout's own start, not from x. When centring with x 50, right 450 and a
  // match at 120, x becomes 50 + 200 - 120 = 130, which puts the match at 250, halfway. A match
  // far along the line makes x negative, and the start of the text slides out of view.
  const qreal firstMatch = spans.empty() ? -1 : line.cursorToX(spans[0].start);
  // Centring: the first match in the middle, the text before it right-aligned to it.
  if (centre && firstMatch >= 0) x = x + (right - x) / 2 - firstMatch;
  p->setPen(color);
  layout.draw(p, QPointF(x, top + (height - line.height()) / 2));
  // Drawn after the text, as the box covers what stands just before the match. Its right edge
  // touches the match; with no match it starts at x.
  if (label > 0) DrawLabel(p, label, firstMatch >= 0 ? x + firstMatch - LabelWidth(label) : x, top, height);
  return firstMatch >= 0 ? x + firstMatch : -1;
}

void TSquResultDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int row = index.row();
  const int count = m_ctx.rows ? static_cast<int>(m_ctx.rows->Count()) : 0;
  if (row >= count || !m_ctx.process) {
    DebugPrint("index is too large %d >= %d", row, count);
    return;
  }
  const bool selected = option.state & QStyle::State_Selected;
  p->save();
  // Long lines are laid out past the row's edge, so without this clip they would run outside the
  // item.
  p->setClipRect(option.rect);
  if (m_ctx.rows->Row(static_cast<std::size_t>(row)).IsHeader()) PaintHeader(p, option, row, selected);
  else PaintHit(p, option, row, selected);
  if (option.state & QStyle::State_HasFocus) {
    p->setPen(QPen(selected ? m_selText : m_text[vcNormal], 1, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    // The half-pixel inset puts the one-pixel pen on pixel centres, inside the clip.
    p->drawRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  p->restore();
}

void TSquResultDelegate::EndPaint() const {
  if (m_ctx.process) m_ctx.process->ClosePreviews();
}

void TSquResultDelegate::PaintHeader(QPainter* p, const QStyleOptionViewItem& o, int row, bool selected) const {
  const TViewRow& r = m_ctx.rows->Row(static_cast<std::size_t>(row));
  const TFileItem* item = m_ctx.process->Item(r.file);
  const QRectF rect(o.rect);
  // Filled before the item is checked, so a row whose file can't be found still gets its
  // background.
  p->fillRect(rect, selected ? m_selBack : m_back[vcFileName]);
  if (!item) return;
  const QColor color = selected ? m_selText : m_text[vcFileName];
  // Half of the line space goes above the text and half below.
  const qreal top = rect.top() + m_lineSpace / 2.0;
  const qreal height = rect.height() - m_lineSpace;
  const QFontMetricsF fm(m_headerFont);
  const qreal baseline = Baseline(fm, top, height);
  qreal x = rect.left() + 4;
  p->setFont(m_headerFont);
  p->setPen(color);
  const QString title = Q(HeaderTitle(item->name, m_ctx.searchDir));
  p->drawText(QPointF(x, baseline), title);
  x += fm.horizontalAdvance(title);
  const std::int32_t label = m_ctx.labelOf ? m_ctx.labelOf(row) : 0;
  if (label > 0) {
    DrawLabel(p, label, x + 4, top, height);
    x += 4 + LabelWidth(label);
  }
  if (!m_ctx.details) return;
  const QFontMetricsF nfm(m_font);
  const qreal nbase = Baseline(nfm, top, height);
  x += 16;
  p->setFont(m_font);
  p->setPen(color);
  const QString lines = Q(HitLinesText(item->hits.Count()));
  p->drawText(QPointF(x, nbase), lines);
  x += nfm.horizontalAdvance(lines);
  // With no facts for the file, the header ends after the hit count.
  if (const TFileFacts* facts = m_ctx.process->FileFacts(r.file)) {
    const QString details = Q(HeaderDetails(item->code, *facts));
    const qreal w = nfm.horizontalAdvance(details);
    const qreal dx = std::max(x + 16, rect.right() - 4 - w);  // right-aligned, never over the text
    p->drawText(QPointF(dx, nbase), details);
  }
}

// Runs the same drawing code as PaintHit, so the result follows the real layout. The start of the
// text must be worked out as it is there: left + 2, plus the indent when line numbers show.
qreal TSquResultDelegate::FirstMatchX(int row, const QRect& rect) const {
  if (!m_ctx.rows || !m_ctx.process || row < 0 || static_cast<std::size_t>(row) >= m_ctx.rows->Count()) return -1;
  const TViewRow& r = m_ctx.rows->Row(static_cast<std::size_t>(row));
  const TFileItem* item = m_ctx.process->Item(r.file);
  if (r.IsHeader() || !item || r.hit >= static_cast<int>(item->hits.Count())) return -1;
  const TFileLocItem& hit = *item->hits[static_cast<std::size_t>(r.hit)];
  qreal textX = rect.left() + 2;
  if (!m_ctx.hideLineNumbers) textX += TextIndent(hit);
  // Drawing needs a device; this one-pixel image takes the output, and just the returned x is
  // used.
  QImage scratch(1, 1, QImage::Format_RGB32);
  QPainter p(&scratch);
  return DrawMatched(&p, hit.Text(), textX, 0, rect.height(), rect.right(), m_text[vcNormal], 0, s_centering);
}

// Measures the whole prefix although PaintHit draws just its PrefixHead, so the rest of the width
// is left as a gap before the text.
qreal TSquResultDelegate::TextIndent(const TFileLocItem& hit) const {
  return std::max<qreal>(m_fm.horizontalAdvance(Q(HitPrefix(hit.line, hit.column))), 16);
}

void TSquResultDelegate::PaintHit(QPainter* p, const QStyleOptionViewItem& o, int row, bool selected) const {
  const TViewRow& r = m_ctx.rows->Row(static_cast<std::size_t>(row));
  TFileItem* item = m_ctx.process->Item(r.file);
  const QRectF rect(o.rect);
  const QFontMetricsF fm(m_font);
  if (!item || r.hit >= static_cast<int>(item->hits.Count())) {
    // Possible after an aborted search.
    p->fillRect(rect, selected ? m_selBack : m_back[vcNormal]);
    p->setFont(m_font);
    p->setPen(selected ? m_selText : m_text[vcNormal]);
    const QString text = QStringLiteral("*** Abort!! %1 %2 lines=%3")
                             .arg(r.file)
                             .arg(r.hit)
                             .arg(item ? static_cast<int>(item->hits.Count()) : 0);
    p->drawText(QPointF(rect.left() + 2, Baseline(fm, rect.top(), rect.height())), text);
    return;
  }
  // Comes before the preview lines of this hit are read further down.
  m_ctx.process->EnsurePreviews(r.file, r.hit);
  const TFileLocItem& hit = *item->hits[static_cast<std::size_t>(r.hit)];
  const int before = m_ctx.process->PreviewBefore(hit);
  const int units = 1 + before + m_ctx.process->PreviewAfter();
  // Divides what is left after the top gap evenly. Four units of base 18 with a line space of 2
  // make a row of 72, so sub is 71 / 4 = 17.75, and with one line before, the hit line starts at 1
  // + 17.75 from the top.
  const qreal sub = (rect.height() - m_lineSpace / 2.0) / units;
  const qreal top0 = rect.top() + m_lineSpace / 2.0;
  const qreal hitTop = top0 + before * sub;

  // Background: a selected row with previews keeps the hit colours and
  // shows the selection on the hit line.
  if (!selected || units == 1) {
    p->fillRect(rect, selected ? m_selBack : m_back[vcNormal]);
  } else {
    p->fillRect(rect, m_back[vcNormal]);
    p->fillRect(QRectF(rect.left(), hitTop - m_lineSpace / 4.0, rect.width(), sub), m_selBack);
  }
  const qreal right = rect.right();
  // The hit line.
  const QColor hitColor = selected ? m_selText : m_text[vcNormal];
  qreal textX = rect.left() + 2;
  const qreal baseline = Baseline(fm, hitTop, sub);
  if (!m_ctx.hideLineNumbers) {
    const __uxstrW prefix = HitPrefix(hit.line, hit.column);
    p->setFont(m_font);
    p->setPen(hitColor);
    p->drawText(QPointF(textX, baseline), Q(PrefixHead(prefix)));
    textX += TextIndent(hit);
  }
  if (m_ctx.isJumped && m_ctx.isJumped(item->name, hit.line)) {
    p->setFont(m_font);
    p->setPen(hitColor);
    p->drawText(QPointF(rect.left() + 1, baseline), QStringLiteral("<<"));
  }
  const std::int32_t label = m_ctx.labelOf ? m_ctx.labelOf(row) : 0;
  p->save();
  // Centring can move the text left of textX; this tighter clip keeps it off the line number. It
  // is intersected with the row's clip, and the save and restore around it bring that one back for
  // the preview lines.
  p->setClipRect(QRectF(textX, rect.top(), std::max<qreal>(0, right - textX), rect.height()), Qt::IntersectClip);
  DrawMatched(p, hit.Text(), textX, hitTop, sub, right, hitColor, label, s_centering);
  p->restore();

  // Preview lines, the nearest in the first grade; all in it when selected.
  const TStringList& beforeLines = hit.BeforeLines();
  const TStringList& afterLines = hit.AfterLines();
  // The row keeps its reserved height when fewer lines exist, for instance near the start of a
  // file.
  const int shownBefore = std::min<int>(before, static_cast<int>(beforeLines.Count()));
  for (int i = 0; i < shownBefore; ++i) {
    const std::size_t li = beforeLines.Count() - static_cast<std::size_t>(shownBefore) + static_cast<std::size_t>(i);
    const qreal top = top0 + (before - shownBefore + i) * sub;
    DrawMatched(p, *beforeLines[li], textX, top, sub, right, selected ? PreviewColor(1) : PreviewColor(shownBefore - i),
                0, false);
  }
  const int after = std::min<int>(m_ctx.process->PreviewAfter(), static_cast<int>(afterLines.Count()));
  // Counts down from the hit line, so i + 1 is both the slot and the colour distance; missing
  // lines leave blank slots at the bottom.
  for (int i = 0; i < after; ++i) {
    const qreal top = hitTop + (i + 1) * sub;
    DrawMatched(p, *afterLines[static_cast<std::size_t>(i)], textX, top, sub, right,
                selected ? PreviewColor(1) : PreviewColor(i + 1), 0, false);
  }
}
