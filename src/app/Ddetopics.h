// The window-free half of the service through which other programs drive the
// main window (the bus service of src/dde): the topic and item tables, the
// conversation filter, the dispatch of requests and pokes to item handlers,
// the program's own topics with their answers, and the per-conversation
// sessions that "SetAnsi" marks.
//
// Answers are bytes: UTF-16LE text with its terminating 0 unit, or, for
// "GetVersion" and "GetMainWindow" asked in CF_TEXT or by a conversation marked
// ANSI, CP932 text with its terminating 0 byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Wordtarget.h"
#include "commonLib/uxstr.h"

inline constexpr std::uint32_t CF_TEXT = 1;
inline constexpr std::uint32_t CF_UNICODETEXT = 13;
inline constexpr std::uint32_t CP_WINANSI = 1004;
inline constexpr std::uint32_t CP_WINUNICODE = 1200;

// A poke is a search word: anything larger is refused before it is read.
inline constexpr std::size_t kMaxPokeBytes = 64 * 1024;

enum class TDdeType { Request, Poke };

enum class TDdeStatus {
  Ok,               // answered, or the poke was acknowledged
  NotAcknowledged,  // a poke the item did not take (an empty word)
  UnknownTopic,
  UnknownItem,
  NotSupported,  // the item does not answer this kind of transaction
  BadFormat,     // neither CF_TEXT nor CF_UNICODETEXT
  InvalidData,   // odd UTF-16 byte count, an unpaired surrogate, bytes that are not CP932
  TooLarge,      // more than kMaxPokeBytes
  Refused,       // the conversation's context did not pass the filter
};

struct TDdeTransaction {
  TDdeType type = TDdeType::Request;
  std::u16string_view topic;
  std::u16string_view item;
  std::uint32_t format = CF_UNICODETEXT;
  std::string_view data;          // what a poke carries
  std::string_view conversation;  // the client (its unique bus name)
};

struct TDdeResult {
  TDdeStatus status = TDdeStatus::Ok;
  std::string data;     // a request's answer
  std::string message;  // why a transaction failed, in ASCII

  bool Ok() const noexcept { return status == TDdeStatus::Ok; }
  static TDdeResult Answer(std::string bytes) { return {TDdeStatus::Ok, std::move(bytes), {}}; }
  static TDdeResult Fail(TDdeStatus status, std::string why) { return {status, {}, std::move(why)}; }
};

// The conversation context a client may give when it connects.
struct TDdeConvContext {
  std::uint32_t flags = 0;
  std::uint32_t codePage = CP_WINUNICODE;
  std::uint32_t security = 0;
};
// The connection filter: no context passes; a context passes when its flags and
// security value equal the server's and its code page is 1200 or 1004.
bool DdeContextPasses(const TDdeConvContext* client, const TDdeConvContext& server) noexcept;

struct TDdeItem {
  std::u16string name;
  std::function<TDdeResult(const TDdeTransaction&)> handler;
};
struct TDdeTopic {
  std::u16string name;
  std::vector<TDdeItem> items;
};

// Text answers.
std::string DdeWideAnswer(std::u16string_view text);  // UTF-16LE + 0 unit
std::string DdeAnsiAnswer(std::u16string_view text);  // CP932 + 0 byte
// The names joined by tabs.
__uxstrW DdeJoinNames(const std::vector<std::u16string>& names);

// Reads a poke's data as text: CP932 when ansi, else UTF-16LE. Either ends at
// its first 0. Ok, TooLarge or InvalidData (with why).
TDdeStatus DecodeDdeText(std::string_view data, bool ansi, __uxstrW& text, std::string& why);

// The service's rules apart from the program's items: the tables, the filter
// and the dispatch. Conversations that never connected pass the filter.
class TDdeServerCore {
 public:
  explicit TDdeServerCore(std::vector<TDdeTopic> topics);
  virtual ~TDdeServerCore() = default;
  TDdeServerCore(const TDdeServerCore&) = delete;
  TDdeServerCore& operator=(const TDdeServerCore&) = delete;

  // The filter on a connect: records the verdict for the conversation (a
  // refused one gets Refused for every transaction until it connects again
  // with a context that passes) and returns it. context null: none given.
  bool Connect(std::string_view conversation, const TDdeConvContext* context);
  bool IsRefused(std::string_view conversation) const;

  // Finds the topic and item and calls the handler.
  TDdeResult Dispatch(const TDdeTransaction& t);

  // The client left the bus: what was kept for it goes.
  virtual void ForgetConversation(std::string_view conversation);
  // The server stops: every conversation's state goes.
  virtual void ForgetAll();
  virtual std::size_t ConversationCount() const { return m_refused.size(); }

  const std::vector<TDdeTopic>& Topics() const noexcept { return m_topics; }
  const TDdeTopic* FindTopic(std::u16string_view name) const noexcept;
  const TDdeConvContext& Context() const noexcept { return m_context; }

 protected:
  void SetTopics(std::vector<TDdeTopic> topics) { m_topics = std::move(topics); }

 private:
  std::vector<TDdeTopic> m_topics;
  TDdeConvContext m_context;                  // code page 1200, everything else 0
  std::set<std::string, std::less<>> m_refused;
};

// A conversation that poked "SetAnsi".
struct DdeSession {
  int refCount = 1;
  bool ansi = false;
};
using TDdeSessions = std::map<std::string, DdeSession, std::less<>>;

// The help text of "System"/"Help" with its names filled in.
__uxstrW DdeHelpText();
// The product version as "%d.%d.%d" (from the build's version).
__uxstrW DdeVersionText();

// The program's service: topics "System", "Simulate" and "Sifter".
class TPrgDdeTopics : public TDdeServerCore {
 public:
  // window must outlive the object.
  explicit TPrgDdeTopics(TWordTargetI& window);

  // The convenience calls of scripts; they answer like the items.
  TDdeResult InputWord(std::u16string_view word);  // "InputWord" with UTF-16 text
  TDdeResult MoveToTop();
  __uxstrW Version() const { return DdeVersionText(); }

  bool IsAnsi(std::string_view conversation) const;
  const TDdeSessions& Sessions() const noexcept { return m_sessions; }

  void ForgetConversation(std::string_view conversation) override;
  void ForgetAll() override;
  std::size_t ConversationCount() const override;

 private:
  TDdeResult SearchText(const __uxstrW& word);
  bool AnswerAnsi(const TDdeTransaction& t) const { return t.format == CF_TEXT || IsAnsi(t.conversation); }

  TWordTargetI& m_window;
  TDdeSessions m_sessions;
};
