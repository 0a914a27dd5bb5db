/*
 * Loads an engine library, binds its exports by name and drives one dictionary through them.
 * Libraries are shared by the whole process in a map behind a lock, while each dictionary object
 * owns its engine handle. OpenFile must succeed first: it closes the previous file, binds, creates
 * the handle, opens the file and prepares the search. Until then lookups, records and walks return
 * false.
 */
#include "completion/Dlldic.h"

#include <map>
#include <memory>
#include <mutex>

#include "commonLib/appfolders.h"
#include "commonLib/dllloader.h"
#include "commonLib/prgcommon.h"

namespace {

struct TLoadedEngine {
  TDllLoader module;
  TLexaEntryPoints fn;
  bool ok = false;
};

// Engine libraries live from first use to program end, one per file name.
std::mutex g_engineLock;
// Allocated once and never destroyed, so entry points stay valid for dictionary objects that are
// destroyed late at program end.
std::map<std::string, std::unique_ptr<TLoadedEngine>>& Engines() {
  static auto* m = new std::map<std::string, std::unique_ptr<TLoadedEngine>>();
  return *m;
}

const TLoadedEngine* LoadEngine(const char* name) {
  const std::string path = ProgramFolder() + "/" + name;
  std::lock_guard lock(g_engineLock);
  // The slot is filled before loading, so a failed load is remembered too and later calls for the
  // same path return null without retrying.
  auto& slot = Engines()[path];
  if (slot) return slot->ok ? slot.get() : nullptr;
  slot = std::make_unique<TLoadedEngine>();
  TLoadedEngine& e = *slot;
  if (!e.module.Load(path)) return nullptr;
  TLexaEntryPoints& f = e.fn;
  e.module.Bind(f.CreateHandle, "LXCreateHandle");
  e.module.Bind(f.DeleteHandle, "LXDeleteHandle");
  e.module.Bind(f.Open, "LXOpen");
  e.module.Bind(f.Create, "LXCreate");
  e.module.Bind(f.Close, "LXClose");
  e.module.Bind(f.SetFastMode, "LXSetFastMode");
  e.module.Bind(f.InitSearch, "LXInitSearch");
  e.module.Bind(f.GetErrorCode, "LXGetErrorCode");
  e.module.Bind(f.Find, "LXFind");
  e.module.Bind(f.Record, "LXRecord");
  e.module.Bind(f.SetAllSearch, "LXSetAllSearch");
  e.module.Bind(f.JumpAS, "LXJumpAS");
  e.module.Bind(f.GetNextSearch, "LXGetNextSearch");
  e.module.Bind(f.DicCheck, "LXDicCheck");
  // DicCheck is not among the required exports; Check tests for it before calling.
  e.ok = f.Complete();
  return e.ok ? &e : nullptr;
}

}  // namespace

DllDictionary::~DllDictionary() { Close(); }

bool DllDictionary::Bind(const char* libraryName) {
  if (m_fn) return true;
  const TLoadedEngine* e = libraryName && *libraryName ? LoadEngine(libraryName) : nullptr;
  if (!e) {
    m_error = LXERR_CANNOT_OPEN;
    return false;
  }
  m_module = &e->module;
  m_fn = &e->fn;
  return true;
}

int DllDictionary::EngineError() const {
  // Called after a failure, so a zero code becomes LXERR_OTHER and the failure is not stored as
  // success.
  const int e = m_handle ? m_fn->GetErrorCode(m_handle) : LXERR_NOT_OPEN;
  return e ? e : LXERR_OTHER;
}

bool DllDictionary::Close() {
  bool ok = true;
  if (m_handle) {
    if (m_open && m_fn->Close(m_handle) != 1) {
      m_error = EngineError();
      ok = false;
    }
    // The handle goes even when closing failed, so a second Close, such as the destructor's, does
    // nothing.
    m_fn->DeleteHandle(m_handle);
    m_handle = nullptr;
  }
  m_open = false;
  return ok;
}

bool DllDictionary::Check(std::string* message) {
  if (!m_open || !m_fn->DicCheck) return false;
  LXCheckReport r{};
  r.size = sizeof r;
  const bool ok = m_fn->DicCheck(m_handle, &r) == 1 && r.error == 0;
  if (message) *message = r.message;
  return ok;
}

bool DllDictionaryT<char16_t>::OpenFile(const std::string& path, bool create) {
  Close();
  m_fileName = path;
  if (!Bind(LibraryName())) return false;
  m_handle = m_fn->CreateHandle();
  if (!m_handle) {
    m_error = LXERR_MEMORY;
    return false;
  }
  const std::u16string wpath = U16(path);
  std::uint32_t options = 0;
  const int ok = create ? m_fn->Create(m_handle, wpath.c_str(), &options) : m_fn->Open(m_handle, wpath.c_str(), 0);
  if (ok != 1) {
    // The code is read first: Close deletes the handle, after which EngineError could only give
    // LXERR_NOT_OPEN.
    m_error = EngineError();
    Close();
    return false;
  }
  m_open = true;
  m_fn->InitSearch(m_handle, nullptr, 4);
  if (m_fn->SetFastMode(m_handle, 1) != 1) {
    m_error = EngineError();
    Close();
    return false;
  }
  m_error = 0;
  return true;
}

bool DllDictionaryT<char16_t>::Exists(std::u16string_view word) {
  if (!m_open) return false;
  // A miss leaves the engine's error code as it was: only changes tell.
  return m_fn->Find(m_handle, Z(word), nullptr) == 1;
}

bool DllDictionaryT<char16_t>::Lookup(std::u16string_view word, std::u16string& translation) {
  if (!m_open) return false;
  LXWordData d{};
  if (m_fn->Find(m_handle, Z(word), &d) != 1) return false;
  translation.assign(d.translation ? d.translation : u"");
  return true;
}

bool DllDictionaryT<char16_t>::Record(std::u16string_view word, std::u16string_view translation) {
  if (!m_open) return false;
  // Views need not end in NUL, and the buffer behind Z holds one string at a time, so both get
  // their own copy.
  std::u16string w(word), t(translation);
  LXWordData d{};
  d.word = w.c_str();
  d.translation = t.c_str();
  if (m_fn->Record(m_handle, &d) == 1) return true;
  m_error = EngineError();
  return false;
}

bool DllDictionaryT<char16_t>::BeginPrefixWalk(std::u16string_view prefix) {
  if (!m_open) return false;
  if (m_fn->SetAllSearch(m_handle, 0, 4) != 1) {
    m_error = EngineError();
    return false;
  }
  // Success is 0 here, unlike the 1 of the call above. The walk has no upper end: Next runs on
  // past the prefix, so the caller must compare each word.
  if (m_fn->JumpAS(m_handle, Z(prefix), 0, 1) != 0) {
    m_error = EngineError();
    return false;
  }
  return true;
}

bool DllDictionaryT<char16_t>::Next(std::u16string& word) {
  if (!m_open) return false;
  LXWordData d{};
  int r;
  // 0 means step again, 1 an entry, -1 an error; other values end the walk without touching the
  // error code.
  while ((r = m_fn->GetNextSearch(m_handle, &d)) == 0) {
  }
  if (r != 1) {
    if (r == -1) m_error = EngineError();
    return false;
  }
  word.assign(d.word ? d.word : u"");
  return true;
}
