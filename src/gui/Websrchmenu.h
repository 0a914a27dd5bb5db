// The "Search on &Web" submenu: one item per site of [WebSearch], and the
// handler that opens a site's address for the pattern.
#pragma once

#include <QString>
#include <functional>

class QMenu;
class TRegProfile;

// Rebuilds the submenu from the settings: items in site order, tagged with
// their index (the action's data), the first with F8 and the second with
// Ctrl+F8. Choosing an item calls handler with its index.
void BuildWebSearchMenu(QMenu* submenu, TRegProfile& profile, const std::function<void(int)>& handler);

// Opens site index's address for pattern: through [WebSearch] "WebCmd" when
// it is set, else with the system's handler. False when nothing was opened
// (an empty pattern or template, or an empty expansion).
bool RunWebSearch(TRegProfile& profile, int index, const QString& pattern);
