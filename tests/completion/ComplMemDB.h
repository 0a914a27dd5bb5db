// An in-memory completion database for tests: it keeps the stamps and the
// harvested lines and words in memory, under one lock, and answers queries
// from the words. Engine tests use it to see what the workers record.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commonLib/prgcommon.h"
#include "completion/Compleasydb.h"

class TComplMemDB final : public TComplDB {
 public:
  struct Harvested {
    std::u16string path;
    std::u16string line;  // byte lines are stored converted
    bool bytes = false;
    bool utf8 = false;
  };

  bool Query(std::u16string_view text, bool caseSensitive, TStringList& out, int max) override {
    std::lock_guard lock(m_lock);
    if (!m_open || max <= 0) return false;
    int added = 0;
    for (const auto& w : m_words) {
      if (added >= max) break;
      if (w.size() < text.size()) continue;
      bool prefix = true;
      for (std::size_t i = 0; i < text.size() && prefix; ++i)
        prefix = caseSensitive ? w[i] == text[i] : CharLowerW(w[i]) == CharLowerW(text[i]);
      if (!prefix) continue;
      out.Emplace(w);
      ++added;
    }
    return added > 0;
  }
  void StartHarvest(int tab) override {
    std::lock_guard lock(m_lock);
    m_starts.push_back(tab);
    if (!m_failOpen) m_open = true;
  }
  bool IsOpen() override {
    std::lock_guard lock(m_lock);
    return m_open;
  }
  TComplStamp StoredStamp(std::u16string_view path) override {
    std::lock_guard lock(m_lock);
    const auto it = m_stamps.find(std::u16string(path));
    return it == m_stamps.end() ? 0 : it->second;
  }
  void SetStamp(std::u16string_view path, TComplStamp stamp) override {
    std::lock_guard lock(m_lock);
    if (m_open) m_stamps[std::u16string(path)] = stamp;
  }
  void HarvestLine(std::u16string_view line, std::u16string_view path) override {
    Record({std::u16string(path), std::u16string(line), false, false});
  }
  void HarvestLine(std::string_view line, std::u16string_view path, bool isUtf8) override {
    Record({std::u16string(path), isUtf8 ? Utf8ToWide(line) : AnsiToWide(line), true, isUtf8});
  }
  // A batch is kept as one line of its words as found.
  void HarvestBatch(TComplWordBatch& batch, std::u16string_view path) override {
    std::u16string line;
    for (std::size_t i = 0; i < batch.Count(); ++i) line += std::u16string(batch.Word(i)) + u" ";
    batch.Clear();
    if (!line.empty()) Record({std::u16string(path), line, false, false});
  }
  void Clear(int tab) override {
    std::lock_guard lock(m_lock);
    m_clears.push_back(tab);
    m_open = false;
    m_stamps.clear();
    m_words.clear();
    m_lines.clear();
  }

  // What was recorded, for the tests' checks.
  std::vector<Harvested> Lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }
  std::vector<int> Starts() const {
    std::lock_guard lock(m_lock);
    return m_starts;
  }
  // Makes StartHarvest fail to open, as a store that cannot be created.
  void FailOpen(bool fail) {
    std::lock_guard lock(m_lock);
    m_failOpen = fail;
  }

 private:
  void Record(Harvested h) {
    std::lock_guard lock(m_lock);
    if (!m_open) return;
    // Words: runs of anything but spaces and ASCII punctuation.
    std::u16string word;
    for (char16_t c : h.line + u' ') {
      const bool sep = c <= 0x20 || (c < 0x80 && !IsWordChar(c));
      if (!sep) word.push_back(c);
      else if (!word.empty()) m_words.insert(std::exchange(word, {}));
    }
    m_lines.push_back(std::move(h));
  }

  mutable std::mutex m_lock;
  bool m_open = false;
  bool m_failOpen = false;
  std::map<std::u16string, TComplStamp> m_stamps;
  std::set<std::u16string> m_words;
  std::vector<Harvested> m_lines;
  std::vector<int> m_starts;
  std::vector<int> m_clears;
};
