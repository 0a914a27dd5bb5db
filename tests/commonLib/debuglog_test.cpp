/*
 * Covers the printf-like formatters, the debug messenger and the assertion hook, which share the
 * same format conventions. The messenger tests run both ends in one process: a listener opens a
 * socket file below the scratch folder, and DebugPrint sends to it once connected. The
 * connection's answer is kept for the whole process, so these tests call DisconnectDebugMessenger
 * wherever a fresh answer is needed.
 */
#include "commonLib/debuglog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "commonLib/prgcommon.h"
#include "scratch.h"

TEST(Format, WindowsConventions) {
  char a[256];
  const char16_t wide[] = u"\u65e5\u672c";
  FormatA(a, sizeof a, "FoundProc: error %d: %ws", 5, wide);
  EXPECT_EQ(std::string(a), "FoundProc: error 5: \x93\xfa\x96\x7b");  // wide text in the ANSI code page
  FormatA(a, sizeof a, "%hs:%s:%5.2f|%-4d|%04x|%I64d|%c%%", "h", "s", 3.14159, 7, 255, (long long)1 << 40, 'z');
  EXPECT_EQ(std::string(a), "h:s: 3.14|7   |00ff|1099511627776|z%");
  FormatA(a, sizeof a, "%.3s|%6s|%ls|%hs", "abcdef", "ab", static_cast<const char16_t*>(nullptr), "\x82\xa0");
  EXPECT_EQ(std::string(a), "abc|    ab|(null)|\x82\xa0");
  int written = 0;
  FormatA(a, sizeof a, "x%ny %k", &written);  // %n writes nothing; an unknown conversion shows as written
  EXPECT_EQ(std::string(a), "xy %k");
  EXPECT_EQ(written, 0);

  char16_t w[256];
  // Plain %s takes wide text in FormatW but narrow text in FormatA; %hs is narrow in both.
  FormatW(w, 256, "%hs:%hs:%d %s", "profile", "TRegKeyIni::EnumKeys", 869, wide);
  EXPECT_EQ(std::u16string(w), u"profile:TRegKeyIni::EnumKeys:869 \u65e5\u672c");
}

TEST(Format, CutsOnCharacterBoundaries) {
  // Four bytes and the terminator fit: "a" and the first kana take three, and the second kana
  // needs two where one is left, so the result is 3.
  char a[5];
  // "aあい": a cut after 4 bytes would split い.
  EXPECT_EQ(FormatA(a, sizeof a, "%s", "a\x82\xa0\x82\xa2"), 3u);
  EXPECT_EQ(std::string(a), "a\x82\xa0");
  // Room for two units and the terminator: after "a" one unit is left, too few for the pair, so
  // the result is 1.
  char16_t w[3];
  EXPECT_EQ(FormatW(w, 3, "a%ws", u"\U0001F600"), 1u);  // no half surrogate pair
  EXPECT_EQ(std::u16string(w), u"a");
  char one[1];
  EXPECT_EQ(FormatA(one, 1, "abc"), 0u);
  EXPECT_EQ(one[0], 0);
}

TEST(DebugMessenger, TextsReachAListenerAndVanishWithoutOne) {
  TScratch s;
  // Drops a connection or refusal kept from an earlier test.
  DisconnectDebugMessenger();
  EXPECT_FALSE(ConnectDebugMessenger());  // nobody listens
  DebugPrint("dropped %d", 1);            // returns at once, sends nothing
  EXPECT_FALSE(ConnectDebugMessenger());  // the first answer stays

  // Without this the remembered refusal would still be the answer after the listener opens.
  DisconnectDebugMessenger();
  TDebugMessengerListener listener;
  ASSERT_TRUE(listener.Open());
  EXPECT_EQ(DebugMessengerPath(), s.Path("runtime/debug-messenger"));
  TDebugMessengerListener second;
  EXPECT_FALSE(second.Open());  // one listener at a time
  ASSERT_TRUE(ConnectDebugMessenger());
  DebugPrint("Change dir cache %ws=%d", u"x", 42);
  std::string text;
  ASSERT_TRUE(listener.Receive(text, 5000));
  EXPECT_EQ(text, "Change dir cache x=42");

  // Longer texts are cut at 2047 bytes.
  std::string big(3000, 'b');
  DebugPrint("%s", big.c_str());
  ASSERT_TRUE(listener.Receive(text, 5000));
  EXPECT_EQ(text.size(), 2047u);
  DisconnectDebugMessenger();
}

TEST(DebugMessenger, AStaleSocketFileIsReplaced) {
  TScratch s;
  const std::string path = DebugMessengerPath();
  {
    // A listener that died without removing its socket file.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing the descriptor leaves the file made by bind, so Open meets a name that is taken but
    // served by nobody.
    close(fd);
  }
  TDebugMessengerListener listener;
  EXPECT_TRUE(listener.Open());
  listener.Close();
  struct stat st{};
  EXPECT_NE(lstat(path.c_str(), &st), 0);  // closing removes the socket file
}

namespace {
std::u16string g_text;
void Catch(const char16_t* text) { g_text = text; }
}  // namespace

TEST(Assertion, GoesToTheHandler) {
  auto previous = SetAssertionHandler(Catch);
  ShowAssertion("%hs:%hs:%d", "src\\histfile", "THistoryFile::_DeleteWords", 347);
  EXPECT_EQ(g_text, u"src\\histfile:THistoryFile::_DeleteWords:347");
  // The former handler has to be back before the next call, which expects the text on stderr and
  // not in g_text.
  SetAssertionHandler(previous);
  testing::internal::CaptureStderr();
  ShowAssertion("%hs:%d", "x", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Assertion Failure: x:1\n");
}
