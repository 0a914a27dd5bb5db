/*
 * Builds pages of the settings dialog and moves their values between controls and profile. A
 * page's Load fills the controls and keeps what it read, Validate shows problems beside the
 * fields, and Save compares with the kept values before it writes. Line space, font and colours
 * also go through a look shared by the dialog: accepted edits change EditLook at once, LookEdited
 * announces them, and the samples redraw on the lookEdited signal. The font and colour pages save
 * by comparing EditLook with SavedLook. NoteChange tells the dialog which kind of setting was
 * written.
 */
#include "gui/Configpages.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "app/Cmdlineparser.h"
#include "app/Configvalues.h"
#include "app/Hitopen.h"
#include "app/Msgtext.h"
#include "app/Prgprofile.h"
#include "cache/Changefilenotify.h"
#include "commonLib/appfolders.h"
#include "commonLib/regprofile.h"
#include "engine/Srchdef.h"
#include "gui/Dirselectdlg.h"
#include "gui/Dlgutil.h"
#include "gui/Settingdlg.h"
#include "squ/Squdef.h"
#include "squ/SquFrm.h"
#include "squ/Squif.h"
#include "squ/Squresultdelegate.h"
#include "squ/Squviewfrm.h"

namespace {

constexpr const char16_t* kCommon = u"Common";
constexpr const char16_t* kConfig = u"Config";

QString Msg(std::int32_t id) { return ToQ(MessageText(id)); }

// Joins name and number, so "Style" and 2 give "Style2". The characters are widened one by one,
// which is right only for ASCII names.
std::u16string Key(const char* name, int index) {
  const std::string k = name + std::to_string(index);
  return std::u16string(k.begin(), k.end());
}

// Writes value when it differs from what the page read.
void WriteIntIfChanged(TRegProfile& p, const char16_t* section, std::u16string_view key, int before, int now) {
  if (before != now) p.WriteInt(section, key, now);
}
// The value before is the one the page showed, so a default that was merely displayed for an
// absent key does not get stored.
void WriteStringIfChanged(TRegProfile& p, const char16_t* section, std::u16string_view key, const QString& before,
                          const QString& now) {
  if (before != now) p.WriteString(section, key, FromQ(now));
}

QCheckBox* NewCheck(QWidget* parent, const QString& text, const char* name) {
  return DlgNamed(new QCheckBox(text, parent), name);
}

QLineEdit* NewEdit(QWidget* parent, const char* name) { return DlgNamed(new QLineEdit(parent), name); }

// A plain text field that accepts any input; the pages check the range themselves with
// ParseBoundedInt.
QLineEdit* NewNumber(QWidget* parent, const char* name) {
  QLineEdit* e = NewEdit(parent, name);
  e->setMaximumWidth(90);
  return e;
}

// The buddy link makes the "&" letter in the label move the focus to the field.
QLabel* Buddy(QWidget* parent, const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text, parent);
  l->setBuddy(buddy);
  return l;
}

TSettingDialog* Dialog(const TConfigDummyFrame* page) { return page->Owner(); }

// A chosen program as the start of a template: quoted, "$" doubled so that
// it stays text.
QString ProgramForTemplate(const QString& file) {
  // Quoting comes first and doubling last, so a "$" anywhere in the finished argument is covered:
  // a folder "a$b" appears in the template as "a$$b".
  QString quoted = ToQ(QuoteCommandArgument(FromQ(file)));
  return quoted.replace(QLatin1Char('$'), QStringLiteral("$$"));
}

}  // namespace

// ---- the sample row --------------------------------------------------------------

TViewSample::TViewSample(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(48);
  setAutoFillBackground(false);
}

void TViewSample::SetLook(const TViewLook& look) {
  m_look = look;
  // The size hint depends on the font in the look, so the layout has to ask for it again, not just
  // repaint.
  updateGeometry();
  update();
}

QSize TViewSample::sizeHint() const {
  TSquResultDelegate d;
  d.SetLook(m_look, palette());
  // Room for the header row and the hit row plus 8 pixels of margin: a row height of 20 gives 48.
  return QSize(320, d.BaseHeight() * 2 + 8);
}

// Draws one file header and one hit. Font, colours and row height come from the result delegate,
// so the sample follows the same look rules as that delegate.
void TViewSample::paintEvent(QPaintEvent*) {
  TSquResultDelegate d;
  d.SetLook(m_look, palette());
  QPainter p(this);
  p.fillRect(rect(), d.BackgroundColor(vcNormal));
  const int h = d.BaseHeight();
  // Starts from the delegate's plain font each time, so one item's style does not carry over to
  // the next.
  auto styled = [&](int item) {
    QFont f = d.Font();
    const int style = m_look.items[item].style;
    if (style & kStyleBold) f.setBold(true);
    if (style & kStyleItalic) f.setItalic(true);
    if (style & kStyleUnderline) f.setUnderline(true);
    return f;
  };
  // The header row.
  QRect header(0, 2, width(), h);
  p.fillRect(header, d.BackgroundColor(vcFileName));
  p.setFont(styled(vcFileName));
  p.setPen(d.TextColor(vcFileName));
  p.drawText(header.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("sample.txt - /home/docs"));
  // The hit row: prefix, text, a label and the match.
  const int top = 2 + h;
  qreal x = 4;
  // Draws one piece at x and moves x on by its width, so the calls below must stay in reading
  // order. The width is measured in the styled font, since bold text is wider.
  auto draw = [&](const QString& s, int item, bool fill) {
    const QFont f = styled(item);
    const qreal w = QFontMetricsF(f).horizontalAdvance(s);
    // Normal text needs no fill, because the whole widget was already painted in the normal
    // background.
    if (fill) p.fillRect(QRectF(x, top, w, h), d.BackgroundColor(static_cast<TViewColorItem>(item)));
    p.setFont(f);
    p.setPen(d.TextColor(static_cast<TViewColorItem>(item)));
    p.drawText(QRectF(x, top, w + 2, h), Qt::AlignVCenter | Qt::AlignLeft, s);
    x += w;
  };
  draw(QStringLiteral("    12,  5 : "), vcNormal, false);
  draw(QStringLiteral("The "), vcNormal, false);
  draw(QStringLiteral("A"), vcShortcut, true);
  x += 2;
  draw(QStringLiteral("sample"), vcMatched, true);
  draw(QStringLiteral(" text \u691c\u7d22"), vcNormal, false);
}

// ---- System --------------------------------------------------------------------

