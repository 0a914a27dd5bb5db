/*
 * Answers DDE requests and pokes from a table of topics, items and handlers. Connect records
 * conversations whose context does not match; Dispatch turns those away, finds the topic and item,
 * checks format and size, and only then runs the handler, which tests the transaction type itself.
 * TPrgDdeTopics fills the table with handlers that act on its window target. The base class
 * remembers refused conversations and the derived class those switched to ANSI, both under the
 * conversation's name, so both records have to be dropped when a conversation ends.
 */
#include "app/Ddetopics.h"

#include <cstdio>
#include <utility>

#include "commonLib/prgcommon.h"

namespace {

// Wraps a handler so that it answers only one kind of transaction.
std::function<TDdeResult(const TDdeTransaction&)> Only(TDdeType type,
                                                       std::function<TDdeResult(const TDdeTransaction&)> f) {
  // The closure owns the wrapped handler, so the table entry stays usable after the constructor's
  // local lambdas are gone. Since the type is tested here, an item of the wrong kind answers
  // NotSupported and not UnknownItem.
  return [type, f = std::move(f)](const TDdeTransaction& t) {
    if (t.type != type)
      return TDdeResult::Fail(TDdeStatus::NotSupported, type == TDdeType::Request ? "the item answers requests only"
                                                                                  : "the item takes pokes only");
    return f(t);
  };
}

std::vector<std::u16string> ItemNames(const TDdeTopic& topic) {
  std::vector<std::u16string> names;
  names.reserve(topic.items.size());
  for (const TDdeItem& item : topic.items) names.push_back(item.name);
  return names;
}

// Index of the first surrogate that is not part of a pair, or npos.
std::size_t UnpairedSurrogate(std::u16string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    // A valid pair is stepped over as a whole, so a low half met by the loop has no high half
    // before it. For D83D DE00 0041 DC00 the result is 3. A high half in the last place fails the
    // length test and is reported too.
    if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    return i;
  }
  return std::u16string_view::npos;
}

// Used for the names in failure messages. Each unit outside ASCII becomes one "?", so a surrogate
// pair shows as two.
std::string Ascii(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

bool DdeContextPasses(const TDdeConvContext* client, const TDdeConvContext& server) noexcept {
  // A client that sends no context passes. Otherwise flags and security must equal the server's,
  // while the code page is compared with the two accepted values and not with the server's own.
  if (!client) return true;
  return client->flags == server.flags && (client->codePage == CP_WINUNICODE || client->codePage == CP_WINANSI) &&
         client->security == server.security;
}

std::string DdeWideAnswer(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  // Writes the low byte first whatever the byte order of the machine, and the two zero bytes after
  // the loop form the terminating 0 unit: "A" becomes 41 00 00 00.
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  out.append(2, '\0');
  return out;
}

std::string DdeAnsiAnswer(std::u16string_view text) {
  std::string out = WideToAnsi(text);
  out.push_back('\0');
  return out;
}

__uxstrW DdeJoinNames(const std::vector<std::u16string>& names) {
  __uxstrW out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(u'\t');
    out += names[i];
  }
  return out;
}

TDdeStatus DecodeDdeText(std::string_view data, bool ansi, __uxstrW& text, std::string& why) {
  // Cleared before the first check, so each failure leaves text empty. why is written only on
  // failure and keeps its old content on success.
  text.clear();
  // Dispatch applies the same limit to pokes; repeating it here covers a caller that does not come
  // through Dispatch.
  if (data.size() > kMaxPokeBytes) {
    why = "the data is " + std::to_string(data.size()) + " bytes; at most " + std::to_string(kMaxPokeBytes) +
          " are taken";
    return TDdeStatus::TooLarge;
  }
  if (ansi) {
    // The cut comes before the conversion, so bytes after the terminator cannot make valid text
    // fail.
    const std::size_t nul = data.find('\0');
    if (nul != std::string_view::npos) data = data.substr(0, nul);
    TConvResult result = TConvResult::Complete;
    __uxstrW decoded = AnsiToWide(data, &result);
    if (result != TConvResult::Complete) {
      why = "the data is not CP932 text";
      return TDdeStatus::InvalidData;
    }
    text = std::move(decoded);
    return TDdeStatus::Ok;
  }
  if (data.size() % 2 != 0) {
    why = "UTF-16 data of an odd number of bytes (" + std::to_string(data.size()) + ")";
    return TDdeStatus::InvalidData;
  }
  __uxstrW decoded;
  decoded.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    // Going through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise extend its sign into the other half of the unit. Bytes 42 30 give 0x3042.
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                            static_cast<unsigned char>(data[i + 1]) << 8);
    if (unit == 0) break;
    decoded.push_back(unit);
  }
  // Only the units before the first 0 were collected, so a stray surrogate behind the terminator
  // does no harm.
  if (const std::size_t at = UnpairedSurrogate(decoded); at != std::u16string_view::npos) {
    why = "unpaired surrogate at unit " + std::to_string(at);
    return TDdeStatus::InvalidData;
  }
  text = std::move(decoded);
  return TDdeStatus::Ok;
}

