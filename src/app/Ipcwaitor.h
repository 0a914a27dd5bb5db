// The drop-box: other programs hand in search words by appending lines
// "p:<topic>,<item>,<data>" to the file "in" of the folder "quarry-dde.d" in
// the per-user runtime folder. A watcher thread reads and empties the file
// whenever it grows and hands on the words of the lines with topic
// "Simulate" and item "InputWord".
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commonLib/uxstr.h"

struct TDropBoxLine {
  __uxstrW topic;
  __uxstrW item;
  __uxstrW data;  // everything after the second comma
};

// The bytes of the "in" file as text: UTF-8 after EF BB BF, UTF-16LE after
// FF FE, else the ANSI code page.
__uxstrW DecodeDropBoxText(std::string_view bytes);
// One line; false unless it begins with "p:" and holds two commas.
bool ParseDropBoxLine(std::u16string_view line, TDropBoxLine& out);
// Every valid line of a text whose lines end in CR and/or LF.
std::vector<TDropBoxLine> ParseDropBoxText(std::u16string_view text);
// The words the text asks to search for, in order.
std::vector<__uxstrW> DropBoxWords(std::u16string_view text);

// "<runtime folder>/quarry-dde.d"; empty when there is no private runtime
// folder.
std::string DropBoxFolder();
// Makes folder (a plain file or link of that name is removed first; the
// folder is private to this user) and an empty "in" in it.
bool PrepareDropBox(const std::string& folder);
// Takes what the file holds: reads it (at most kMaxDropBoxBytes) and empties
// it. False when it cannot be opened or is empty.
inline constexpr std::size_t kMaxDropBoxBytes = std::size_t{4} << 20;
bool TakeDropBoxBytes(const std::string& inPath, std::string& bytes);

class TIPCWaitor {
 public:
  // Called on the watcher thread with each word, in order.
  using TWordCallback = std::function<void(const __uxstrW& word)>;

  TIPCWaitor() = default;
  ~TIPCWaitor();  // Stop
  TIPCWaitor(const TIPCWaitor&) = delete;
  TIPCWaitor& operator=(const TIPCWaitor&) = delete;

  // Prepares the drop-box in folder (DropBoxFolder() when empty) and starts
  // watching it. False, with the channel inactive, when the folder, the
  // file or the watch cannot be made.
  bool Start(TWordCallback callback, const std::string& folder = {});
  // Ends the thread, then deletes "in" and the folder.
  void Stop();
  bool IsActive() const noexcept { return m_thread.joinable(); }
  const std::string& InPath() const noexcept { return m_inPath; }

 private:
  void Run();
  void ReadBox();

  std::string m_folder;
  std::string m_inPath;
  int m_notify = -1;  // inotify descriptor
  int m_wake = -1;    // eventfd that ends the thread
  TWordCallback m_callback;
  std::thread m_thread;
};