TConfigFoldersFrame::TConfigFoldersFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigFoldersFrame"));
  auto* grid = new QGridLayout(this);
  edEditor = NewEdit(this, "edEditor");
  edTool = NewEdit(this, "edTool");
  btnEditor = DlgNamed(new QPushButton(QStringLiteral("..."), this), "btnEditor");
  btnTool = DlgNamed(new QPushButton(QStringLiteral("..."), this), "btnTool");
  for (QPushButton* b : {btnEditor, btnTool}) b->setMaximumWidth(36);
  lbEditorError = NewErrorLabel(this, "lbEditorError");
  lbToolError = NewErrorLabel(this, "lbToolError");
  grid->addWidget(Buddy(this, tr("&Editor:"), edEditor), 0, 0);
  grid->addWidget(edEditor, 0, 1);
  grid->addWidget(btnEditor, 0, 2);
  grid->addWidget(lbEditorError, 1, 1, 1, 2);
  grid->addWidget(Buddy(this, tr("&Tool:"), edTool), 2, 0);
  grid->addWidget(edTool, 2, 1);
  grid->addWidget(btnTool, 2, 2);
  grid->addWidget(lbToolError, 3, 1, 1, 2);
  auto* hint = DlgNamed(new QLabel(QStringLiteral("$f=filename, $l=line number, $c=column $p=pattern"), this), "lbHint");
  grid->addWidget(hint, 4, 1, 1, 2);
  auto* row = new QHBoxLayout;
  btnPreset = DlgNamed(new QPushButton(tr("&Preset..."), this), "btnPreset");
  btnExchange = DlgNamed(new QPushButton(tr("E&xchange Editor and Tool"), this), "btnExchange");
  btnTest = DlgNamed(new QPushButton(tr("&Test"), this), "btnTest");
  row->addWidget(btnPreset);
  row->addWidget(btnExchange);
  row->addWidget(btnTest);
  row->addStretch(1);
  grid->addLayout(row, 5, 1, 1, 2);
  lbTestResult = DlgNamed(new QLabel(this), "lbTestResult");
  lbTestResult->setWordWrap(true);
  grid->addWidget(lbTestResult, 6, 1, 1, 2);
  cbDebug = NewCheck(this, tr("&Debug Mode"), "cbDebug");
  grid->addWidget(cbDebug, 7, 1, 1, 2);
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(1, 1);

  // Presets found on PATH; the others are listed disabled.
  pmPreset = DlgNamed(new QMenu(this), "pmPreset");
  // The lambda holds a reference to the preset, so the entries given by EditorPresets must live as
  // long as this page.
  for (const TEditorPreset& preset : EditorPresets()) {
    QAction* a = pmPreset->addAction(ToQ(std::u16string(preset.name)));
    a->setEnabled(EditorPresetAvailable(preset));
    connect(a, &QAction::triggered, this,
            [this, &preset] { edEditor->setText(ToQ(ApplyEditorPreset(preset, FromQ(edEditor->text())))); });
  }
  connect(btnPreset, &QPushButton::clicked, this,
          [this] { pmPreset->popup(btnPreset->mapToGlobal(QPoint(0, btnPreset->height()))); });
  connect(btnExchange, &QPushButton::clicked, this, [this] {
    const QString e = edEditor->text();
    edEditor->setText(edTool->text());
    edTool->setText(e);
  });
  // A cancelled file dialog gives an empty name and leaves the field alone. The " $f" is added
  // after the "$" doubling, so it remains a placeholder while any "$" in the path stays text.
  auto browse = [this](QLineEdit* field) {
    const QString file = QFileDialog::getOpenFileName(this, tr("Program"), QString());
    if (file.isEmpty()) return;
    field->setText(ProgramForTemplate(file) + QStringLiteral(" $f"));
  };
  connect(btnEditor, &QPushButton::clicked, this, [this, browse] { browse(edEditor); });
  connect(btnTool, &QPushButton::clicked, this, [this, browse] { browse(edTool); });
  connect(btnTest, &QPushButton::clicked, this, [this] { TestEditor(); });
  // textChanged also fires for setText, so presets, browsing, the exchange and Load are all
  // checked at once. ShowProblem answers true when there is no problem.
  connect(edEditor, &QLineEdit::textChanged, this, [this] { ShowProblem(lbEditorError, TemplateProblem(FromQ(edEditor->text()))); });
  connect(edTool, &QLineEdit::textChanged, this, [this] { ShowProblem(lbToolError, TemplateProblem(FromQ(edTool->text()))); });
}

// The three members are the baseline for Save. A stored template with a problem shows its message
// as soon as the page is filled.
void TConfigFoldersFrame::Load() {
  m_editor = ToQ(Profile().ReadString(kConfig, u"Editor", u""));
  m_tool = ToQ(Profile().ReadString(kConfig, u"Tool", u""));
  m_debug = Profile().ReadInt(kConfig, u"Debug", 0) != 0;
  edEditor->setText(m_editor);
  edTool->setText(m_tool);
  cbDebug->setChecked(m_debug);
}

bool TConfigFoldersFrame::Validate() {
  // Both checks run before the result is judged, so both messages can show together; the focus
  // goes to the first wrong field.
  const bool editor = ShowProblem(lbEditorError, TemplateProblem(FromQ(edEditor->text())));
  const bool tool = ShowProblem(lbToolError, TemplateProblem(FromQ(edTool->text())));
  if (!editor) edEditor->setFocus();
  else if (!tool) edTool->setFocus();
  return editor && tool;
}

void TConfigFoldersFrame::Save() {
  WriteStringIfChanged(Profile(), kConfig, u"Editor", m_editor, edEditor->text());
  WriteStringIfChanged(Profile(), kConfig, u"Tool", m_tool, edTool->text());
  // Debug mode is the one setting here that the dialog is told about through NoteChange.
  if (cbDebug->isChecked() != m_debug) {
    Profile().WriteInt(kConfig, u"Debug", cbDebug->isChecked() ? 1 : 0);
    Dialog(this)->NoteChange(TSettingDialog::chDebug);
  }
}

// An empty answer means there is no cache folder; TestEditor then reports that the file could not
// be written.
QString TConfigFoldersFrame::TestFilePath() {
  const std::string folder = CacheFolder();
  return folder.empty() ? QString() : QString::fromStdString(folder) + QStringLiteral("/editor-test.txt");
}

