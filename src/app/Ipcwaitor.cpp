/*
 * Receives search words from other programs through a watched file and passes them to a callback.
 * Start prepares the folder, sets up the inotify watch and the wake descriptor, and launches the
 * thread that runs Run. Each change wakes Run, which lets the writer settle and calls ReadBox;
 * that takes the bytes, decodes them, parses the lines and hands on the matching words. Stop wakes
 * and joins the thread before it releases what the thread uses.
 */
#include "app/Ipcwaitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commonLib/appfolders.h"
#include "commonLib/crashreport.h"
#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"

namespace {

// The writer's head start before the file is read.
constexpr int kSettleMs = 10;

}  // namespace

__uxstrW DecodeDropBoxText(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return Utf8ToWide(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    __uxstrW text;
    text.reserve((bytes.size() - 2) / 2);
    // Stopping at i + 1 drops an odd last byte: of 5 bytes, 2 and 3 form one unit and 4 is
    // ignored. The unsigned casts keep a byte such as 0xE9 from being sign-extended over the upper
    // half.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
  }
  return AnsiToWide(bytes);
}

bool ParseDropBoxLine(std::u16string_view line, TDropBoxLine& out) {
  if (line.substr(0, 2) != u"p:") return false;
  const std::u16string_view rest = line.substr(2);
  const std::size_t first = rest.find(u',');
  if (first == std::u16string_view::npos) return false;
  // Just the first two commas split the line, so "p:Simulate,InputWord,a,b" gives the data "a,b".
  const std::size_t second = rest.find(u',', first + 1);
  if (second == std::u16string_view::npos) return false;
  out.topic = __uxstrW(rest.substr(0, first));
  out.item = __uxstrW(rest.substr(first + 1, second - first - 1));
  out.data = __uxstrW(rest.substr(second + 1));
  return true;
}

std::vector<TDropBoxLine> ParseDropBoxText(std::u16string_view text) {
  std::vector<TDropBoxLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    TDropBoxLine line;
    // CR LF leaves an empty stretch between its two characters, as blank lines do; end > start
    // skips it.
    if (end > start && ParseDropBoxLine(text.substr(start, end - start), line)) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<__uxstrW> DropBoxWords(std::u16string_view text) {
  std::vector<__uxstrW> words;
  for (TDropBoxLine& l : ParseDropBoxText(text))
    if (l.topic == u"Simulate" && l.item == u"InputWord") words.push_back(std::move(l.data));
  return words;
}

std::string DropBoxFolder() {
  const std::string runtime = RuntimeFolder();
  return runtime.empty() ? std::string() : runtime + "/quarry-dde.d";
}

bool PrepareDropBox(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st{};
  // lstat looks at the link itself, so even a link to a folder counts as no folder and is unlinked
  // instead of followed.
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(folder.c_str());
  if (!EnsurePrivateFolder(folder)) return false;
  const std::string in = folder + "/in";
  // O_TRUNC discards words left from an earlier run, O_NOFOLLOW refuses a link in place of the
  // file, and 0600 keeps other users out.
  const int fd = ::open(in.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool TakeDropBoxBytes(const std::string& inPath, std::string& bytes) {
  bytes.clear();
  // Write access is needed for the ftruncate below. O_NONBLOCK keeps the open from hanging on
  // something like a pipe, which the S_ISREG test then turns away.
  const int fd = ::open(inPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return false;
  }
  const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxDropBoxBytes);
  bytes.resize(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, bytes.data() + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means that the file shrank after fstat; the resize below keeps just the bytes
    // that arrived.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // Emptied even when it was too big, so one flood cannot jam the channel.
  (void)::ftruncate(fd, 0);
  ::close(fd);
  return !bytes.empty();
}

// ---- TIPCWaitor -------------------------------------------------------------------------

TIPCWaitor::~TIPCWaitor() { Stop(); }

bool TIPCWaitor::Start(TWordCallback callback, const std::string& folder) {
  // Ends an earlier watch first: assigning to m_thread while it is still joinable would terminate
  // the program.
  Stop();
  m_folder = folder.empty() ? DropBoxFolder() : folder;
  if (!PrepareDropBox(m_folder)) {
    DebugPrint("drop-box: %s cannot be used", m_folder.c_str());
    return false;
  }
  m_inPath = m_folder + "/in";
  m_notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_notify < 0 || m_wake < 0 ||
      ::inotify_add_watch(m_notify, m_folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
    // m_inPath is already set, so Stop closes whichever descriptor was opened and also removes the
    // prepared file and folder.
    Stop();
    return false;
  }
  // Must be set before the thread starts, since ReadBox calls it without a lock.
  m_callback = std::move(callback);
  m_thread = std::thread([this] {
    const TAltSignalStack altStack;  // a crash on this thread is still reported
    Run();
  });
  return true;
}

// Can be called repeatedly or without a Start, but not from the callback, where the thread would
// join itself. The descriptors are closed after the join because Run polls them until it returns.
void TIPCWaitor::Stop() {
  if (m_thread.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(m_wake, &one, sizeof one);
    m_thread.join();
  }
  if (m_notify >= 0) ::close(m_notify);
  if (m_wake >= 0) ::close(m_wake);
  m_notify = m_wake = -1;
  // An empty path means that nothing was prepared or it is already removed. rmdir fails on a
  // folder that holds other files, which then stays.
  if (!m_inPath.empty()) {
    ::unlink(m_inPath.c_str());
    ::rmdir(m_folder.c_str());
  }
  m_inPath.clear();
  m_callback = nullptr;
}

void TIPCWaitor::Run() {
  pollfd fds[2] = {{m_notify, POLLIN, 0}, {m_wake, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The eventfd is never read, so once signalled it stays ready and whichever poll comes next
    // sees it.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    alignas(inotify_event) char events[4096];
    // The events' content is not needed, just the fact that something changed. Draining the
    // non-blocking queue merges a burst of writes into one read of the box.
    while (::read(m_notify, events, sizeof events) > 0) {
    }
    // Let the writer finish its line; a stop request cuts the wait short.
    pollfd wake{m_wake, POLLIN, 0};
    if (::poll(&wake, 1, kSettleMs) > 0) return;
    ReadBox();
  }
}

void TIPCWaitor::ReadBox() {
  std::string bytes;
  // Repeats until the file is found empty, which picks up lines appended while earlier words were
  // being handled. The truncation itself raises another event; that round finds size 0 and ends at
  // once.
  while (TakeDropBoxBytes(m_inPath, bytes))
    for (const __uxstrW& word : DropBoxWords(DecodeDropBoxText(bytes))) m_callback(word);
}
