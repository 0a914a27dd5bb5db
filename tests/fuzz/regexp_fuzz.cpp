// The regular-expression path: any pattern either compiles or is refused
// cleanly; a compiled one matches lines and buffers within its limits, and
// the reduction to a plain string never misbehaves.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "engine/Bregonigctrl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool fold = data[0] & 1;
  const std::u16string pattern = FuzzText(data + 1, size - 1);
  (void)ReduceRegExp(pattern, sfRegExp | (fold ? sfIgnoreCase : 0));
  auto rx = CreateRegExp(pattern, fold);
  if (!rx || !rx->IsCompiled()) return 0;
  const std::u16string line = u"abc ABC 123 検索 けんさく \xD800 aaaaaaaaaaaaaaaaaaaaaaaaaaaa!";
  FlexArray<TRexpMatchInfo> list;
  rx->MatchAll(line, &list);
  for (const auto& m : list)
    if (m.start < 0 || m.length < 0 || static_cast<std::size_t>(m.start + m.length) > line.size()) __builtin_trap();
  rx->MatchAll(pattern, nullptr);
  const std::u16string buffer = line + u"\r\n" + pattern + u"\n" + line;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t from = 0;
  for (int i = 0; i < 8 && from <= buffer.size(); ++i) {
    if (rx->Search(buffer.data(), buffer.size(), from, start, end) != TRexpResult::Match) break;
    if (start > end || end > buffer.size()) __builtin_trap();
    from = end > from ? end : from + 1;
  }
  TStringList groups;
  rx->MatchGroups(nullptr, line, groups);
  auto copy = rx->Clone();
  copy->Match(line);
  return 0;
}