// Tries the command as it stands in the field, before anything is saved. It writes a small file,
// asks OpenHit to open it at kTestLine and shows the outcome under the buttons. True means the
// editor was started, not that it reached the right line.
bool TConfigFoldersFrame::TestEditor() {
  if (!ShowProblem(lbEditorError, TemplateProblem(FromQ(edEditor->text())))) return false;
  const QString path = TestFilePath();
  QFile f(path);
  if (path.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    lbTestResult->setText(tr("The test file could not be written."));
    return false;
  }
  {
    // The stream has its own scope so that its destructor flushes the buffered text before the
    // file is closed.
    QTextStream out(&f);
    // kTestLine counts from 0 and must be below 20, or the marked line would not exist. The texts
    // add 1 because people count lines from 1.
    for (int i = 0; i < 20; ++i)
      out << (i == kTestLine ? QStringLiteral("Line %1: the editor opened the test file at this line.\n").arg(i + 1)
                             : QStringLiteral("Line %1\n").arg(i + 1));
  }
  // Closed before the editor starts, so that the editor finds the complete text on disk.
  f.close();
  THitRef hit;
  hit.path = FromQ(path);
  hit.line = kTestLine;
  hit.column = 0;
  const TOpenResult r = OpenHit(TOpenTarget::Editor, FromQ(edEditor->text()), hit, u"test", nullptr);
  switch (r) {
    case TOpenResult::Started:
      lbTestResult->setText(tr("The editor was started: it should show line %1 of %2.").arg(kTestLine + 1).arg(path));
      return true;
    case TOpenResult::NoTemplate: lbTestResult->setText(Msg(kMsgNoEditor)); break;
    case TOpenResult::BadTemplate: lbTestResult->setText(tr("The command line could not be made.")); break;
    case TOpenResult::NotStarted: lbTestResult->setText(tr("The editor could not be started.")); break;
  }
  // Reached after the failed outcomes; a started editor has already returned true.
  return false;
}

// ---- Network -------------------------------------------------------------------

TConfigEnvFrame::TConfigEnvFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigEnvFrame"));
  auto* v = new QVBoxLayout(this);
  cbVupNotify = NewCheck(this, tr("Enable &Version Up Notification"), "cbVupNotify");
  v->addWidget(cbVupNotify);
  v->addStretch(1);
}

void TConfigEnvFrame::Load() {
  // An absent key reads as 1, so the notification is on until the user turns it off.
  m_vupNotify = Profile().ReadInt(u"Version", u"VupNotify", 1) != 0;
  cbVupNotify->setChecked(m_vupNotify);
}

void TConfigEnvFrame::Save() {
  if (cbVupNotify->isChecked() != m_vupNotify) Profile().WriteInt(u"Version", u"VupNotify", cbVupNotify->isChecked());
}

// ---- View ----------------------------------------------------------------------

TConfigViewItemFrame::TConfigViewItemFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigViewItemFrame"));
  auto* grid = new QGridLayout(this);
  cbLineNumber = NewCheck(this, tr("Show &Line and Column Number"), "cbLineNumber");
  edLineSpace = NewNumber(this, "edLineSpace");
  lbLineSpaceError = NewErrorLabel(this, "lbLineSpaceError");
  cbTabPosition = DlgNamed(new QComboBox(this), "cbTabPosition");
  cbTabPosition->addItems({tr("Upper"), tr("Lower")});
  grid->addWidget(cbLineNumber, 0, 0, 1, 3);
  grid->addWidget(Buddy(this, tr("Line &Space:"), edLineSpace), 1, 0);
  grid->addWidget(edLineSpace, 1, 1);
  grid->addWidget(new QLabel(tr("[pixels]"), this), 1, 2);
  grid->addWidget(lbLineSpaceError, 2, 1, 1, 2);
  grid->addWidget(Buddy(this, tr("&Tab Position:"), cbTabPosition), 3, 0);
  grid->addWidget(cbTabPosition, 3, 1);
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(2, 1);
  connect(edLineSpace, &QLineEdit::textChanged, this, [this] {
    // The bounds in the message are written out by hand: whoever changes kMaxLineSpace must change
    // the text here and in Validate.
    const auto v = ParseBoundedInt(FromQ(edLineSpace->text()), 0, kMaxLineSpace);
    if (ShowProblem(lbLineSpaceError, v ? std::nullopt : std::optional<__uxstrW>(u"Enter 0 to 50."))) {
      // v holds a number here, because ShowProblem was given no problem exactly when parsing
      // succeeded. On bad input EditLook keeps the last accepted value.
      Dialog(this)->EditLook().lineSpace = *v;
      Dialog(this)->LookEdited();
    }
  });
}

void TConfigViewItemFrame::Load() {
  m_globalView = Profile().ReadInt(kCommon, u"GlobalView", 0);
  m_lineSpace = Profile().ReadInt(kCommon, u"LineSpace", 2);
  // Any value other than 0 counts as 1, so Save compares like with like.
  m_tabPosition = Profile().ReadInt(kCommon, u"TabPosition", 1) ? 1 : 0;
  // The stored bit hides the numbers while the box shows them, hence the negation.
  cbLineNumber->setChecked(!(m_globalView & TSquViewFrame::kHideLineNumbers));
  edLineSpace->setText(QString::number(m_lineSpace));
  // The combo box runs opposite to the stored value: "Upper" is index 0 and stored as 1, "Lower"
  // is index 1 and stored as 0.
  cbTabPosition->setCurrentIndex(m_tabPosition ? 0 : 1);
}

bool TConfigViewItemFrame::Validate() {
  const auto v = ParseBoundedInt(FromQ(edLineSpace->text()), 0, kMaxLineSpace);
  // Repeats the check made while typing, because the user may press OK with a wrong value still in
  // the field.
  if (ShowProblem(lbLineSpaceError, v ? std::nullopt : std::optional<__uxstrW>(u"Enter 0 to 50."))) return true;
  edLineSpace->setFocus();
  return false;
}

void TConfigViewItemFrame::Save() {
  // GlobalView is a set of bits, of which only this one belongs to the page: a ticked box clears
  // it, an empty box sets it, and the others are kept as read.
  const int view = cbLineNumber->isChecked() ? (m_globalView & ~TSquViewFrame::kHideLineNumbers)
                                             : (m_globalView | TSquViewFrame::kHideLineNumbers);
  if (view != m_globalView) {
    Profile().WriteInt(kCommon, u"GlobalView", view);
    Dialog(this)->NoteChange(TSettingDialog::chGlobalView);
  }
  // Text that does not parse falls back to the value read, which then compares equal and writes
  // nothing.
  const int space = ParseBoundedInt(FromQ(edLineSpace->text()), 0, kMaxLineSpace).value_or(m_lineSpace);
  if (space != m_lineSpace) {
    Profile().WriteInt(kCommon, u"LineSpace", space);
    Dialog(this)->NoteChange(TSettingDialog::chLook);
  }
  // Undoes the swap made in Load: index 0 becomes 1 again, index 1 becomes 0.
  const int position = cbTabPosition->currentIndex() == 0 ? 1 : 0;
  if (position != m_tabPosition) {
    Profile().WriteInt(kCommon, u"TabPosition", position);
    Dialog(this)->NoteChange(TSettingDialog::chTabPosition);
  }
}

// ---- Font ----------------------------------------------------------------------