// ---------------------------------------------------------------------------

TDdeServerCore::TDdeServerCore(std::vector<TDdeTopic> topics) : m_topics(std::move(topics)) {}

bool TDdeServerCore::Connect(std::string_view conversation, const TDdeConvContext* context) {
  const bool pass = DdeContextPasses(context, m_context);
  if (pass) {
    // The latest attempt decides: an accepted context lifts an earlier refusal of the same
    // conversation.
    if (auto it = m_refused.find(conversation); it != m_refused.end()) m_refused.erase(it);
  } else {
    m_refused.emplace(conversation);
  }
  return pass;
}

bool TDdeServerCore::IsRefused(std::string_view conversation) const {
  return m_refused.find(conversation) != m_refused.end();
}

const TDdeTopic* TDdeServerCore::FindTopic(std::u16string_view name) const noexcept {
  for (const TDdeTopic& topic : m_topics)
    if (topic.name == name) return &topic;
  return nullptr;
}

TDdeResult TDdeServerCore::Dispatch(const TDdeTransaction& t) {
  // Tested first, so a refused conversation gets Refused even when it names an unknown topic or
  // item.
  if (IsRefused(t.conversation))
    return TDdeResult::Fail(TDdeStatus::Refused, "the conversation context was refused");
  const TDdeTopic* topic = FindTopic(t.topic);
  if (!topic) return TDdeResult::Fail(TDdeStatus::UnknownTopic, "no topic \"" + Ascii(t.topic) + "\"");
  const TDdeItem* found = nullptr;
  // The loop runs to the end, so of two items with the same name the last one is used, whereas
  // FindTopic returns the first matching topic. The pointer refers into the table, which therefore
  // must not be replaced before the handler returns.
  for (const TDdeItem& item : topic->items)
    if (item.name == t.item) found = &item;
  if (!found)
    return TDdeResult::Fail(TDdeStatus::UnknownItem,
                            "no item \"" + Ascii(t.item) + "\" in topic \"" + Ascii(t.topic) + "\"");
  if (t.format != CF_TEXT && t.format != CF_UNICODETEXT)
    return TDdeResult::Fail(TDdeStatus::BadFormat,
                            "format " + std::to_string(t.format) + "; only 1 (CF_TEXT) and 13 (CF_UNICODETEXT)");
  // Applies to each poke before its handler runs, so items that ignore their data, such as
  // MoveToTop, refuse oversized data as well.
  if (t.type == TDdeType::Poke && t.data.size() > kMaxPokeBytes)
    return TDdeResult::Fail(TDdeStatus::TooLarge, "the data is " + std::to_string(t.data.size()) +
                                                      " bytes; at most " + std::to_string(kMaxPokeBytes) +
                                                      " are taken");
  return found->handler(t);
}

void TDdeServerCore::ForgetConversation(std::string_view conversation) {
  if (auto it = m_refused.find(conversation); it != m_refused.end()) m_refused.erase(it);
}

void TDdeServerCore::ForgetAll() { m_refused.clear(); }

// ---------------------------------------------------------------------------

