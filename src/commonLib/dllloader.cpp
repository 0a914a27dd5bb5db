#include "commonLib/dllloader.h"

#include <dlfcn.h>

TDllLoader::~TDllLoader() { Free(); }

bool TDllLoader::Load(const std::string& name) {
  Free();
  // Never unmapped once loaded: a library may leave work behind in code of
  // its own or of what it pulled in (a resolver thread, a handler it
  // registered), and a call there after the unmapping would land nowhere.
  // Free still closes the handle, so a later load binds afresh.
  m_module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!m_module) {
    const char* e = ::dlerror();
    m_error = e ? e : "dlopen failed";
    return false;
  }
  m_error.clear();
  return true;
}

void TDllLoader::Free() {
  if (m_module) ::dlclose(m_module);
  m_module = nullptr;
}

void* TDllLoader::Symbol(const char* name) const { return m_module ? ::dlsym(m_module, name) : nullptr; }
