// The background folder listing behind the directory field's popup: for each
// ";"-separated part of the typed text, the folders whose path begins with
// that part. Results go to a sink on the listing thread; the window hands
// them to its own thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commonLib/uxstr.h"
#include "engine/Threadtask.h"

struct TDirListEntry {
  __uxstrW folder;  // the full folder path, as it goes into the field
  int part = 0;     // which ";"-separated part of the text it completes
};

// The parts of a directory text: split at ";", blanks around each part kept
// out of the part's range. Ranges are [begin, end) offsets into the text.
struct TDirTextPart {
  int begin = 0;
  int end = 0;
};
std::vector<TDirTextPart> SplitDirText(std::u16string_view text);

// The text with the given part replaced by folder.
__uxstrW ReplaceDirPart(std::u16string_view text, int part, std::u16string_view folder);

class TDirListTask : public TThreadTask {
 public:
  // Called on the listing thread for each folder, then once with done = true.
  using Sink = std::function<void(const TDirListEntry& entry, bool done)>;
  static constexpr std::size_t kMaxEntries = 1000;

  TDirListTask(__uxstrW text, Sink sink) : m_text(std::move(text)), m_sink(std::move(sink)) {}
  ~TDirListTask() override;

  // Lists synchronously; the thread runs this too. Stops early when
  // terminated; the end is always reported.
  void List();

 protected:
  void Execute() override { List(); }

 private:
  __uxstrW m_text;
  Sink m_sink;
};