__uxstrW DdeHelpText() {
  // Parts and names alternate: part 0, then name i followed by part i + 1. There must be exactly
  // one part more than there are names, here ten and nine, or the loop reads past the end or drops
  // a part. "System" stands twice in the names because it appears once as a topic and once in the
  // heading of its item list.
  static constexpr const char16_t* kParts[] = {
      u"The supported topics are:\r\n",
      u": Generic DDE server services.\r\n\nThe supported ",
      u" items are:\r\n",
      u": Get a topic list.\r\n",
      u": Get an item list for this topic.\r\n",
      u": Get info about the last WM_DDE_ACK sent.\r\n",
      u": Get server status.\r\n",
      u": Get a format list.\r\n",
      u": Get help info (print this message).\r\n\n",
      u": Get an item list for this topic.\r\n",
  };
  static constexpr const char16_t* kNames[] = {u"System", u"System", u"Topics", u"SysItems", u"ReturnMessage",
                                               u"Status", u"Formats", u"Help", u"TopicItemList"};
  __uxstrW text = kParts[0];
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    text += kNames[i];
    text += kParts[i + 1];
  }
  return text;
}

__uxstrW DdeVersionText() {
  int major = 0, minor = 0, patch = 0;
  // Numbers that are not found stay 0, and text after the third number is dropped: "1.2" would
  // give "1.2.0" and "1.2.3-x" would give "1.2.3".
  std::sscanf(SIFTER_VERSION, "%d.%d.%d", &major, &minor, &patch);
  // Three ints of up to 11 characters, two dots and the terminator need at most 36 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%d.%d.%d", major, minor, patch);
  return U16(buf);
}

// The base starts with an empty table because the handlers capture this; SetTopics installs them
// once they are built. The handlers keep that pointer, so the object has to stay at its address
// for as long as they can be called, and the window has to outlive it.
TPrgDdeTopics::TPrgDdeTopics(TWordTargetI& window) : TDdeServerCore({}), m_window(window) {
  // Makes an item with a fixed answer. The text is copied into the closure because the view passed
  // in may refer to a temporary, as with DdeHelpText().
  const auto answer = [](std::u16string_view text) {
    return Only(TDdeType::Request,
                [t = std::u16string(text)](const TDdeTransaction&) { return TDdeResult::Answer(DdeWideAnswer(t)); });
  };
  // Lists are built on the table itself, so they always name what is there.
  const auto topicItemList = Only(TDdeType::Request, [this](const TDdeTransaction& t) {
    // The topic is taken from the transaction, so this one handler serves all three topics, and
    // each list includes the listing item itself.
    const TDdeTopic* topic = FindTopic(t.topic);
    return TDdeResult::Answer(DdeWideAnswer(DdeJoinNames(topic ? ItemNames(*topic) : std::vector<std::u16string>{})));
  });
  const auto setAnsi = Only(TDdeType::Poke, [this](const TDdeTransaction& t) {
    // The session is created by the first poke and the poked data is not read. The flag belongs to
    // the conversation and not to the topic, so setting it through either topic has the same
    // effect; repeating it changes nothing.
    auto it = m_sessions.find(t.conversation);
    if (it == m_sessions.end()) it = m_sessions.emplace(std::string(t.conversation), DdeSession{}).first;
    it->second.ansi = true;
    return TDdeResult{};
  });

  std::vector<TDdeTopic> topics;
  // Every answer in this topic is UTF-16, even for a conversation that has poked SetAnsi.
  topics.push_back({u"System",
                    {
                        {u"Topics", Only(TDdeType::Request,
                                         [this](const TDdeTransaction&) {
                                           // System leaves itself out, so with the table built
                                           // here the answer is "Simulate", a tab and "Sifter".
                                           std::vector<std::u16string> names;
                                           for (const TDdeTopic& topic : Topics())
                                             if (topic.name != u"System") names.push_back(topic.name);
                                           return TDdeResult::Answer(DdeWideAnswer(DdeJoinNames(names)));
                                         })},
                        {u"SysItems", topicItemList},
                        {u"ReturnMessage", answer(u"")},
                        {u"Status", answer(u"Ready")},
                        {u"Formats", answer(u"13")},
                        {u"Help", answer(DdeHelpText())},
                    }});
  topics.push_back({u"Simulate",
                    {
                        {u"TopicItemList", topicItemList},
                        {u"SetAnsi", setAnsi},
                        {u"InputWord", Only(TDdeType::Poke,
                                            [this](const TDdeTransaction& t) {
                                              __uxstrW word;
                                              std::string why;
                                              // Empty data decodes without error and is turned
                                              // down only afterwards, by the empty-word check in
                                              // SearchText.
                                              const TDdeStatus s = DecodeDdeText(t.data, AnswerAnsi(t), word, why);
                                              if (s != TDdeStatus::Ok) return TDdeResult::Fail(s, why);
                                              return SearchText(word);
                                            })},
                        {u"MoveToTop", Only(TDdeType::Poke, [this](const TDdeTransaction&) { return MoveToTop(); })},
                    }});
  topics.push_back({u"Sifter",
                    {
                        {u"TopicItemList", topicItemList},
                        {u"SetAnsi", setAnsi},
                        {u"GetVersion", Only(TDdeType::Request,
                                             [this](const TDdeTransaction& t) {
                                               const __uxstrW v = DdeVersionText();
                                               return TDdeResult::Answer(AnswerAnsi(t) ? DdeAnsiAnswer(v)
                                                                                       : DdeWideAnswer(v));
                                             })},
                        {u"GetMainWindow", Only(TDdeType::Request,
                                                [this](const TDdeTransaction& t) {
                                                  // The handle is sent as decimal text, read from the
                                                  // window anew on each request.
                                                  const __uxstrW id =
                                                      U16(std::to_string(m_window.MainWindowHandle()));
                                                  return TDdeResult::Answer(AnswerAnsi(t) ? DdeAnsiAnswer(id)
                                                                                          : DdeWideAnswer(id));
                                                })},
                    }});
  SetTopics(std::move(topics));
}

