// sifter-cli on generated trees that break naive searchers: permission
// errors, files past 4 GiB, a directory of 100,000 files, a million hit
// lines, and a stop by signal. Every fixture lives in its own temp dir.
#include <fcntl.h>
#include <stdlib.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../commonLib/DeepTree.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal when killed
  std::string out;
  std::string err;
};

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// How a child is started: which program, as whom, where, and where its
// standard output goes.
struct SpawnOptions {
  std::string cli = SIFTER_CLI;
  // As uid/gid 65534 with no supplementary groups (the suite runs as root
  // in CI, and root reads everything). Dropping the ids in the child before
  // exec is what `setpriv --reuid --regid --clear-groups` does, without
  // needing util-linux.
  bool unprivileged = false;
  std::string cwd;        // empty: the test's own
  int stdoutFd = -1;      // -1: a pipe that Collect reads
  std::vector<std::string> env;  // NAME=VALUE set (or "NAME" unset) in the child
  rlim_t addressSpace = 0;  // 0: no limit on the child's address space
};

// Starts sifter-cli with args.
Child Spawn(const std::vector<std::string>& args, const SpawnOptions& o = {}) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(o.stdoutFd >= 0 ? o.stdoutFd : out[1], 1);
    ::dup2(err[1], 2);
    for (const auto& e : o.env) {
      const std::size_t eq = e.find('=');
      if (eq == std::string::npos) ::unsetenv(e.c_str());
      else ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(125);
    if (o.addressSpace) {
      // One malloc arena: each further one reserves 64 MiB of address space
      // as threads happen to contend, which would make the limit a lottery.
      ::setenv("MALLOC_ARENA_MAX", "1", 1);
      const rlimit as{o.addressSpace, o.addressSpace};
      ::setrlimit(RLIMIT_AS, &as);
    }
    if (o.unprivileged &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      std::fprintf(stderr, "cannot drop privileges: %s\n", std::strerror(errno));
      ::_exit(126);
    }
    std::vector<char*> argv;
    std::string cli = o.cli;
    argv.push_back(cli.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (o.stdoutFd >= 0) {  // the pipe is unused: only stderr is collected
    ::close(out[0]);
    out[0] = -1;
  }
  return {pid, out[0], err[0]};
}

// Reads both pipes to their ends and reaps the child.
RunResult Collect(Child c, std::string outSoFar = {}) {
  RunResult r;
  r.out = std::move(outSoFar);
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = (c.out >= 0) + (c.err >= 0);  // poll skips a negative fd
  char buf[1 << 16];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int ws = 0;
  while (::waitpid(c.pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
  return r;
}

RunResult RunCli(const std::vector<std::string>& args, const SpawnOptions& o = {}) {
  return Collect(Spawn(args, o), {});
}
// Reads c's output until it holds a whole line; false when it ended first.
bool AwaitFirstLine(const Child& c, std::string& first) {
  char buf[4096];
  while (first.find('\n') == std::string::npos) {
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    first.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A temp dir others can traverse (mkdtemp makes it 0700), removed with
// everything in it, also when a test fails.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "sifter-faults-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) {
      m_root = tmpl;
      ::chmod(m_root.c_str(), 0755);
    }
  }
  ~TempTree() {
    if (m_root.empty()) return;
    // Modes 000 and 0644 on directories would stop the removal.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(m_root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    for (const char* d : m_locked) ::chmod((m_root / d).c_str(), 0755);
    fs::remove_all(m_root, ec);
  }
  const fs::path& Root() const { return m_root; }
  std::string P(const std::string& rel) const { return (m_root / rel).string(); }
  void Write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
    const fs::path p = m_root / rel;
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    ::chmod(p.c_str(), mode);
  }
  // Directories whose mode the destructor restores before removal.
  void Lock(const char* rel, mode_t mode) {
    m_locked.push_back(rel);
    ::chmod((m_root / rel).c_str(), mode);
  }

 private:
  fs::path m_root;
  std::vector<const char*> m_locked;
};

// Why uid 65534, without groups, could not reach path: the first folder on
// its way that others may not enter, or empty when every one lets them.
std::string BlockedForOthers(const fs::path& path) {
  fs::path p = path.root_path();
  for (const auto& part : path.relative_path().parent_path()) {
    p /= part;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return p.string() + " cannot be examined";
    if (!(st.st_mode & S_IXOTH) && st.st_uid != kNobody) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return p.string() + " (mode " + mode + ")";
    }
  }
  return {};
}

