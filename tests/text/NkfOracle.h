// Runs Debian's nkf command as the reference for the converter tests.
#pragma once

#include <optional>
#include <string>

// True when an nkf command is on PATH.
bool HaveNkf();

// nkf <option> -w16L0 over input; nullopt when nkf cannot be run or fails.
std::optional<std::u16string> RunNkf(const char* option, const std::string& input);
