// Message texts: every user-visible message is looked up by number.
// 0x10000000 + n is the n-th entry of the message-text file beside the
// program ("sifter.txr"); when the file lacks an entry the program's own
// English text is used.
//
// The message-text file: one entry per line, "key=text" (only the text after
// the first "=" counts); empty lines and lines beginning with "#" or ";" are
// no entries. In the text "\n", "\r" and "\t" are LF, CR and TAB; a backslash
// before any other character is dropped and the character kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commonLib/flexarray.h"
#include "commonLib/uxstr.h"
#include "text/Fileio.h"

// Numbers of the messages (those of the search engine are in engine/Srchdef.h).
inline constexpr std::int32_t kMsgFileBase = 0x10000000;
inline constexpr std::int32_t kMsgInitialDirectory = 0x10000001;
inline constexpr std::int32_t kMsgInitialMask = 0x10000002;
inline constexpr std::int32_t kMsgDefaultSearchSets = 0x10000003;
inline constexpr std::int32_t kMsgNoEditor = 0x10000029;
inline constexpr std::int32_t kMsgNoTool = 0x1000002A;
inline constexpr std::int32_t kMsgOpenFailed = 0x1000002B;
inline constexpr std::int32_t kMsgRemoveSearchSet = 0x10000030;
inline constexpr std::int32_t kMsgShortcutCharacters = 0x10000031;
inline constexpr std::int32_t kMsgShortcutPrefix = 0x10000032;
inline constexpr std::int32_t kMsgBuiltinBase = 0x20000000;  // 16 texts the program sets
inline constexpr std::int32_t kMsgListBase = 0x30000000;     // 8 texts kept in a list

// The entries of one message-text file. Entries are found by reading
// forward from the nearest known start of a block of 16 entries; the starts
// met on the way are remembered. Any thread.
class TTextResource {
 public:
  static constexpr std::size_t kBlock = 16;      // entries per indexed block
  static constexpr std::size_t kGrowBlocks = 16;  // the index grows by this many blocks

  TTextResource() = default;
  TTextResource(const TTextResource&) = delete;
  TTextResource& operator=(const TTextResource&) = delete;

  // Opens the file (any character code the general reader knows); base is
  // the number of entry 0. False when it cannot be opened.
  bool Open(const std::string& path, std::int32_t base);
  void Close();
  bool IsOpen();

  // The text of message id (escapes expanded); nothing when the file is not
  // open or has no such entry.
  std::optional<__uxstrW> Text(std::int32_t id);
  std::optional<__uxstrW> Entry(std::size_t n);

  // Block starts known so far (tests).
  std::vector<std::int64_t> KnownBlocks();

 private:
  std::mutex m_lock;  // the reader's position and the index
  TIFile m_in;
  bool m_open = false;
  std::atomic<std::int32_t> m_base{kMsgFileBase};
  std::vector<std::int64_t> m_pos;  // start of each block of entries, -1 = not known yet
};

// Expands the escapes of an entry's text.
__uxstrW ExpandMessageEscapes(std::u16string_view text);

// The process-wide message texts. Open reads "sifter.txr" in the program
// folder when no path is given.
bool OpenMessageTexts(const std::string& path = {});
void CloseMessageTexts();

// The text for a message number; never fails. File numbers without an entry
// give the built-in English text (empty for numbers that have none).
// Numbers above 0x30000007 are logged as errors and give empty text.
__uxstrW MessageText(std::int32_t id);
// The text split at any of the separator characters.
void MessageTextList(std::int32_t id, std::u16string_view separators, TStringList& list);
// The English text used when the file has no entry for id (empty if none).
__uxstrW DefaultMessageText(std::int32_t id);

// The 16 built-in texts (0x20000000 + index) and the 8 list texts
// (0x30000000 + index), which the program sets at start-up.
void SetBuiltinMessageText(int index, std::u16string_view text);
void SetListMessageText(int index, std::u16string_view text);