// The program as uid 65534 can run it: a copy in a world-readable temp
// folder of its own, since the build tree may lie under a folder that
// others cannot enter (a clone in root's home, or in a mktemp -d folder).
// It loads only system libraries. Empty, with why in reason, when the
// temp folder itself is out of that user's reach.
std::string CliForOthers(const TempTree& home, std::string& reason) {
  const fs::path copy = home.Root() / "sifter-cli";
  std::error_code ec;
  if (!fs::copy_file(SIFTER_CLI, copy, ec)) {
    reason = "cannot copy " + std::string(SIFTER_CLI) + ": " + ec.message();
    return {};
  }
  ::chmod(copy.c_str(), 0755);
  reason = BlockedForOthers(copy);
  return reason.empty() ? copy.string() : std::string();
}

// ---------------------------------------------------------------------------

TEST(CliFaults, UnreadableFilesAndDirectoriesAreSkippedAndLogged) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  t.Write("a.txt", "one needle\n");
  t.Write("sub/b.txt", "x\nneedle two\n");
  t.Write("noread.txt", "needle hidden\n", 0000);
  t.Write("closed/inner.txt", "needle in a closed directory\n");
  t.Write("noenter/c.txt", "needle behind a directory without search right\n");
  t.Write("noenter/deeper/d.txt", "needle deeper\n");
  t.Lock("closed", 0000);
  t.Lock("noenter", 0644);  // listable, not enterable

  // As root the test runs as uid 65534, for whom modes count.
  SpawnOptions as;
  TempTree bin;
  if (::geteuid() == 0) {
    std::string reason;
    as.cli = CliForOthers(bin, reason);
    if (as.cli.empty() || !(reason = BlockedForOthers(t.P("a.txt"))).empty())
      GTEST_SKIP() << "uid 65534 cannot reach the temp folder: " << reason
                   << "; set TMPDIR to a folder every user may enter";
    as.unprivileged = true;
  }
  const RunResult r = RunCli({"--sort-name", "--debug", "-j", "3", "needle", t.Root().string()}, as);
  ASSERT_NE(r.status, 126) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {t.P("a.txt") + ":1:5:one needle", t.P("sub/b.txt") + ":2:1:needle two"};
  EXPECT_EQ(Lines(r.out), want);
  // Each unreadable item is named in the log with its errno (13: EACCES).
  EXPECT_NE(r.err.find("open error: " + t.P("noread.txt") + " : 13"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("list error: " + t.P("closed") + "/ : 13"), std::string::npos) << r.err;
  // A file in a directory without search right: the walker names it when it
  // must stat it (entry type unknown), else the worker's open does.
  const std::string inClosed = t.P("noenter") + "/c.txt : 13";
  EXPECT_TRUE(r.err.find("stat error: " + inClosed) != std::string::npos ||
              r.err.find("open error: " + inClosed) != std::string::npos)
      << r.err;
  // Listed as a directory (list error) or, where the file system gives no
  // entry types, unknown (stat error): either way named.
  EXPECT_NE(r.err.find(t.P("noenter") + "/deeper"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("hidden"), std::string::npos);

  // Nothing readable matches: "nothing found", not an error and not a hit.
  const RunResult none = RunCli({"--sort-name", "hidden", t.Root().string()}, as);
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_EQ(none.out, "");
}

// ---------------------------------------------------------------------------
// Files past 4 GiB. Every line is 64 bytes, so a line's index is its offset
// / 64; hits and the lines around them sit on both sides of 2^31 and 2^32.

constexpr std::uint64_t kLine = 64;
constexpr std::size_t kBlock = 1u << 20;

std::string Line64(const std::string& text) {
  std::string l = text;
  l.resize(kLine - 1, '.');
  return l + "\n";
}

class BigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_tree.Root().empty());
    m_path = m_tree.P("big.txt");
  }
  // Writes line text at a 64-byte line slot.
  void Put(int fd, std::uint64_t offset, const std::string& text) {
    const std::string l = Line64(text);
    ASSERT_EQ(::pwrite(fd, l.data(), l.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(l.size()));
  }
  std::string Row(char sep, std::uint64_t offset, int column, const std::string& text) const {
    std::string r = m_path + sep + std::to_string(offset / kLine + 1) + sep;
    if (sep == ':') r += std::to_string(column) + ":";
    return r + Line64(text).substr(0, kLine - 1);
  }

  TempTree m_tree;
  std::string m_path;
};

