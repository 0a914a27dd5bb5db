// File and directory masks of a search: ";"-separated wildcards, "^" marks an
// exclusion.
#pragma once

#include <string_view>

#include "commonLib/flexarray.h"

// Splits masks at ";" into list: exclusions first, then inclusions, each in
// written order; empty parts dropped.
void BuildMaskList(TStringList& list, std::u16string_view masks);

// The first mask that matches decides; with none matching, a list of only
// exclusions passes the name. An empty list passes everything.
bool MatchMaskList(std::u16string_view name, const TStringList& list);

// "*" any run, "?" one character, "." also matches the end of the name,
// letters compared case-insensitively.
bool MatchWildcard(std::u16string_view name, std::u16string_view mask);