TConfigFontFrame::TConfigFontFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigFontFrame"));
  auto* grid = new QGridLayout(this);
  edFontName = NewEdit(this, "edFontName");
  lbFontName = DlgNamed(new QListWidget(this), "lbFontName");
  edFontSize = NewNumber(this, "edFontSize");
  lbFontError = NewErrorLabel(this, "lbFontError");
  edSample = DlgNamed(new TViewSample(this), "edSample");
  grid->addWidget(Buddy(this, tr("&Font Name"), edFontName), 0, 0);
  grid->addWidget(Buddy(this, tr("&Size"), edFontSize), 0, 1);
  grid->addWidget(edFontName, 1, 0);
  grid->addWidget(edFontSize, 1, 1, Qt::AlignTop);
  grid->addWidget(lbFontName, 2, 0);
  grid->addWidget(lbFontError, 3, 0, 1, 2);
  grid->addWidget(new QLabel(tr("Sample"), this), 4, 0);
  grid->addWidget(edSample, 5, 0, 1, 2);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(0, 1);
  tmSample.setObjectName(QStringLiteral("tmSample"));
  // Each change of the size restarts the 800 ms, so typing "12" quickly leads to one redraw and
  // not two.
  tmSample.setSingleShot(true);
  tmSample.setInterval(800);
  connect(&tmSample, &QTimer::timeout, this, [this] { UpdateSample(); });
  // A chosen font goes into the name field, whose textChanged then runs NameEdited. Equal text is
  // skipped, since there is nothing to pass on.
  connect(lbFontName, &QListWidget::currentTextChanged, this, [this](const QString& name) {
    if (name.isEmpty() || name == edFontName->text()) return;
    edFontName->setText(name);
  });
  connect(edFontName, &QLineEdit::textEdited, this, [this] {
    // Typing selects the matching font in the list. MatchFixedString ignores case, so "arial"
    // finds "Arial".
    const QList<QListWidgetItem*> found = lbFontName->findItems(edFontName->text(), Qt::MatchFixedString);
    if (!found.isEmpty()) {
      // Without the block, selecting the row would send the list's spelling back into the field
      // and overwrite what the user is typing.
      const QSignalBlocker block(lbFontName);
      lbFontName->setCurrentItem(found.first());
    }
  });
  connect(edFontName, &QLineEdit::textChanged, this, [this] { NameEdited(); });
  connect(edFontSize, &QLineEdit::textChanged, this, [this] { SizeEdited(); });
  // Reacts to look edits from other pages too, so a changed colour or line space reaches this
  // sample.
  connect(owner, &TSettingDialog::lookEdited, this, [this] { edSample->SetLook(Dialog(this)->EditLook()); });
}

void TConfigFontFrame::Load() {
  QStringList families = QFontDatabase::families();
  // Sorted without regard to case, so that families starting with a small letter do not end up
  // behind all the others.
  std::sort(families.begin(), families.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  families.removeDuplicates();
  lbFontName->addItems(families);
  const TViewLook& look = Dialog(this)->SavedLook();
  // Filling the field runs NameEdited like typing does, and so passes through EditLook; the
  // baseline for Save stays in SavedLook.
  edFontName->setText(ToQ(look.fontName));
  const QList<QListWidgetItem*> found = lbFontName->findItems(ToQ(look.fontName), Qt::MatchFixedString);
  if (!found.isEmpty()) lbFontName->setCurrentItem(found.first());
  // A size of 0 means that none is set and is shown as an empty field. The placeholder then shows
  // the size a delegate uses without any look.
  edFontSize->setText(look.fontSize > 0 ? QString::number(look.fontSize) : QString());
  edFontSize->setPlaceholderText(QString::number(TSquResultDelegate().Font().pointSize()));
  edSample->SetLook(Dialog(this)->EditLook());
}

namespace {

std::optional<__uxstrW> FontNameProblem(const QString& name) {
  // An empty name is accepted as no choice of font; otherwise the name must be among the installed
  // families, whatever its case.
  if (name.isEmpty() || QFontDatabase::families().contains(name, Qt::CaseInsensitive)) return std::nullopt;
  return __uxstrW(u"This font is not installed.");
}

std::optional<__uxstrW> FontSizeProblem(const QString& size) {
  // A blank field is accepted and becomes size 0 in SizeEdited, which Load in turn shows as a
  // blank field.
  if (size.trimmed().isEmpty() || ParseBoundedInt(FromQ(size), kMinFontSize, kMaxFontSize)) return std::nullopt;
  return __uxstrW(u"Enter a size from 1 to 200.");
}

}  // namespace

void TConfigFontFrame::NameEdited() {
  // A clicked font shows at once.
  if (!ShowProblem(lbFontError, FontNameProblem(edFontName->text()))) return;
  // Name and size share one error label. The accepted name has just cleared it, so a size that is
  // still wrong must be reported again.
  ShowProblem(lbFontError, FontSizeProblem(edFontSize->text()));
  Dialog(this)->EditLook().fontName = FromQ(edFontName->text());
  UpdateSample();
}

void TConfigFontFrame::SizeEdited() {
  if (!ShowProblem(lbFontError, FontSizeProblem(edFontSize->text()))) return;
  ShowProblem(lbFontError, FontNameProblem(edFontName->text()));
  // A wrong size has already returned above, so the 0 stands for a blank field only.
  Dialog(this)->EditLook().fontSize = ParseBoundedInt(FromQ(edFontSize->text()), kMinFontSize, kMaxFontSize).value_or(0);
  tmSample.start();  // drawn once typing rests
}

void TConfigFontFrame::UpdateSample() {
  // A redraw still pending from a size edit would now be a second one for the same look, so it is
  // cancelled.
  tmSample.stop();
  Dialog(this)->LookEdited();
}

bool TConfigFontFrame::Validate() {
  // The name comes first and a failure stops the test, so the size check cannot replace the name's
  // message in the shared label.
  if (ShowProblem(lbFontError, FontNameProblem(edFontName->text())) &&
      ShowProblem(lbFontError, FontSizeProblem(edFontSize->text())))
    return true;
  edFontName->setFocus();
  return false;
}

void TConfigFontFrame::Save() {
  // Compares the two looks and not the fields: EditLook holds accepted values only, so half-typed
  // text never gets into the profile.
  const TViewLook& before = Dialog(this)->SavedLook();
  const TViewLook& now = Dialog(this)->EditLook();
  bool changed = false;
  if (now.fontName != before.fontName) {
    Profile().WriteString(kCommon, u"FontName", now.fontName);
    changed = true;
  }
  // An emptied size field arrives here as 0 and is written as such.
  if (now.fontSize != before.fontSize) {
    Profile().WriteInt(kCommon, u"FontSize", now.fontSize);
    changed = true;
  }
  if (changed) Dialog(this)->NoteChange(TSettingDialog::chLook);
}

// ---- Color ---------------------------------------------------------------------

TConfigColorFrame::TConfigColorFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigColorFrame"));
  auto* grid = new QGridLayout(this);
  lbItems = DlgNamed(new QListWidget(this), "lbItems");
  // The row number is used as the index into the look's items and is cast to TViewColorItem, so
  // the order and number of these entries must match that enum.
  lbItems->addItems({tr("Normal Text"), tr("Matched Text"), tr("File Name Text"), tr("Shortcut Text")});
  btnCharacter = DlgNamed(new QPushButton(tr("&Character"), this), "btnCharacter");
  btnBackground = DlgNamed(new QPushButton(tr("Back&ground"), this), "btnBackground");
  edCharacter = NewEdit(this, "edCharacter");
  edBackground = NewEdit(this, "edBackground");
  for (QLineEdit* e : {edCharacter, edBackground}) {
    e->setPlaceholderText(tr("default"));
    e->setToolTip(tr("red,green,blue from 0 to 255; empty for the default"));
  }
  cbBold = NewCheck(this, tr("&Bold"), "cbBold");
  cbItalic = NewCheck(this, tr("&Italic"), "cbItalic");
  cbUnderline = NewCheck(this, tr("&Underline"), "cbUnderline");
  lbColorError = NewErrorLabel(this, "lbColorError");
  edSample = DlgNamed(new TViewSample(this), "edSample");
  grid->addWidget(Buddy(this, tr("&Items"), lbItems), 0, 0);
  grid->addWidget(lbItems, 1, 0, 6, 1);
  grid->addWidget(btnCharacter, 1, 1);
  grid->addWidget(edCharacter, 1, 2);
  grid->addWidget(btnBackground, 2, 1);
  grid->addWidget(edBackground, 2, 2);
  grid->addWidget(lbColorError, 3, 1, 1, 2);
  grid->addWidget(new QLabel(tr("Attributes"), this), 4, 1);
  auto* styles = new QHBoxLayout;
  styles->addWidget(cbBold);
  styles->addWidget(cbItalic);
  styles->addWidget(cbUnderline);
  grid->addLayout(styles, 5, 1, 1, 2);
  grid->addWidget(edSample, 7, 0, 1, 3);
  grid->setRowStretch(6, 1);
  connect(lbItems, &QListWidget::currentRowChanged, this, [this] { ItemChosen(); });
  connect(edCharacter, &QLineEdit::textChanged, this, [this] { ColorEdited(false); });
  connect(edBackground, &QLineEdit::textChanged, this, [this] { ColorEdited(true); });
  // clicked fires for the user's clicks but not for setChecked, so filling the boxes in ItemChosen
  // changes no style.
  for (QCheckBox* c : {cbBold, cbItalic, cbUnderline}) connect(c, &QCheckBox::clicked, this, [this] { StyleClicked(); });
  connect(btnCharacter, &QPushButton::clicked, this, [this] { PickColor(false); });
  connect(btnBackground, &QPushButton::clicked, this, [this] { PickColor(true); });
  connect(owner, &TSettingDialog::lookEdited, this, [this] { Refresh(); });
}

