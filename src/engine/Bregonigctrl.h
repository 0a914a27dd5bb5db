// Regular expressions of the search, over PCRE2 in UTF-16 code units with
// JIT. Each worker compiles its own object (or a Clone, which shares the
// compiled code) and matches without locks and without allocating.
//
// Two ways to match: a line at a time (Match, MatchFrom: the line alone, as
// the search designs it), and a whole buffer from a start offset (Search),
// for a search that runs over file buffers and verifies candidate lines. The
// pattern is compiled so that "^" and "$" also match at CR, LF and CR LF
// inside a buffer, which changes nothing for a line that holds no line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commonLib/GenericRexp.h"
#include "engine/Srchdef.h"

enum class TRexpResult {
  Match,
  NoMatch,
  Limit,  // a match, depth or memory limit was hit: the line is given up, neither hit nor miss
  Error,  // not compiled, or another matching error
};

class TBregonig : public GenericRexpEx {
 public:
  // Bounds for a catastrophic pattern, at the engine's own defaults: one
  // call gives up after this many internal match steps (interpreter and
  // JIT) ...
  static constexpr std::uint32_t kMatchLimit = 10000000;
  // ... or this backtracking depth (interpreter) ...
  static constexpr std::uint32_t kDepthLimit = 10000000;
  // ... or this much backtracking memory in KiB (interpreter; the engine's
  // default would let each worker take gigabytes).
  static constexpr std::uint32_t kHeapLimitKiB = 128 * 1024;

  TBregonig();
  ~TBregonig() override;

  bool Open() override;
  void Close() override;
  bool IsLoaded() const override { return m_opened; }
  bool MatchGroups(GenericRexp* compiled, std::u16string_view text, TStringList& out) override;
  bool Compile(std::u16string_view text) override;
  bool MatchFrom(std::u16string_view text, std::size_t from) override;
  bool GetLastMatch(std::int32_t& length, std::int32_t& start) const override;
  std::unique_ptr<GenericRexp> NewInstance() const override;
  std::int32_t EngineKind() const override { return m_opened ? 9 : 1; }
  std::unique_ptr<GenericRexp> Clone() const override;

  // The first match in subject[from..length), with start and end in units
  // from subject. Units before from are seen by look-behind and "^".
  TRexpResult Search(const char16_t* subject, std::size_t length, std::size_t from, std::size_t& start,
                     std::size_t& end) noexcept;

  bool IsCompiled() const noexcept { return m_code != nullptr; }
  bool UsesJit() const noexcept;
  // Whether whole-buffer searching gives the same lines as matching each line
  // alone. When it does, a Search match is a candidate: no line before the
  // one holding its start matches, and that line is then checked with Match
  // (a match may run on into the next line); after a line that fails, the
  // search goes on from the next line's start. False for patterns with
  // look-around, \A \z \Z \G, atomic groups, possessive quantifiers, option
  // settings or verbs: match those line by line.
  bool BufferSafe() const noexcept { return m_bufferSafe; }
  // Why the last Compile failed, as the library words it, and the offset
  // (UTF-16 units into the pattern) where it gave up; empty after a
  // success.
  const __uxstrW& CompileErrorText() const noexcept { return m_errorText; }
  std::size_t CompileErrorOffset() const noexcept { return m_errorOffset; }
  // Calls that hit a limit since the last Compile (lines given up; the
  // caller reports them); the first one is logged.
  std::uint64_t LimitHits() const noexcept { return m_limitHits; }

  // Simulates a missing regular-expression engine (for tests of the
  // fallbacks of the callers): Open fails while unavailable.
  static void SetLibraryAvailable(bool available);
  static int OpenCount();

 private:
  struct TCompiled;
  struct TWork;

  TRexpResult Run(const char16_t* subject, std::size_t length, std::size_t from) noexcept;

  bool m_opened = false;
  std::shared_ptr<const TCompiled> m_code;  // immutable; shared by clones
  std::unique_ptr<TWork> m_work;            // this object's match data and JIT stack
  std::size_t m_start = 0;
  std::size_t m_end = 0;
  std::uint64_t m_limitHits = 0;
  bool m_bufferSafe = false;
  __uxstrW m_errorText;
  std::size_t m_errorOffset = 0;
};

// The one entry of the search: create, open (failure logs "RegExp open
// error" and gives null), set ignore case, compile the pattern. A pattern
// that does not compile logs "Compile error" with the library's reason and
// the object is returned all the same: it matches nothing.
std::unique_ptr<TBregonig> CreateRegExp(std::u16string_view pattern, bool ignoreCase);

// Why a search with these flags would match nothing because its regular
// expression does not compile: "regular expression error at offset N:
// REASON", for a front end to show before (or instead of) searching.
// Empty when the pattern is not searched as a regular expression, is
// reduced to plain text, or compiles.
__uxstrW RegExpPatternError(std::u16string_view pattern, SearchFlags flags);

// Whether a regular expression can be searched as a plain string: the
// string, with sfLineStart / sfLineEnd added and sfRegExp cleared; or
// nullopt when the regular-expression engine is needed.
struct TReducedRegExp {
  __uxstrW text;
  SearchFlags flags = 0;
};
std::optional<TReducedRegExp> ReduceRegExp(std::u16string_view pattern, SearchFlags flags);

// Texts of which every match of pattern holds at least one, character for
// character: the longest run of literal characters, or the literals of
// each alternative (empty when the walk finds none or meets a construct it
// cannot judge). With ignoreCase only characters that no caseless match can
// give for another are taken. Lines without any need not go to the engine.
std::vector<std::u16string> RequiredLiterals(std::u16string_view pattern, bool ignoreCase);
