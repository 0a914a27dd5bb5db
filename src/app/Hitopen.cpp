/*
 * Turns a hit and a command template into a started program, and fills that template from editor
 * presets. OpenHit records the jump for the editor, rejects a blank template, has ExpandHitCommand
 * insert the hit's values and passes the result to RunProgram. Apart from that path,
 * ApplyEditorPreset builds a template from the first preset program found on PATH.
 */
#include "app/Hitopen.h"

#include "app/Cmdlineparser.h"
#include "app/Exptemp.h"
#include "app/Runprogram.h"
#include "commonLib/prgcommon.h"
#include "commonLib/regprofile.h"
#include "history/Jumphist.h"

__uxstrW ReadOpenTemplate(TRegProfile& profile, TOpenTarget target) {
  return profile.ReadString(u"Config", target == TOpenTarget::Editor ? u"Editor" : u"Tool", u"");
}

std::optional<__uxstrW> ExpandHitCommand(std::u16string_view templ, const THitRef& hit, std::u16string_view pattern) {
  ExpTempParam p;
  p.templ = __uxstrW(templ);
  p.line = hit.line;
  p.column = hit.column;
  p.file = hit.path;
  p.pattern = __uxstrW(pattern);
  p.commandLine = true;
  return ExpandTemplate(p);
}

TOpenResult OpenHit(TOpenTarget target, std::u16string_view templ, const THitRef& hit, std::u16string_view pattern,
                    TJumpHistory* jumps, pid_t* pid) {
  if (target == TOpenTarget::Editor && jumps) jumps->RecordJump(hit.path, hit.line, hit.column, pattern);
  // The trimmed view serves just the blank test; the template is expanded with its leading blanks
  // still in place.
  std::u16string_view t = templ;
  while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.remove_prefix(1);
  if (t.empty()) return TOpenResult::NoTemplate;
  const auto line = ExpandHitCommand(templ, hit, pattern);
  if (!line) return TOpenResult::BadTemplate;
  const pid_t started = RunProgram(*line);
  // Written before the result is judged, so after a failed start the caller receives RunProgram's
  // value, zero or negative.
  if (pid) *pid = started;
  return started > 0 ? TOpenResult::Started : TOpenResult::NotStarted;
}

const std::vector<TEditorPreset>& EditorPresets() {
  // Templates written for $f quoting itself: "$f:$l:$c" stays one argument.
  static const std::vector<TEditorPreset> presets = {
      {u"Sub&limeText", {"subl", "sublime_text"}, u"$f:$l:$c"},
      {u"&VS Code", {"code", "codium"}, u"-g $f:$l:$c"},
      {u"&Kate", {"kate"}, u"--line $l --column $c $f"},
      {u"&gedit", {"gedit"}, u"+$l:$c $f"},
      {u"GNOME &Text Editor", {"gnome-text-editor"}, u"+$l:$c $f"},
      {u"g&Vim", {"gvim"}, u"\"+call cursor($l,$c)\" $f"},
      {u"&Emacs", {"emacsclient"}, u"-n +$l:$c $f"},
      {u"&Mousepad", {"mousepad"}, u"$f"},
  };
  return presets;
}

namespace {

std::string FoundProgram(const TEditorPreset& preset) {
  // The list order is the preference: "subl" is taken before "sublime_text" when both are on PATH.
  for (const char* name : preset.programs) {
    std::string path = FindProgramOnPath(name);
    if (!path.empty()) return path;
  }
  return {};
}

}  // namespace

bool EditorPresetAvailable(const TEditorPreset& preset) { return !FoundProgram(preset).empty(); }

__uxstrW ApplyEditorPreset(const TEditorPreset& preset, std::u16string_view current) {
  const std::string program = FoundProgram(preset);
  __uxstrW out;
  if (!program.empty()) {
    out = QuoteCommandArgument(PathFromNative(program));
  } else {
    out.assign(current);
  }
  // With no program found and an empty field there is nothing to separate, so the template becomes
  // the bare arguments, such as "$f".
  if (!out.empty()) out += u' ';
  out += preset.arguments;
  return out;
}