void TConfigColorFrame::Load() {
  // The list starts without a current row, so this sends currentRowChanged and ItemChosen fills
  // the fields for the first item.
  lbItems->setCurrentRow(0);
  Refresh();
}

// Paints each list entry in the colours and style it stands for, then hands the same look to the
// sample. It runs after every announced look edit, so it must not change the look itself.
void TConfigColorFrame::Refresh() {
  const TViewLook& look = Dialog(this)->EditLook();
  TSquResultDelegate d;
  d.SetLook(look, palette());
  for (int i = 0; i < vcItemCount; ++i) {
    QListWidgetItem* item = lbItems->item(i);
    item->setForeground(d.TextColor(static_cast<TViewColorItem>(i)));
    item->setBackground(d.BackgroundColor(static_cast<TViewColorItem>(i)));
    QFont f = lbItems->font();
    f.setBold(look.items[i].style & kStyleBold);
    f.setItalic(look.items[i].style & kStyleItalic);
    f.setUnderline(look.items[i].style & kStyleUnderline);
    item->setFont(f);
  }
  edSample->SetLook(look);
}

void TConfigColorFrame::ItemChosen() {
  const int row = lbItems->currentRow();
  if (row < 0 || row >= vcItemCount) return;
  const TViewItemLook& l = Dialog(this)->EditLook().items[row];
  // setText emits textChanged. Without the flag, ColorEdited would take the filling for an edit,
  // write back into the look and announce a change.
  m_filling = true;
  // An unset colour shows as an empty field, whose placeholder reads "default".
  edCharacter->setText(l.text ? ToQ(FormatRgb(*l.text)) : QString());
  edBackground->setText(l.background ? ToQ(FormatRgb(*l.background)) : QString());
  cbBold->setChecked(l.style & kStyleBold);
  cbItalic->setChecked(l.style & kStyleItalic);
  cbUnderline->setChecked(l.style & kStyleUnderline);
  m_filling = false;
  // The fields now hold the values of the look, so a message about the previous item's text no
  // longer applies. That rejected text is dropped, since it was never copied into the look.
  ShowProblem(lbColorError, std::nullopt);
}

namespace {

// Blank text is no problem: it stands for the default colour.
std::optional<__uxstrW> ColorProblem(const QString& text) {
  if (text.trimmed().isEmpty() || ParseRgb(FromQ(text))) return std::nullopt;
  return __uxstrW(u"Enter red,green,blue, each from 0 to 255.");
}

}  // namespace

void TConfigColorFrame::ColorEdited(bool background) {
  if (m_filling) return;
  const int row = lbItems->currentRow();
  if (row < 0 || row >= vcItemCount) return;
  QLineEdit* e = background ? edBackground : edCharacter;
  if (!ShowProblem(lbColorError, ColorProblem(e->text()))) return;  // the old colour stays
  // Both colour fields share one label; the accepted field has just cleared it, so a problem in
  // the other one is shown again.
  ShowProblem(lbColorError, ColorProblem((background ? edCharacter : edBackground)->text()));
  TViewItemLook& l = Dialog(this)->EditLook().items[row];
  // Blank text becomes an empty optional, which Save later turns into a removed key.
  const std::optional<TRgb> c = e->text().trimmed().isEmpty() ? std::nullopt : ParseRgb(FromQ(e->text()));
  (background ? l.background : l.text) = c;
  Dialog(this)->LookEdited();
}

void TConfigColorFrame::StyleClicked() {
  if (m_filling) return;
  const int row = lbItems->currentRow();
  if (row < 0 || row >= vcItemCount) return;
  // The whole style value is built anew from the three boxes: bold and underline ticked give
  // kStyleBold | kStyleUnderline, and no earlier bit survives.
  Dialog(this)->EditLook().items[row].style = (cbBold->isChecked() ? kStyleBold : 0) |
                                              (cbItalic->isChecked() ? kStyleItalic : 0) |
                                              (cbUnderline->isChecked() ? kStyleUnderline : 0);
  Dialog(this)->LookEdited();
}

