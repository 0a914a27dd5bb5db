#include "engine/Migemodll.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Enginelog.h"
#include "engine/Foldfind.h"

namespace {

std::mutex g_romajiLock;  // guards everything below and every query
std::unique_ptr<TMigemo> g_migemo;
std::string g_library = kMigemoLibrary;
std::string g_dictionary;  // empty: the default

std::string ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

bool Readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

std::string ResolveDict() {
  if (!g_dictionary.empty()) return g_dictionary;
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
    const std::string beside = dir + "/dict/migemo-dict";
    if (Readable(beside)) return beside;
  }
  return kMigemoSystemDict;
}

}  // namespace

bool TMigemoLoader::LoadMigemo(const std::string& name) {
  if (!Load(name)) return false;
  if (!Bind(migemo_open, "migemo_open") || !Bind(migemo_close, "migemo_close") ||
      !Bind(migemo_query, "migemo_query") || !Bind(migemo_release, "migemo_release")) {
    Free();
    return false;
  }
  Bind(migemo_is_enable, "migemo_is_enable");
  return true;
}

TMigemo::~TMigemo() {
  if (m_handle) m_loader.migemo_close(m_handle);
}

bool TMigemo::Open(const std::string& library, const std::string& dictionary) {
  if (!m_loader.LoadMigemo(library)) {
    EngineLog("Migemo DLL load error");
    return false;
  }
  // The library opens a missing dictionary without complaint and then only
  // echoes the query: check first.
  if (Readable(dictionary)) m_handle = m_loader.migemo_open(dictionary.c_str());
  if (m_handle && m_loader.migemo_is_enable && !m_loader.migemo_is_enable(m_handle)) {
    m_loader.migemo_close(m_handle);
    m_handle = nullptr;
  }
  if (!m_handle) {
    EngineLog("Migemo open error");
    return false;
  }
  return true;
}

__uxstrW TMigemo::Query(std::u16string_view word) {
  if (!m_handle || word.size() > kMaxRomajiWord) return {};
  // The dictionary is UTF-8, so queries and answers are too. An empty query
  // makes the library read past its text: never send one.
  const __uxstrA bytes = WideToUtf8(word);
  if (bytes.empty()) return {};
  unsigned char* answer = m_loader.migemo_query(m_handle, reinterpret_cast<const unsigned char*>(bytes.c_str()));
  if (!answer) return {};
  __uxstrW result = Utf8ToWide(reinterpret_cast<const char*>(answer));
  m_loader.migemo_release(m_handle, answer);
  return result;
}

__uxstrW ExpandRomaji(std::u16string_view word) {
  if (word.size() > kMaxRomajiWord) {
    EngineLog("romaji word too long: %zu > %zu units, searched as typed", word.size(), kMaxRomajiWord);
    return {};
  }
  std::lock_guard lock(g_romajiLock);
  if (!g_migemo) {
    auto migemo = std::make_unique<TMigemo>();
    if (!migemo->Open(g_library, ResolveDict())) {
      EngineLog("migemo open error");
      return {};
    }
    g_migemo = std::move(migemo);
  }
  __uxstrW result = g_migemo->Query(word);
  if (result.empty()) EngineLog("migemo query error");
  return result;
}

std::unique_ptr<TBregonig> CreateRomajiRegExp(std::u16string_view word, SearchFlags flags) {
  const __uxstrW expansion = ExpandRomaji(word);
  if (expansion.empty()) return nullptr;
  return CompileRomajiExpansion(FoldRegExp(expansion, flags));
}

std::unique_ptr<TBregonig> CompileRomajiExpansion(std::u16string_view expansion) {
  auto rx = CreateRegExp(expansion, true);
  if (!rx) {
    EngineLog("create_regexp@romaji error");
    return nullptr;
  }
  // The library copies what it does not convert into the expression
  // unescaped, so a word with "(" can give an expression that does not
  // compile; the word is then searched as typed.
  if (!rx->IsCompiled()) return nullptr;
  return rx;
}

void SetMigemoLocation(const std::string& library, const std::string& dictionary) {
  std::lock_guard lock(g_romajiLock);
  g_migemo.reset();
  g_library = library.empty() ? std::string(kMigemoLibrary) : library;
  g_dictionary = dictionary;
}

std::string MigemoDictPath() {
  std::lock_guard lock(g_romajiLock);
  return ResolveDict();
}
