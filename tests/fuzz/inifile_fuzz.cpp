// Fuzz target of the ini reader: any bytes parse, a rewrite keeps every line
// (parsing the written file gives the same file), and edits keep it so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commonLib/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TIniDocument doc = TIniDocument::Parse(bytes);
  const std::string once = doc.Serialize();
  if (TIniDocument::Parse(once).Serialize() != once) std::abort();

  // Edit through names the file itself holds, plus values cut from the input.
  const std::u16string value(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, 40)));
  for (const auto& section : doc.SectionNames()) {
    for (const auto& key : doc.KeyNames(section)) {
      (void)doc.Get(section, key);
      if (IsValidIniKey(key) && IsValidIniSection(section)) {
        doc.SetRaw(section, key, EncodeIniValue(value));
        auto back = TIniDocument::Parse(doc.Serialize()).Get(section, key);
        if (!back) std::abort();
      }
    }
    doc.SetRaw(section, u"fuzz", EncodeIniValue(value));
  }
  if (!doc.SectionNames().empty()) doc.DeleteSection(doc.SectionNames().front());
  const std::string edited = doc.Serialize();
  if (TIniDocument::Parse(edited).Serialize() != edited) std::abort();
  return 0;
}
