// Opening a hit in the editor or the tool: the command template of the
// settings is expanded for the hit as a command line ($f, $p and $w each
// stay one argument) and the program is started directly, never through a
// shell. Editor presets fill the template for editors found on PATH.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "commonLib/uxstr.h"

class TJumpHistory;
class TRegProfile;

// The hit to open: file path, 0-based line and column.
struct THitRef {
  __uxstrW path;
  int line = 0;
  int column = 0;
};

enum class TOpenTarget { Editor, Tool };

enum class TOpenResult {
  Started,
  NoTemplate,   // the setting is empty: message 0x10000029 / 0x1000002A, then the settings
  BadTemplate,  // the template could not be expanded
  NotStarted,   // no process was created
};

// "Config", "Editor" or "Tool".
__uxstrW ReadOpenTemplate(TRegProfile& profile, TOpenTarget target);

// The command line for the hit: line and column as $l and $c, the file as
// $f and the pattern as $p, each of them one argument.
std::optional<__uxstrW> ExpandHitCommand(std::u16string_view templ, const THitRef& hit, std::u16string_view pattern);

// Opens the hit with the template. For the editor the jump is recorded
// first (jumps may be null), also when the template turns out empty.
// pid receives the started process id.
TOpenResult OpenHit(TOpenTarget target, std::u16string_view templ, const THitRef& hit, std::u16string_view pattern,
                    TJumpHistory* jumps, pid_t* pid = nullptr);

// An editor preset: the menu text, the programs to look for on PATH (first
// found wins) and the arguments that follow the program.
struct TEditorPreset {
  const char16_t* name;
  std::vector<const char*> programs;
  const char16_t* arguments;
};

const std::vector<TEditorPreset>& EditorPresets();

// The editor template a preset gives: the program found on PATH (quoted), a
// space and the arguments; when none is found the arguments are appended,
// after a space, to what the field holds.
__uxstrW ApplyEditorPreset(const TEditorPreset& preset, std::u16string_view current);
// Whether one of the preset's programs is on PATH.
bool EditorPresetAvailable(const TEditorPreset& preset);
