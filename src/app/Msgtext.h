// User-visible message texts, looked up by number.
#pragma once

#include <cstdint>

#include "commonLib/uxstr.h"

__uxstrW MessageText(std::int32_t id);