TEST_F(BigFile, HitsAndPreviewsPastTwoAndFourGiBKeepTheirPlaces) {
  std::string block;
  while (block.size() < kBlock) block += Line64("大きなファイルの行 filler text");
  ASSERT_EQ(block.size(), kBlock);
  const std::uint64_t blocks = 4097;  // 4 GiB and one more MiB
  const std::uint64_t g2 = 1ull << 31, g4 = 1ull << 32, end = blocks * kBlock;
  const std::string tail = "最後の needle";  // the last line has no line end
  {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (std::uint64_t i = 0; i < blocks; ++i) ASSERT_EQ(::write(fd, block.data(), kBlock), ssize_t(kBlock));
    ASSERT_EQ(::write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
    Put(fd, 0, "needle at the start");
    Put(fd, kLine, "after the first hit");
    Put(fd, g2, "just before 2 GiB");
    Put(fd, g2 + kLine, "位置 needle past 2 GiB");
    Put(fd, g2 + 2 * kLine, "after the 2 GiB hit");
    Put(fd, g4, "just before 4 GiB");
    Put(fd, g4 + kLine, "位置 needle past 4 GiB");
    Put(fd, g4 + 2 * kLine, "after the 4 GiB hit");
    Put(fd, end - kLine, "the line before the last");
    ::close(fd);
  }
  const RunResult r = RunCli({"-C", "1", "needle", m_path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lastHit = m_path + ":" + std::to_string(end / kLine + 1) + ":5:" + tail;
  const std::vector<std::string> want = {
      Row(':', 0, 1, "needle at the start"), Row('-', kLine, 0, "after the first hit"), "--",
      Row('-', g2, 0, "just before 2 GiB"), Row(':', g2 + kLine, 4, "位置 needle past 2 GiB"),
      Row('-', g2 + 2 * kLine, 0, "after the 2 GiB hit"), "--",
      Row('-', g4, 0, "just before 4 GiB"), Row(':', g4 + kLine, 4, "位置 needle past 4 GiB"),
      Row('-', g4 + 2 * kLine, 0, "after the 4 GiB hit"), "--",
      Row('-', end - kLine, 0, "the line before the last"), lastHit, "--"};
  EXPECT_EQ(Lines(r.out), want);
}

// Holes read as NUL bytes, and NUL ends a line: past 2^31 of them the line
// index no longer fits the record's 32-bit line. Hits up to there are
// reported with their exact lines; later ones on the last line number a
// record holds, never a wrapped or negative one, and never left out: the
// file is named on stderr. Listing files only agrees.
TEST_F(BigFile, SparseFileHitsPastTheLastLineNumberAreShownAndTheFileNamed) {
  const std::string head = "needle at the start\n";
  const std::uint64_t mid = (1ull << 31) - 4096, far = (1ull << 32) + 4096;
  const std::string midText = "needle below the limit", farText = "needle past the limit";
  {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(far + 65536)), 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    const std::string m = midText + "\n", f = farText + "\n";
    ASSERT_EQ(::pwrite(fd, m.data(), m.size(), static_cast<off_t>(mid)), ssize_t(m.size()));
    ASSERT_EQ(::pwrite(fd, f.data(), f.size(), static_cast<off_t>(far)), ssize_t(f.size()));
    ::close(fd);
  }
  // Line 0 ends at the LF at head.size() - 1; every NUL from there on ends
  // one more line.
  const std::uint64_t midLine = 1 + (mid - head.size());
  ASSERT_LE(midLine, 0x7FFFFFFFu);
  const RunResult r = RunCli({"--code", "utf8", "--debug", "needle", m_path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {m_path + ":1:1:" + head.substr(0, head.size() - 1),
                                         m_path + ":" + std::to_string(midLine + 1) + ":1:" + midText,
                                         m_path + ":2147483648:1:" + farText};
  EXPECT_EQ(Lines(r.out), want);
  EXPECT_NE(r.err.find("Too many lines: " + m_path), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sifter-cli: " + m_path + " has more than 2,147,483,648 lines"), std::string::npos) << r.err;

  // Both ways of searching find the file by its last hit alone.
  const RunResult l = RunCli({"--code", "utf8", "-l", "past the limit", m_path});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, m_path + "\n");
  const RunResult n = RunCli({"--code", "utf8", "past the limit", m_path});
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out, m_path + ":2147483648:8:" + farText + "\n");
}

// ---------------------------------------------------------------------------

TEST(CliFaults, ADirectoryOfAHundredThousandFiles) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  const fs::path dir = t.Root() / "many";
  fs::create_directory(dir);
  std::vector<std::string> want;
  char name[32];
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    const bool hit = i % 1000 == 7;
    const std::string text = hit ? "some text\nneedle " + std::to_string(i) + "\n" : "some text\nno match\n";
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
    if (hit) want.push_back((dir / name).string() + ":2:1:needle " + std::to_string(i));
  }
  const RunResult r = RunCli({"--sort-name", "--stats", "needle", dir.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), want);
  EXPECT_EQ(r.err.rfind("[100 : 100/100000]", 0), 0u) << r.err;
}

// ---------------------------------------------------------------------------
// A million hit lines: 200 files of 5,000 hits and one of 12,000, of which
// 10,000 are kept.

void WriteHitTree(const TempTree& t, int files, int hitsPerFile) {
  std::string text;
  for (int l = 0; l < hitsPerFile; ++l) text += "hit " + std::to_string(l) + "\n";
  for (int f = 0; f < files; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%04d.txt", f % 10, f);
    t.Write(name, text);
  }
}

TEST(CliFaults, AMillionHitLinesAreAllPrintedAndTheFileLimitHolds) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  WriteHitTree(t, 200, 5000);
  std::string big;
  for (int l = 0; l < 12000; ++l) big += "hit " + std::to_string(l) + "\n";
  t.Write("d05/zz-big.txt", big);
  const RunResult r = RunCli({"--stats", "hit", t.Root().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Per file: how many hit lines, and whether they are its lines 1, 2, ...
  std::map<std::string, int> count;
  std::map<std::string, bool> inOrder;
  std::size_t total = 0;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    const std::string_view line(r.out.data() + start, nl - start);
    start = nl + 1;
    ++total;
    const std::size_t c1 = line.find(':');
    ASSERT_NE(c1, std::string_view::npos) << line;
    const std::string path(line.substr(0, c1));
    const std::string want = std::to_string(count[path] + 1) + ":1:hit " + std::to_string(count[path]);
    if (!inOrder.count(path)) inOrder[path] = true;
    if (line.substr(c1 + 1) != want) inOrder[path] = false;
    ++count[path];
  }
  EXPECT_EQ(total, 200u * 5000u + 10000u);
  ASSERT_EQ(count.size(), 201u);
  for (const auto& [path, n] : count) {
    EXPECT_EQ(n, path == t.P("d05/zz-big.txt") ? 10000 : 5000) << path;
    EXPECT_TRUE(inOrder[path]) << path;
  }
  EXPECT_EQ(r.err.rfind("[1010000 : 201/201]", 0), 0u) << r.err;
}

// Sorted by hit count, files come out by their final counts, more first,
// however their hits arrived: files that are walked in the opposite order
// and whose hits come in several parts.
TEST(CliUse, SortByCountUsesEveryFilesFinalCount) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  const int counts[] = {9, 12, 20, 33, 70};
  for (int i = 0; i < 5; ++i) {
    std::string text;
    for (int l = 0; l < counts[i]; ++l) text += "hit " + std::to_string(l) + "\n";
    t.Write("c" + std::to_string(i) + ".txt", text);
  }
  for (const char* workers : {"1", "3"}) {
    const RunResult r = RunCli({"--sort-name", "--sort", "count", "-j", workers, "hit", t.Root().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const std::string& line : Lines(r.out)) {
      const std::string path = line.substr(0, line.find(':'));
      if (files.empty() || files.back() != path) files.push_back(path);
    }
    EXPECT_EQ(files, (std::vector<std::string>{t.P("c4.txt"), t.P("c3.txt"), t.P("c2.txt"), t.P("c1.txt"),
                                               t.P("c0.txt")}))
        << "-j " << workers;
    EXPECT_EQ(Lines(r.out).size(), 9u + 12u + 20u + 33u + 70u);
  }
}

// ---------------------------------------------------------------------------
// A signal during a search stops it: what was found so far is printed, in
// order, and the exit status says the search was stopped. The output is far
// larger than a pipe holds and this test reads none of it after the first
// line until the signal is sent, so the search cannot have ended by then.

class CliStop : public ::testing::TestWithParam<int> {};

TEST_P(CliStop, ASignalStopsTheSearchAndPrintsWhatWasFound) {
  const int signo = GetParam();
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  const int files = 100, hits = 4000;
  WriteHitTree(t, files, hits);
  Child c = Spawn({"--sort-name", "-j", "3", "hit", t.Root().string()});
  ASSERT_GT(c.pid, 0);
  std::string first;
  char buf[4096];
  while (first.find('\n') == std::string::npos) {
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    ASSERT_GT(n, 0) << "sifter-cli ended before printing a hit";
    first.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(::kill(c.pid, signo), 0);
  const RunResult r = Collect(c, first);
  EXPECT_EQ(r.status, 128 + signo) << r.err;
  // The rows are a prefix of the whole ordered result.
  const std::vector<std::string> rows = Lines(r.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), static_cast<std::size_t>(files * hits));
  std::size_t i = 0;
  // --sort-name walks d00..d09, each with its files in name order.
  std::vector<std::string> order;
  for (int d = 0; d < 10; ++d)
    for (int f = d; f < files; f += 10) {
      char name[32];
      std::snprintf(name, sizeof name, "d%02d/f%04d.txt", d, f);
      order.push_back(t.P(name));
    }
  for (const auto& path : order) {
    for (int l = 0; l < hits && i < rows.size(); ++l, ++i)
      ASSERT_EQ(rows[i], path + ":" + std::to_string(l + 1) + ":1:hit " + std::to_string(l)) << "row " << i;
    if (i == rows.size()) break;
  }
  EXPECT_EQ(i, rows.size());
}

// A signal while a worker reads a line of megabytes and while previews are
// loaded beside a long line: the search ends, and what was printed is whole:
// complete hit blocks, in order, with preview lines cut to 4096 characters.
TEST_P(CliStop, ASignalStopsLongLinesAndPreviewLoading) {
  const int signo = GetParam();
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  std::string a = "needle 0\n" + std::string(32u << 20, 'x') + "\n";
  for (int i = 1; i <= 3000; ++i) a += "needle " + std::to_string(i) + "\n";
  t.Write("a.txt", a);
  t.Write("b.txt", std::string(64u << 20, 'y') + " needle b\n");  // one line of 64 MiB
  Child c = Spawn({"--sort-name", "-j", "2", "-C", "2", "needle", t.Root().string()});
  ASSERT_GT(c.pid, 0);
  std::string first;
  ASSERT_TRUE(AwaitFirstLine(c, first)) << "sifter-cli ended before printing";
  ASSERT_EQ(::kill(c.pid, signo), 0);
  const RunResult r = Collect(c, first);
  EXPECT_EQ(r.status, 128 + signo) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const std::string pa = t.P("a.txt");
  int nextHit = 0;  // hits of a.txt come in order: "needle k" on line k + 2 (k > 0)
  for (const std::string& row : Lines(r.out)) {
    if (row == "--") continue;
    ASSERT_EQ(row.rfind(pa, 0), 0u) << row.substr(0, 100);
    const char sep = row[pa.size()];
    ASSERT_TRUE(sep == ':' || sep == '-') << row.substr(0, 100);
    const std::size_t numEnd = row.find(sep, pa.size() + 1);
    ASSERT_NE(numEnd, std::string::npos) << row.substr(0, 100);
    const int line = std::stoi(row.substr(pa.size() + 1, numEnd - pa.size() - 1));
    const std::string text = row.substr(numEnd + 1);
    if (sep == '-') {
      EXPECT_LE(text.size(), 4096u) << "preview of line " << line;
      continue;
    }
    const int k = nextHit++;
    EXPECT_EQ(line, k == 0 ? 1 : k + 2);
    EXPECT_EQ(text, "1:needle " + std::to_string(k));
  }
  EXPECT_GE(nextHit, 1);
  // The first hit's block was printed whole before the signal: the long line
  // after it shows its first 4096 characters.
  EXPECT_NE(r.out.find(pa + "-2-" + std::string(4096, 'x') + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "Int" : "Term"); });

// ---------------------------------------------------------------------------
// A regular expression that backtracks past its match limit on some lines:
// what it can decide is reported, the lines it gave up on are counted on
// stderr with the first file, and it is not "nothing found".

TEST(CliFaults, LinesARegExpGivesUpOnAreCountedNeverMissedSilently) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  const std::string evil = std::string(40, 'x') + "z xy\n";
  t.Write("a.txt", std::string(20, 'x') + " needle\n");
  t.Write("b.txt", evil + "plain\n" + evil);
  t.Write("c.txt", evil);
  const RunResult r = RunCli({"--sort-name", "--stats", "-j", "3", "-e", "(x+x+)+y|needle", t.Root().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{t.P("a.txt") + ":1:22:" + std::string(20, 'x') + " needle"});
  EXPECT_NE(r.err.find("[1 : 1/3][given up: 3]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sifter-cli: 3 lines given up at the regular expression's match limit, the first in " +
                       t.P("b.txt") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("sifter-cli: " + t.P("b.txt") + ": the regular expression gave up"), std::string::npos)
      << r.err;

  // Given-up lines and nothing else: exit 1, and still said.
  const RunResult none = RunCli({"-e", "(x+x+)+y", t.P("c.txt")});
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_NE(none.err.find("1 line given up"), std::string::npos) << none.err;
}

// A pattern is searched whole up to its stated maximum: a part of it finds
// lines the whole does not (the beginning of a string; an empty alternative
// that matches every line). A longer one is refused with a message.
TEST(CliFaults, LongPatternsAreSearchedWholeOrRefused) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  std::string whole;
  for (int i = 0; i < 75; ++i) whole += "正規表現";  // 300 characters
  const std::string head = whole.substr(0, 254 * 3);
  t.Write("a.txt", head + "\n" + whole + "\n");
  t.Write("b.txt", "plain\nx needle\n");
  const RunResult r = RunCli({whole, t.P("a.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, t.P("a.txt") + ":2:1:" + whole + "\n");
  const RunResult rx = RunCli({"-e", std::string(253, 'z') + "|needle", t.P("b.txt")});
  EXPECT_EQ(rx.status, 0) << rx.err;
  EXPECT_EQ(rx.out, t.P("b.txt") + ":2:3:x needle\n");

  const RunResult most = RunCli({std::string(8192, 'x'), t.Root().string()});
  EXPECT_EQ(most.status, 1) << most.err;
  EXPECT_EQ(most.err, "");
  const RunResult tooLong = RunCli({std::string(8193, 'x'), t.Root().string()});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.out, "");
  EXPECT_EQ(tooLong.err, "sifter-cli: the pattern is longer than 8192 characters\n");
}

// --cache searches local copies: made on the first search, read again while
// a file's time stamp holds, made again when the file changes between two
// searches. A file that cannot be copied is named on stderr and searched
// where it is.

class CacheHome {
 public:
  explicit CacheHome(const std::string& path) {
    if (const char* old = std::getenv("XDG_CACHE_HOME")) m_old = old;
    m_had = std::getenv("XDG_CACHE_HOME") != nullptr;
    ::setenv("XDG_CACHE_HOME", path.c_str(), 1);
  }
  ~CacheHome() {
    if (m_had) ::setenv("XDG_CACHE_HOME", m_old.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
  }

 private:
  bool m_had = false;
  std::string m_old;
};

std::string ReadAll(const fs::path& p) {
  std::string s;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

TEST(CliFaults, TheCopyCacheIsSearchedAndFollowsFilesThatChange) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  const CacheHome home(t.P("home"));
  const fs::path ccache = t.Root() / "home" / "sifter" / "ccache";
  t.Write("src/a.txt", "one needle\n");
  t.Write("src/b.txt", "two needle\n");
  const std::vector<std::string> args = {"--cache", "--sort-name", "needle", t.P("src")};
  RunResult r = RunCli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{t.P("src/a.txt") + ":1:5:one needle",
                                                    t.P("src/b.txt") + ":1:5:two needle"}));
  // Every file of a folder has its copy in one digest folder.
  std::map<std::string, fs::path> copies;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(ccache, ec))
    if (e.is_regular_file()) copies[e.path().filename().string()] = e.path();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies["a.txt"].parent_path(), copies["b.txt"].parent_path());
  EXPECT_EQ(copies["a.txt"].parent_path().filename().string().size(), 32u);

  // Between the searches a.txt changes; b.txt does not, but its copy is
  // altered behind the cache's back (keeping its time): what the second
  // search shows of it proves the copy is read.
  t.Write("src/a.txt", "one changed needle\n");
  struct stat st {};
  ASSERT_EQ(::stat(t.P("src/a.txt").c_str(), &st), 0);
  st.st_mtim.tv_sec += 10;
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.P("src/a.txt").c_str(), times, 0), 0);
  ASSERT_EQ(::stat(copies["b.txt"].c_str(), &st), 0);
  {
    std::FILE* f = std::fopen(copies["b.txt"].c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("two copied needle\n", f);
    std::fclose(f);
  }
  times[0] = st.st_atim;
  times[1] = st.st_mtim;
  ASSERT_EQ(::utimensat(AT_FDCWD, copies["b.txt"].c_str(), times, 0), 0);
  r = RunCli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{t.P("src/a.txt") + ":1:13:one changed needle",
                                                    t.P("src/b.txt") + ":1:12:two copied needle"}));
  EXPECT_EQ(ReadAll(copies["a.txt"]), "one changed needle\n");
  EXPECT_EQ(r.err, "");

  // No room for copies: each file is named, and searched where it is.
  fs::remove_all(ccache);
  t.Write("home/sifter/ccache", "a file where the cache folder belongs");
  t.Write("src/a.txt", "one fresh needle\n");
  r = RunCli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{t.P("src/a.txt") + ":1:11:one fresh needle",
                                                    t.P("src/b.txt") + ":1:5:two needle"}));
  for (const char* name : {"src/a.txt", "src/b.txt"})
    EXPECT_NE(r.err.find("sifter-cli: " + t.P(name) + " could not be copied to the cache"), std::string::npos)
        << r.err;
}

