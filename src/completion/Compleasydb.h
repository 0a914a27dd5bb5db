// The completion database of a search tab, as its callers see it: the search
// engine records the words of searched files into it (harvesting) and the
// pattern box asks it for completions. Every operation may be called from
// several worker threads and the GUI thread at once; an implementation
// serialises them internally.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "commonLib/flexarray.h"

// The low 32 bits of a file's last-write time as a Windows file time; 0 means
// "unknown".
using TComplStamp = std::uint32_t;

class TComplDB {
 public:
  virtual ~TComplDB() = default;
  // Appends at most max candidates that begin with text; true when it
  // appended one or more. A closed database answers false.
  virtual bool Query(std::u16string_view text, bool caseSensitive, TStringList& out, int max) = 0;
};

class TComplEasyDB : public TComplDB {
 public:
  // GUI thread, when a search starts with sfCollectWords: opens the tab's
  // stores if they are not open yet; a failure leaves the database closed,
  // silently.
  virtual void StartHarvest(int tab) = 0;
  // Worker threads: true when harvesting can record.
  virtual bool IsOpen() = 0;
  // Worker threads: the stamp recorded for path, 0 when none.
  virtual TComplStamp StoredStamp(std::u16string_view path) = 0;
  // Worker threads: records the stamp for path, replacing an earlier one.
  virtual void SetStamp(std::u16string_view path, TComplStamp stamp) = 0;
  // Worker threads, once per line of a harvested file: records the line's
  // words. path does not change what is recorded.
  virtual void HarvestLine(std::u16string_view line, std::u16string_view path) = 0;
  // The same for a line kept as bytes: UTF-8, or the ANSI code page.
  virtual void HarvestLine(std::string_view line, std::u16string_view path, bool isUtf8) = 0;
  // GUI thread: closes the stores and deletes everything recorded for the
  // tab; the database is closed afterwards.
  virtual void Clear(int tab) = 0;
};

// A database that never opens: nothing is recorded and nothing is found.
// It stands in where no dictionary engine is available.
class TComplNeverOpenDB final : public TComplEasyDB {
 public:
  bool Query(std::u16string_view, bool, TStringList&, int) override { return false; }
  void StartHarvest(int) override {}
  bool IsOpen() override { return false; }
  TComplStamp StoredStamp(std::u16string_view) override { return 0; }
  void SetStamp(std::u16string_view, TComplStamp) override {}
  void HarvestLine(std::u16string_view, std::u16string_view) override {}
  void HarvestLine(std::string_view, std::u16string_view, bool) override {}
  void Clear(int) override {}
};

// The database a search process embeds for its tab.
std::unique_ptr<TComplEasyDB> CreateComplEasyDB();