void TConfigColorFrame::PickColor(bool background) {
  const int row = lbItems->currentRow();
  if (row < 0 || row >= vcItemCount) return;
  TSquResultDelegate d;
  d.SetLook(Dialog(this)->EditLook(), palette());
  // The dialog opens with the colour the delegate would draw, which also works for an item without
  // a colour of its own.
  const QColor start = background ? d.BackgroundColor(static_cast<TViewColorItem>(row))
                                  : d.TextColor(static_cast<TViewColorItem>(row));
  const QColor c = QColorDialog::getColor(start, this);
  // A cancelled dialog gives an invalid colour. A chosen one is put into the field as text, such
  // as "255,128,0", so that ColorEdited remains the way colours enter the look.
  if (!c.isValid()) return;
  (background ? edBackground : edCharacter)->setText(QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue()));
}

bool TConfigColorFrame::Validate() {
  // Stops at the first wrong field, so the other check cannot clear its message from the shared
  // label. The fields of the selected item are enough, as the other items hold accepted values.
  for (QLineEdit* e : {edCharacter, edBackground})
    if (!ShowProblem(lbColorError, ColorProblem(e->text()))) {
      e->setFocus();
      return false;
    }
  return true;
}

void TConfigColorFrame::Save() {
  const TViewLook& before = Dialog(this)->SavedLook();
  const TViewLook& now = Dialog(this)->EditLook();
  bool changed = false;
  for (int i = 0; i < vcItemCount; ++i) {
    const TViewItemLook& b = before.items[i];
    const TViewItemLook& n = now.items[i];
    // An emptied colour goes back to the default: its key is removed.
    auto color = [&](const std::optional<TRgb>& was, const std::optional<TRgb>& is, int index) {
      // Two unset colours compare equal, so an item left at its default touches no key.
      if (was == is) return;
      changed = true;
      if (is) {
        Profile().WriteString(kCommon, Key("Color", index), FormatRgb(*is));
      } else if (TRegKey* key = Profile().Section(kCommon)) {
        // Without the section there is no stored key to remove, so a null answer needs no further
        // work.
        key->DeleteValue(Key("Color", index).c_str());
      }
    };
    // Each item takes two colour numbers, text first: item 1 uses Color2 and Color3. Styles are
    // numbered by item, so its style is Style1. Changing this scheme would make existing settings
    // load into the wrong places.
    color(b.text, n.text, i * 2);
    color(b.background, n.background, i * 2 + 1);
    if (b.style != n.style) {
      Profile().WriteInt(kCommon, Key("Style", i), n.style);
      changed = true;
    }
  }
  if (changed) Dialog(this)->NoteChange(TSettingDialog::chLook);
}

// ---- Search --------------------------------------------------------------------

TConfigSearchFrame::TConfigSearchFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigSearchFrame"));
  auto* grid = new QGridLayout(this);
  cbAutoNumThreads = NewCheck(this, tr("&Optimized Threading"), "cbAutoNumThreads");
  lbAutoThreads = DlgNamed(new QLabel(this), "lbAutoThreads");
  edNumThreads = NewNumber(this, "edNumThreads");
  lbThreadsError = NewErrorLabel(this, "lbThreadsError");
  cbUseMMF = NewCheck(this, tr("Use &Memory Mapped File"), "cbUseMMF");
  cbUseCompl = NewCheck(this, tr("Use &Complement in Search box"), "cbUseCompl");
  cbSmartCase = NewCheck(this, tr("Use &Smart Case"), "cbSmartCase");
  edCacheFolder = NewEdit(this, "edCacheFolder");
  grid->addWidget(cbAutoNumThreads, 0, 0, 1, 2);
  grid->addWidget(lbAutoThreads, 0, 2);
  grid->addWidget(Buddy(this, tr("&Number of Threads:"), edNumThreads), 1, 0);
  grid->addWidget(edNumThreads, 1, 1);
  grid->addWidget(lbThreadsError, 2, 1, 1, 2);
  grid->addWidget(cbUseMMF, 3, 0, 1, 3);
  grid->addWidget(cbUseCompl, 4, 0, 1, 3);
  grid->addWidget(cbSmartCase, 5, 0, 1, 3);
  grid->addWidget(Buddy(this, tr("Cache &Folder:"), edCacheFolder), 6, 0);
  grid->addWidget(edCacheFolder, 6, 1, 1, 2);
  auto* note = new QLabel(
      tr("To use the cache you must check the \"Use Cache\" checkbox in the main window."), this);
  note->setWordWrap(true);
  grid->addWidget(note, 7, 0, 1, 3);
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(2, 1);
  m_folderPopup = new TDirSelectDialog(edCacheFolder, edCacheFolder);
  // clicked does not fire for setChecked, which is why Load calls AutoClicked itself.
  connect(cbAutoNumThreads, &QCheckBox::clicked, this, [this] { AutoClicked(); });
}

// With automatic threading the number field is disabled and the label shows the count that would
// be used on this machine; otherwise the label is empty.
void TConfigSearchFrame::AutoClicked() {
  const bool on = cbAutoNumThreads->isChecked();
  edNumThreads->setEnabled(!on);
  lbAutoThreads->setText(on ? tr("(%1 threads)").arg(AutoThreadCount(UsableProcessors())) : QString());
}

void TConfigSearchFrame::Load() {
  TRegProfile& p = Profile();
  m_auto = p.ReadInt(kCommon, u"AutoNumThreads", 1) != 0;
  // The value is kept as read, and only the field below shows it clamped. A stored 0 is shown as
  // 1, and since 0 and 1 differ, Save then writes the 1.
  m_threads = p.ReadInt(kCommon, u"NumThreads", 32);
  m_mmf = p.ReadInt(kCommon, u"UseMMF", 1) != 0;
  m_compl = p.ReadInt(kCommon, u"UseCompl", 1) != 0;
  m_smartCase = p.ReadInt(kCommon, u"SmartCase", 0) != 0;
  m_cacheDir = ToQ(p.ReadString(kCommon, u"CCacheDir", u""));
  cbAutoNumThreads->setChecked(m_auto);
  edNumThreads->setText(QString::number(std::clamp(m_threads, 1, TPrgProfile::kMaxThreads)));
  cbUseMMF->setChecked(m_mmf);
  cbUseCompl->setChecked(m_compl);
  cbSmartCase->setChecked(m_smartCase);
  edCacheFolder->setText(m_cacheDir);
  edCacheFolder->setPlaceholderText(QString::fromStdString(CacheFolderPath() + "/ccache"));
  AutoClicked();
}