// ---------------------------------------------------------------------------
// Paths past PATH_MAX: a tree 5,000 folders deep is walked to its end, its
// files are read and their preview lines loaded, and the names matched.

TEST(CliFaults, ATreeFiveThousandFoldersDeepIsSearchedToItsEnd) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  t.Write("top.txt", "needle at the top\n");
  const TDeepTree tree(t.Root().string(), "d", 5000, "deep.txt", "before\nneedle at depth 5000\nafter\n");
  ASSERT_TRUE(tree.Ok());
  // One more file two levels up, next to the chain.
  const std::string mid = tree.Folder(4998);
  {
    const TDeepTree beside(t.Root().string(), "d", 4998, "mid.txt", "needle at depth 4998\n");
    ASSERT_TRUE(beside.Ok());
    ASSERT_GT(tree.Leaf().size(), 2u * PATH_MAX);
    const RunResult r = RunCli({"--sort-name", "-C", "1", "--debug", "needle", t.Root().string()});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const std::vector<std::string> want = {t.P("top.txt") + ":1:1:needle at the top",
                                           mid + "/mid.txt:1:1:needle at depth 4998",
                                           tree.Leaf() + "-1-before",
                                           tree.Leaf() + ":2:1:needle at depth 5000",
                                           tree.Leaf() + "-3-after",
                                           "--"};
    EXPECT_EQ(Lines(r.out), want);
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err.substr(0, 2000);

    // The name search reaches the deepest names too, and the deep file
    // given as the start point is found.
    const RunResult n = RunCli({"-n", "deep.txt", t.Root().string()});
    EXPECT_EQ(n.status, 0) << n.err.substr(0, 2000);
    EXPECT_EQ(n.out, tree.Leaf() + "\n");
    const RunResult f = RunCli({"depth", tree.Leaf()});
    EXPECT_EQ(f.out, tree.Leaf() + ":2:11:needle at depth 5000\n") << f.err.substr(0, 2000);
  }
}

