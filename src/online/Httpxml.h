// One XML request whose reply fills registered element texts.
#pragma once

#include <string>

#include "online/Elemparser.h"
#include "online/Netreqloader.h"

class THttpXml {
 public:
  // Takes a use of the loader for the object's life.
  explicit THttpXml(TNetReqDll& dll = NetReqDll);
  ~THttpXml();
  THttpXml(const THttpXml&) = delete;
  THttpXml& operator=(const THttpXml&) = delete;

  // Whether the library could be loaded.
  bool Loaded() const noexcept { return m_loaded; }

  void Register(const std::string& name, __uxstrW* text) { m_parser.Register(name, text); }
  TElemListMulti* RegisterList(const std::string& name, TElemListMulti::Callback callback, void* user) {
    return m_parser.RegisterList(name, callback, user);
  }
  void EndList() { m_parser.EndList(); }
  TElemParser& Parser() noexcept { return m_parser; }

  // Splits url at its first "?" into base and query and sends them; true
  // when the reply parsed. Status() tells what came back.
  bool Request(const std::string& url, bool post, TNetCancel* cancel = nullptr, const TNetLimits& limits = {});
  int Status() const noexcept { return m_status; }

 private:
  TNetReqDll& m_dll;
  bool m_loaded;
  TElemParser m_parser;
  int m_status = 0;
};