bool TConfigSearchFrame::Validate() {
  // OK first closes an open folder list.
  if (m_folderPopup->isVisible()) {
    // The first OK merely closes the folder list and keeps the dialog open; the next one goes on
    // with the checks.
    m_folderPopup->Close();
    return false;
  }
  // The number counts only while automatic threading is off. "1 to 32" is written out by hand and
  // has to follow kMaxThreads.
  if (!cbAutoNumThreads->isChecked() &&
      !ShowProblem(lbThreadsError, ParseBoundedInt(FromQ(edNumThreads->text()), 1, TPrgProfile::kMaxThreads)
                                       ? std::nullopt
                                       : std::optional<__uxstrW>(u"Enter 1 to 32."))) {
    edNumThreads->setFocus();
    return false;
  }
  // Also clears a message left from before automatic threading was ticked.
  ShowProblem(lbThreadsError, std::nullopt);
  if (edCacheFolder->text() == m_cacheDir) return true;
  // A changed folder: searches that read the old cache stop first.
  if (TSquFrame* tabs = Dialog(this)->Tabs()) {
    // The tabs are collected first, so that one question covers all of them and nothing stops
    // before the user agrees. The flag test leaves out searches that do not use the cache.
    std::vector<TSquIF*> readers;
    for (int i = 0; i < tabs->Count(); ++i) {
      TSquIF* t = tabs->Tab(i);
      if (t->IsSearching() && t->View() && (t->View()->Process()->Flags() & sfUseCache)) readers.push_back(t);
    }
    if (!readers.empty()) {
      if (QMessageBox::question(this, QStringLiteral("Sifter"), Msg(0x10000039), QMessageBox::Yes | QMessageBox::No) !=
          QMessageBox::Yes)
        return false;
      // The searches are stopped and waited for here, because Save comes after Validate and may
      // clear the cache they read. Answering No keeps the dialog open and the searches running.
      for (TSquIF* t : readers) t->StopAndWait();
    }
  }
  return true;
}

bool TConfigSearchFrame::CloseQuery(bool confirmed) {
  // On Cancel no Validate closes an open folder list, so it is done here.
  if (!confirmed) m_folderPopup->Close();
  return TConfigDummyFrame::CloseQuery(confirmed);
}

void TConfigSearchFrame::Save() {
  TRegProfile& p = Profile();
  WriteIntIfChanged(p, kCommon, u"AutoNumThreads", m_auto, cbAutoNumThreads->isChecked());
  // A number that does not parse can get this far while automatic threading is ticked; the stored
  // one is then left alone.
  if (const auto n = ParseBoundedInt(FromQ(edNumThreads->text()), 1, TPrgProfile::kMaxThreads))
    WriteIntIfChanged(p, kCommon, u"NumThreads", m_threads, *n);
  WriteIntIfChanged(p, kCommon, u"UseMMF", m_mmf, cbUseMMF->isChecked());
  WriteIntIfChanged(p, kCommon, u"UseCompl", m_compl, cbUseCompl->isChecked());
  WriteIntIfChanged(p, kCommon, u"SmartCase", m_smartCase, cbSmartCase->isChecked());
  const QString folder = edCacheFolder->text();
  if (folder != m_cacheDir) {
    // Runs while the old folder is still the setting. The user is asked only if there are entries.
    // No keeps the files and a failed clearing gives a warning, but the folder changes in either
    // case.
    if (CacheHasEntries() &&
        QMessageBox::question(this, QStringLiteral("Sifter"), Msg(0x10000038), QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes &&
        !ClearCache())
      QMessageBox::warning(this, QStringLiteral("Sifter"), Msg(0x1000003A));
    p.WriteString(kCommon, u"CCacheDir", FromQ(folder));
    Dialog(this)->NoteChange(TSettingDialog::chCacheFolder);
  }
}

// ---- Advanced ------------------------------------------------------------------

TConfigAdvancedFrame::TConfigAdvancedFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigAdvancedFrame"));
  auto* grid = new QGridLayout(this);
  edNumCharsDetection = NewNumber(this, "edNumCharsDetection");
  lbDetectionError = NewErrorLabel(this, "lbDetectionError");
  grid->addWidget(Buddy(this, tr("&Number of characters for code detection"), edNumCharsDetection), 0, 0, 1, 2);
  grid->addWidget(edNumCharsDetection, 1, 0);
  grid->addWidget(new QLabel(tr("x 100 characters"), this), 1, 1);
  grid->addWidget(lbDetectionError, 2, 0, 1, 2);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);
}

void TConfigAdvancedFrame::Load() {
  m_stored = Profile().ReadInt(kCommon, u"NumCharsDetection", 1000000);
  // Stored in characters but shown in hundreds: the default 1000000 appears as 10000.
  edNumCharsDetection->setText(QString::number(ToShownUnits(m_stored, 100)));
}

// The upper bound in the message is written out by hand and has to follow kMaxDetectionUnits.
bool TConfigAdvancedFrame::Validate() {
  if (ShowProblem(lbDetectionError, ParseBoundedInt(FromQ(edNumCharsDetection->text()), 1, kMaxDetectionUnits)
                                        ? std::nullopt
                                        : std::optional<__uxstrW>(u"Enter 1 to 32767.")))
    return true;
  edNumCharsDetection->setFocus();
  return false;
}

void TConfigAdvancedFrame::Save() {
  const auto units = ParseBoundedInt(FromQ(edNumCharsDetection->text()), 1, kMaxDetectionUnits);
  // Compared in shown units, so a stored value that is no multiple of 100 is not rounded just
  // because the page was opened and confirmed.
  if (!units || *units == ToShownUnits(m_stored, 100)) return;
  // The program's own profile has a setter for this value and gets the change through it; another
  // kind of profile is written directly. Both receive characters, so 50 in the field becomes 5000.
  if (auto* prg = dynamic_cast<TPrgProfile*>(&Profile())) (void)prg->SetNumCharsDetection(*units * 100);
  else Profile().WriteInt(kCommon, u"NumCharsDetection", *units * 100);
}

// ---- Shortcut ------------------------------------------------------------------

TConfigShortcutFrame::TConfigShortcutFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigShortcutFrame"));
  auto* grid = new QGridLayout(this);
  edShortcutCharacters = NewEdit(this, "edShortcutCharacters");
  edShortcutPrefix = NewEdit(this, "edShortcutPrefix");
  edShortcutPrefix->setMaxLength(kMaxShortcutPrefix);
  cbAutoShortcut = NewCheck(this, tr("Enable &Automatic shortcut after specific time"), "cbAutoShortcut");
  edAutoShortcutTime = NewNumber(this, "edAutoShortcutTime");
  edShortcutDelayTime = NewNumber(this, "edShortcutDelayTime");
  lbCharactersError = NewErrorLabel(this, "lbCharactersError");
  lbPrefixError = NewErrorLabel(this, "lbPrefixError");
  lbTimeError = NewErrorLabel(this, "lbTimeError");
  lbDelayError = NewErrorLabel(this, "lbDelayError");
  grid->addWidget(Buddy(this, tr("&Characters for shortcut"), edShortcutCharacters), 0, 0);
  grid->addWidget(edShortcutCharacters, 0, 1, 1, 2);
  grid->addWidget(lbCharactersError, 1, 1, 1, 2);
  grid->addWidget(Buddy(this, tr("&Prefix keys for two stroke shortcut"), edShortcutPrefix), 2, 0);
  grid->addWidget(edShortcutPrefix, 2, 1);
  grid->addWidget(lbPrefixError, 3, 1, 1, 2);
  grid->addWidget(cbAutoShortcut, 4, 0, 1, 3);
  grid->addWidget(edAutoShortcutTime, 5, 1);
  grid->addWidget(new QLabel(tr("x 100 ms"), this), 5, 2);
  grid->addWidget(lbTimeError, 6, 1, 1, 2);
  grid->addWidget(Buddy(this, tr("Delay time to work shortcut after display"), edShortcutDelayTime), 7, 0);
  grid->addWidget(edShortcutDelayTime, 7, 1);
  grid->addWidget(new QLabel(tr("x 10 ms"), this), 7, 2);
  grid->addWidget(lbDelayError, 8, 1, 1, 2);
  grid->setRowStretch(9, 1);
  grid->setColumnStretch(2, 1);
  // toggled also fires for setChecked, but only when the state changes. The box starts unchecked,
  // so Load still calls AutoClicked for the case where it stays that way.
  connect(cbAutoShortcut, &QCheckBox::toggled, this, [this] { AutoClicked(); });
}