// ---------------------------------------------------------------------------
// The output file inside the searched tree is never read back.

TEST(CliFaults, TheOutputFileIsNotSearched) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  std::vector<std::string> want;
  std::string text;
  for (int l = 0; l < 1000; ++l) text += "needle " + std::to_string(l) + "\n";
  for (const char* name : {"a.txt", "z.txt", "b/c.txt"}) {  // the order of --sort-name
    t.Write(name, text);
    for (int l = 0; l < 1000; ++l)
      want.push_back(t.P(name) + ":" + std::to_string(l + 1) + ":1:needle " + std::to_string(l));
  }
  for (const char* out : {"out.txt", "b/zz-out.txt"}) {
    SCOPED_TRACE(out);
    const int fd = ::open(t.P(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // A link to it is the same file: skipped too.
    fs::remove(t.Root() / "link.txt");
    fs::create_symlink(t.P(out), t.Root() / "link.txt");
    SpawnOptions o;
    o.stdoutFd = fd;
    const RunResult r = RunCli({"--sort-name", "-j", "2", "needle", t.Root().string()}, o);
    ::close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(t.P(out), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Lines(written), want);
    fs::remove(t.P(out));
  }
}

// ---------------------------------------------------------------------------
// Command-line bytes that are not UTF-8 name what the walker finds.

TEST(CliFaults, FoldersAndPatternsThatAreNotUtf8) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  const std::string odd = "d\xe9x";  // Latin-1 é
  t.Write(odd + "/f\xe9.txt", "needle\n");
  t.Write("plain/g.txt", "needle\n");
  const RunResult r = RunCli({"needle", t.P(odd)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, t.P(odd + "/f\xe9.txt") + ":1:1:needle\n");
  // The same bytes as a name pattern and as a file mask.
  const RunResult n = RunCli({"--sort-name", "-n", "\xe9", t.Root().string()});
  EXPECT_EQ(n.out, t.P(odd) + "\n" + t.P(odd + "/f\xe9.txt") + "\n") << n.err;
  const RunResult m = RunCli({"-m", "*\xe9.txt", "needle", t.Root().string()});
  EXPECT_EQ(m.out, t.P(odd + "/f\xe9.txt") + ":1:1:needle\n") << m.err;
}

// ---------------------------------------------------------------------------
// What a command-line user meets: the current folder by default, usage
// errors in one line, a bad regular expression reported, colours.

TEST(CliUse, NoFolderSearchesTheCurrentOne) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  t.Write("sub/b.txt", "x\n東京 needle\n");
  SpawnOptions o;
  o.cwd = t.Root().string();
  const RunResult r = RunCli({"東京"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sub/b.txt:2:1:東京 needle\n");
  const RunResult dot = RunCli({"東京", "."}, o);
  EXPECT_EQ(dot.out, "./sub/b.txt:2:1:東京 needle\n");
}

TEST(CliUse, UsageErrorsAreOneLine) {
  const std::vector<std::string> cases[] = {
      {}, {"-j"}, {"-j", "99", "x"}, {"--bogus", "x"}, {"--color", "sometimes", "x"}, {"x", "a", "b"}};
  for (const auto& args : cases) {
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("(see --help)\n"), std::string::npos) << r.err;
  }
}

TEST(CliUse, ARegularExpressionThatDoesNotCompileIsAnError) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  t.Write("a.txt", "( ) [ \n");
  for (const auto& [pattern, offset] : {std::pair<std::string, std::string>{"(", "1"}, {"a[b", "3"}, {"x{2,1}", "5"}}) {
    const RunResult r = RunCli({"-e", pattern, t.Root().string()});
    EXPECT_EQ(r.status, 2) << pattern;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("sifter-cli: regular expression error at offset " + offset + ": ", 0), 0u) << r.err;
  }
  // What compiles, or never reaches the library, searches as before.
  EXPECT_EQ(RunCli({"-e", "\\(", t.Root().string()}).status, 0);
  EXPECT_EQ(RunCli({"-s", "(", t.Root().string()}).status, 0);
  EXPECT_EQ(RunCli({"(", t.Root().string()}).status, 0);
}

