#include "app/Msgtext.h"

#include <cstdio>

#include "commonLib/prgcommon.h"

__uxstrW MessageText(std::int32_t id) {
  switch (id) {
    case 0x10000005: return U16("The folder or file to search does not exist.");
    case 0x10000008: return U16("The copy cache folder could not be found; the original file was searched.");
    case 0x10000009: return U16("The disk of the copy cache is full; the original file was searched.");
    case 0x1000000A: return U16("A file could not be copied into the copy cache; the original file was searched.");
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "Message %08X", static_cast<unsigned>(id));
      return U16(text);
    }
  }
}
