// A shared library loaded at run time by file name, with its functions bound
// by name. Owns the module: the destructor unloads it.
#pragma once

#include <string>

class TDllLoader {
 public:
  TDllLoader() = default;
  TDllLoader(const TDllLoader&) = delete;
  TDllLoader& operator=(const TDllLoader&) = delete;
  virtual ~TDllLoader();

  // Loads the library (a bare name goes through the system's search path).
  // False when it cannot be loaded; Error() then says why.
  bool Load(const std::string& name);
  void Free();
  bool IsLoaded() const noexcept { return m_module != nullptr; }
  // The address of an exported function, or null.
  void* Symbol(const char* name) const;
  template <class F>
  bool Bind(F& fn, const char* name) const {
    fn = reinterpret_cast<F>(Symbol(name));
    return fn != nullptr;
  }
  const std::string& Error() const noexcept { return m_error; }

  // The number of users of a library that is shared by reference (0 at
  // start); the owner's lock guards it together with the loading.
  int& UseCount() noexcept { return m_useCount; }

 private:
  void* m_module = nullptr;
  std::string m_error;
  int m_useCount = 0;
};