// A terminal for the child's standard output; the test reads what it shows.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // What arrived so far (the child has ended).
  std::string Drain() const {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) break;
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

TEST(CliUse, ColoursOnATerminalPlainInAPipe) {
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  t.Write("a.txt", "one\nx needle y needle\nthree\n");
  const std::string path = t.P("a.txt");
  const std::string plain = path + ":2:3:x needle y needle\n";
  const std::string colored = "\x1b[35m" + path + "\x1b[0m:\x1b[32m2\x1b[0m:\x1b[32m3\x1b[0m:x \x1b[1;31mneedle\x1b[0m y needle\n";
  EXPECT_EQ(RunCli({"needle", t.Root().string()}).out, plain);
  EXPECT_EQ(RunCli({"--color", "always", "needle", t.Root().string()}).out, colored);
  SpawnOptions noColor;
  noColor.env = {"NO_COLOR=1"};
  EXPECT_EQ(RunCli({"--color", "always", "needle", t.Root().string()}, noColor).out, colored);
  // Context lines keep their colours of path and number only.
  EXPECT_EQ(RunCli({"--color", "always", "-C", "1", "-e", "n[e]+dle", t.Root().string()}).out,
            "\x1b[35m" + path + "\x1b[0m-\x1b[32m1\x1b[0m-one\n" + colored + "\x1b[35m" + path +
                "\x1b[0m-\x1b[32m3\x1b[0m-three\n--\n");

  // On a terminal: colours unless NO_COLOR says otherwise or --color never.
  struct Case {
    std::vector<std::string> env;
    std::string color;
    bool want;
  };
  const Case cases[] = {{{"NO_COLOR", "TERM=xterm"}, "", true},         {{"NO_COLOR=1", "TERM=xterm"}, "", false},
                        {{"NO_COLOR=", "TERM=xterm"}, "", true},        {{"NO_COLOR", "TERM=dumb"}, "", false},
                        {{"NO_COLOR", "TERM=xterm"}, "never", false},   {{"NO_COLOR=1", "TERM=xterm"}, "always", true}};
  for (const auto& c : cases) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    std::vector<std::string> args = {"needle", t.Root().string()};
    if (!c.color.empty()) args.insert(args.begin(), {"--color", c.color});
    SpawnOptions o;
    o.stdoutFd = pty.slave;
    o.env = c.env;
    const RunResult r = RunCli(args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string shown = pty.Drain();
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());  // the terminal's own CR LF
    EXPECT_EQ(shown, c.want ? colored : plain) << c.color << " " << (c.env.empty() ? "" : c.env[0]);
  }
}

}  // namespace

