// A regular-expression object, independent of the engine behind it. The
// search uses the PCRE2 implementation TBregonig (engine/Bregonigctrl.h);
// other parts of the program may add engines of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"

// Option bits.
inline constexpr std::uint32_t rxoIgnoreCase = 0x1;

// One match: UTF-16 units from the start of the text given.
struct TRexpMatchInfo {
  std::int32_t start = 0;
  std::int32_t length = 0;
};

class GenericRexp {
 public:
  GenericRexp() = default;
  GenericRexp(const GenericRexp&) = delete;
  GenericRexp& operator=(const GenericRexp&) = delete;
  // An engine closes itself in its own destructor.
  virtual ~GenericRexp();

  // Makes the engine usable by this object; true when it is.
  virtual bool Open() = 0;
  // Frees the compiled expression and releases the engine.
  virtual void Close() = 0;
  virtual bool IsLoaded() const = 0;
  // Compile (the stored pattern).
  virtual bool CompileAll();
  // Stores text as the pattern, then CompileAll.
  virtual bool SetPattern(std::u16string_view text);
  // Match; with a list, also collects every further match (each searched from
  // just after the previous one). Sets the matched flag.
  virtual bool MatchAll(std::u16string_view text, FlexArray<TRexpMatchInfo>* list);
  // The last match found, when the last MatchAll matched (with a list, the
  // last one of the list).
  virtual bool GetMatch(std::int32_t& length, std::int32_t& start) const;
  // Matches text with compiled (null: this object) and gives the captured
  // groups 1..n as strings in out, which is emptied first (an unset group
  // gives an empty string).
  virtual bool MatchGroups(GenericRexp* compiled, std::u16string_view text, TStringList& out) = 0;
  virtual bool Compile(std::u16string_view text) = 0;
  // Searches text from its start.
  virtual bool Match(std::u16string_view text) { return MatchFrom(text, 0); }
  // Searches text from offset from; what lies before it is still seen by
  // look-behind and word boundaries.
  virtual bool MatchFrom(std::u16string_view text, std::size_t from) = 0;
  // length = end - start of the last match.
  virtual bool GetLastMatch(std::int32_t& length, std::int32_t& start) const = 0;
  virtual std::unique_ptr<GenericRexp> NewInstance() const = 0;
  virtual GenericRexp* Next() { return nullptr; }
  virtual std::int32_t EngineKind() const = 0;
  // A new object, opened, with the same options and pattern, compiled.
  virtual std::unique_ptr<GenericRexp> Clone() const = 0;

  const __uxstrW& Pattern() const noexcept { return m_pattern; }
  std::uint32_t Options() const noexcept { return m_options; }
  void SetOptions(std::uint32_t options) noexcept { m_options = options; }
  bool Matched() const noexcept { return m_matched; }

 protected:
  __uxstrW m_pattern;
  bool m_matched = false;
  std::uint32_t m_options = 0;
};

// An intermediate level for engines; no fields of its own.
class GenericRexpEx : public GenericRexp {};