// Both times matter only for the automatic shortcut, so their fields follow the box.
void TConfigShortcutFrame::AutoClicked() {
  const bool on = cbAutoShortcut->isChecked();
  edAutoShortcutTime->setEnabled(on);
  edShortcutDelayTime->setEnabled(on);
}

void TConfigShortcutFrame::Load() {
  TRegProfile& p = Profile();
  m_storedCharacters = ToQ(p.ReadString(kConfig, u"ShortcutCharacters", u""));
  m_storedPrefix = ToQ(p.ReadString(kConfig, u"ShortcutPrefix", u""));
  // An empty setting shows the default from the message texts. Save compares with this shown text,
  // so an untouched default is not stored and the setting stays empty.
  m_characters = m_storedCharacters.isEmpty() ? Msg(kMsgShortcutCharacters) : m_storedCharacters;
  m_prefix = m_storedPrefix.isEmpty() ? Msg(kMsgShortcutPrefix) : m_storedPrefix;
  m_auto = p.ReadInt(kConfig, u"AutoShortcut", 0);
  m_time = p.ReadInt(kConfig, u"AutoShortcutTime", 1000);
  m_delay = p.ReadInt(kConfig, u"ShortcutDelayTime", 400);
  edShortcutCharacters->setText(m_characters);
  edShortcutPrefix->setText(m_prefix);
  cbAutoShortcut->setChecked(m_auto != 0);
  // Shown in the units beside the fields: 1000 ms appears as 10 (x 100 ms), and 400 ms as 40 (x 10
  // ms).
  edAutoShortcutTime->setText(QString::number(ToShownUnits(m_time, 100)));
  edShortcutDelayTime->setText(QString::number(ToShownUnits(m_delay, 10)));
  AutoClicked();
}

bool TConfigShortcutFrame::Validate() {
  bool ok = ShowProblem(lbCharactersError, ShortcutKeysProblem(FromQ(edShortcutCharacters->text()), 64));
  // ShowProblem stands before "&& ok" here and below, so it runs even after an earlier failure and
  // every wrong field gets its message at once.
  ok = ShowProblem(lbPrefixError, ShortcutKeysProblem(FromQ(edShortcutPrefix->text()), kMaxShortcutPrefix)) && ok;
  if (cbAutoShortcut->isChecked()) {
    ok = ShowProblem(lbTimeError, ParseBoundedInt(FromQ(edAutoShortcutTime->text()), 1, kMaxAutoShortcutUnits)
                                      ? std::nullopt
                                      : std::optional<__uxstrW>(u"Enter 1 to 600 (x 100 ms).")) &&
         ok;
    ok = ShowProblem(lbDelayError, ParseBoundedInt(FromQ(edShortcutDelayTime->text()), 0, kMaxShortcutDelayUnits)
                                       ? std::nullopt
                                       : std::optional<__uxstrW>(u"Enter 0 to 1000 (x 10 ms).")) &&
         ok;
  } else {
    // Disabled fields are not checked, so messages they still carry must go, or the user would see
    // an error that blocks nothing.
    ShowProblem(lbTimeError, std::nullopt);
    ShowProblem(lbDelayError, std::nullopt);
  }
  return ok;
}

void TConfigShortcutFrame::Save() {
  TRegProfile& p = Profile();
  WriteStringIfChanged(p, kConfig, u"ShortcutCharacters", m_characters, edShortcutCharacters->text());
  WriteStringIfChanged(p, kConfig, u"ShortcutPrefix", m_prefix, edShortcutPrefix->text());
  const int on = cbAutoShortcut->isChecked() ? 1 : 0;
  // While the box is unchecked the two times keep their stored values.
  int time = m_time, delay = m_delay;
  if (on) {
    const auto t = ParseBoundedInt(FromQ(edAutoShortcutTime->text()), 1, kMaxAutoShortcutUnits);
    const auto d = ParseBoundedInt(FromQ(edShortcutDelayTime->text()), 0, kMaxShortcutDelayUnits);
    // The stored value is replaced only if the shown number changed: 1050 stays 1050 when left
    // alone, while typing 15 gives 1500.
    if (t && *t != ToShownUnits(m_time, 100)) time = *t * 100;
    if (d && *d != ToShownUnits(m_delay, 10)) delay = *d * 10;
  }
  // The stored switch is reduced to 0 or 1 first, so another nonzero value does not count as a
  // change.
  if (on == (m_auto != 0 ? 1 : 0) && time == m_time && delay == m_delay) return;
  // The three are written together.
  p.WriteInt(kConfig, u"AutoShortcut", on);
  p.WriteInt(kConfig, u"AutoShortcutTime", time);
  p.WriteInt(kConfig, u"ShortcutDelayTime", delay);
}

// ---- Save ----------------------------------------------------------------------

TConfigIniFileFrame::TConfigIniFileFrame(TSettingDialog* owner, TRegProfile& profile, QWidget* parent)
    : TConfigDummyFrame(owner, profile, parent) {
  setObjectName(QStringLiteral("TConfigIniFileFrame"));
  auto* v = new QVBoxLayout(this);
  btnSendLog = DlgNamed(new QPushButton(tr("Send log &to server..."), this), "btnSendLog");
  auto* row = new QHBoxLayout;
  row->addWidget(btnSendLog);
  row->addStretch(1);
  v->addLayout(row);
  v->addStretch(1);
  connect(btnSendLog, &QPushButton::clicked, this, [this] {
    // The handler is optional, so it is tested before the call; it receives the dialog.
    if (Dialog(this)->onSendLog) Dialog(this)->onSendLog(Dialog(this));
  });
}

// Runs when the page is first shown and not in the constructor, so a handler set after the dialog
// was built still enables the button.
void TConfigIniFileFrame::Init() { btnSendLog->setEnabled(static_cast<bool>(Dialog(this)->onSendLog)); }
