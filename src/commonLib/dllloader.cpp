#include "commonLib/dllloader.h"

#include <dlfcn.h>

TDllLoader::~TDllLoader() { Free(); }

bool TDllLoader::Load(const std::string& name) {
  Free();
  m_module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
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