TDdeResult TPrgDdeTopics::SearchText(const __uxstrW& word) {
  // Both ways in, the poked item and the direct InputWord call, end here, so an empty word is
  // refused the same way for both. Success means only that the search was handed to the window;
  // nothing about its outcome is reported.
  if (word.empty()) return TDdeResult::Fail(TDdeStatus::NotAcknowledged, "no word");
  m_window.SearchWord(word, true);
  return {};
}

TDdeResult TPrgDdeTopics::InputWord(std::u16string_view word) {
  // Counted in bytes, two per unit, so a direct call has the same limit as a UTF-16 poke. This
  // check is needed because the call bypasses Dispatch and DecodeDdeText.
  if (word.size() * 2 > kMaxPokeBytes)
    return TDdeResult::Fail(TDdeStatus::TooLarge, "the word is " + std::to_string(word.size()) +
                                                      " units; at most " + std::to_string(kMaxPokeBytes / 2) +
                                                      " are taken");
  // The same checks as for poked UTF-16 data, except that a 0 unit is refused
  // rather than ending the word.
  if (word.find(u'\0') != std::u16string_view::npos)
    return TDdeResult::Fail(TDdeStatus::InvalidData, "the word holds a 0 unit");
  if (const std::size_t at = UnpairedSurrogate(word); at != std::u16string_view::npos)
    return TDdeResult::Fail(TDdeStatus::InvalidData, "unpaired surrogate at unit " + std::to_string(at));
  return SearchText(__uxstrW(word));
}

TDdeResult TPrgDdeTopics::MoveToTop() {
  m_window.ActivateMainWindow();
  return {};
}

bool TPrgDdeTopics::IsAnsi(std::string_view conversation) const {
  // Only looks the conversation up and creates no session; one that never poked SetAnsi counts as
  // wide.
  const auto it = m_sessions.find(conversation);
  return it != m_sessions.end() && it->second.ansi;
}

void TPrgDdeTopics::ForgetConversation(std::string_view conversation) {
  // The base drops the refusal and the lines below the ANSI flag. If the flag were left, a later
  // conversation with the same name would start in ANSI.
  TDdeServerCore::ForgetConversation(conversation);
  if (auto it = m_sessions.find(conversation); it != m_sessions.end()) m_sessions.erase(it);
}

void TPrgDdeTopics::ForgetAll() {
  // Clears the base's refusals as well as the sessions; the table of topics stays, so new
  // conversations can be served at once.
  TDdeServerCore::ForgetAll();
  m_sessions.clear();
}

// Sessions come into being only through SetAnsi, so the second number counts the conversations
// switched to ANSI, not all that are open.
std::size_t TPrgDdeTopics::ConversationCount() const { return TDdeServerCore::ConversationCount() + m_sessions.size(); }
