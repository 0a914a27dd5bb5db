/*
 * Checks the trace log at two levels: the byte ring that queues records, and the whole path from
 * TracePrint to the lines in the file. The log is state shared by the whole process, so each test
 * that starts it also stops it. Stopping comes before reading the file back, because the stop
 * writes out what is still queued. ReadTrace then turns the file into times and texts to compare.
 */
#include "commonLib/tracelog.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

namespace {

// One parsed line: its time in whole milliseconds and the text after the first colon.
struct TTraceLine {
  long ms;
  std::string text;
};

// Splits a trace file into its lines, checking the format of each.
std::vector<TTraceLine> ReadTrace(const std::string& path) {
  std::vector<TTraceLine> lines;
  const std::string data = TScratch::Read(path);
  static const std::regex line(R"( *(\d+)\.(\d{3}):(.*))");
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "unterminated last line";
    // EXPECT_NE does not stop the loop. Without this break, npos + 2 would wrap round to 1 and the
    // scan would start over.
    if (end == std::string::npos) break;
    const std::string l = data.substr(pos, end - pos);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    // Seven places, a dot and three digits put the colon at index 11, or later once the seconds
    // need more than seven digits.
    EXPECT_GE(l.find(':'), 11u) << "time is padded to %7d.%03d";
    // A failed match leaves m empty and the line is skipped. A time of 12.345 is stored as 12345.
    if (!m.empty()) lines.push_back({std::stol(m[1]) * 1000 + std::stol(m[2]), m[3]});
    pos = end + 2;
  }
  return lines;
}

}  // namespace

// A record takes two bytes more than its text, so 10 characters hold 12 of the 32 bytes and leave
// 20. Then 19 + 2 is one too many, while 18 + 2 fits exactly.
TEST(TraceRing, DropsWhatDoesNotFitAndWraps) {
  TLogThread ring(32);
  EXPECT_EQ(ring.Push("0123456789"), 1);          // 12 bytes held
  EXPECT_EQ(ring.Push(std::string(19, 'x')), 0);  // 21 > 20 free: dropped whole
  EXPECT_EQ(ring.BytesHeld(), 12u);
  EXPECT_EQ(ring.Push(std::string(18, 'y')), 1);  // exactly fills the ring
  EXPECT_EQ(ring.Push(""), 0);
  std::string text;
  ASSERT_TRUE(ring.Pop(text));
  EXPECT_EQ(text, "0123456789");
  // The next records cross the end of the ring, length and text alike.
  EXPECT_EQ(ring.Push("abcdefghi"), 1);
  ASSERT_TRUE(ring.Pop(text));
  EXPECT_EQ(text, std::string(18, 'y'));
  EXPECT_EQ(ring.Push("jklmnopqrs"), 1);
  ASSERT_TRUE(ring.Pop(text));
  EXPECT_EQ(text, "abcdefghi");
  ASSERT_TRUE(ring.Pop(text));
  EXPECT_EQ(text, "jklmnopqrs");
  EXPECT_FALSE(ring.Pop(text));
  EXPECT_EQ(ring.BytesHeld(), 0u);
  EXPECT_EQ(TLogThread(0).RingSize(), 8192u);
}

TEST(TraceLog, LinesAppendAcrossRuns) {
  TScratch s;
  ASSERT_TRUE(StartTraceLog("sifter_tlog.txt", 65536, true));
  const std::string path = TraceLogPath();
  EXPECT_EQ(path, s.Path("cache/sifter_tlog.txt"));
  EXPECT_TRUE(StartTraceLog("other.txt", 0, false));  // already running: nothing changes
  EXPECT_EQ(TraceLogPath(), path);
  TracePrint("index is too large %d >= %d", 5, 3);
  TracePrint("first run %hs", "end");
  StopTraceLog();
  TracePrint("after the stop");  // does nothing

  ASSERT_TRUE(StartTraceLog("sifter_tlog.txt", 65536, true));
  for (int i = 0; i < 300; ++i) TracePrint("second run %d", i);
  StopTraceLog();  // writes everything that was queued

  std::vector<TTraceLine> lines = ReadTrace(path);
  ASSERT_EQ(lines.size(), 302u);
  EXPECT_EQ(lines[0].text, "index is too large 5 >= 3");
  EXPECT_EQ(lines[1].text, "first run end");
  for (int i = 0; i < 300; ++i) EXPECT_EQ(lines[2 + i].text, "second run " + std::to_string(i));
  // Times rise within a run.
  for (std::size_t i = 3; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].ms, lines[i].ms);

  // Without append the file starts anew.
  ASSERT_TRUE(StartTraceLog("sifter_tlog.txt", 0, false));
  TracePrint("fresh");
  StopTraceLog();
  lines = ReadTrace(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "fresh");
}

TEST(TraceLog, ManyThreadsLoseNothingThatFits) {
  TScratch s;
  // 800 lines of at most 17 characters stay far below this ring size, so none may be dropped even
  // if the writer falls behind.
  ASSERT_TRUE(StartTraceLog("t.txt", 1 << 20, false));
  const std::string path = TraceLogPath();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) TracePrint("thread %d line %d", t, i);
    });
  // Join before the stop: a TracePrint after it does nothing, and its line would be missing from
  // the count.
  for (auto& th : threads) th.join();
  StopTraceLog();
  std::vector<TTraceLine> lines = ReadTrace(path);
  ASSERT_EQ(lines.size(), 800u);
  std::vector<int> next(4, 0);
  for (const auto& l : lines) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(l.text.c_str(), "thread %d line %d", &t, &i), 2) << l.text;
    // Threads may interleave freely, but each one's numbers must run 0, 1, 2 and so on; a gap, a
    // repeat or a swap fails here.
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);  // each thread's lines in order
  }
}

TEST(TraceLog, AnUnusableFolderMeansNoTraceLog) {
  TScratch s;
  TScratch::Write(s.Path("cache"), "a file where the folder should be");
  EXPECT_FALSE(StartTraceLog("sifter_tlog.txt", 0, true));
  EXPECT_EQ(TraceLogPath(), "");
  TracePrint("nothing happens %d", 1);
  StopTraceLog();
}