namespace {

// A line that the machine has no memory for (here: an address-space limit
// below what a 100 MiB line needs) skips its file with a word; the files
// after it are searched and shown, with one worker and with several (whose
// found queue waits for that file's end).
TEST(CliFaults, AFileWithoutMemoryForItsLineIsSkippedAndTheSearchGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#endif
  TempTree t;
  ASSERT_FALSE(t.Root().empty());
  t.Write("a.txt", std::string(100u << 20, 'x'));
  t.Write("b.txt", "needle b\n");
  t.Write("c.txt", "needle c\n");
  // With one malloc arena the program runs in well under 100 MiB; holding
  // the line would take 128 MiB more.
  SpawnOptions limited;
  limited.addressSpace = rlim_t{160} << 20;
  for (const char* workers : {"1", "3"}) {
    const RunResult r = RunCli({"--sort-name", "--debug", "-j", workers, "needle", t.Root().string()}, limited);
    EXPECT_EQ(r.status, 0) << workers << " " << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{t.P("b.txt") + ":1:1:needle b", t.P("c.txt") + ":1:1:needle c"}))
        << workers;
    EXPECT_NE(r.err.find("[ERROR] search: " + t.P("a.txt")), std::string::npos) << workers << " " << r.err;
  }
}

}  // namespace
