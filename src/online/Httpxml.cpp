/*
 * Sends one XML request through a shared loader and fills the registered texts from the reply,
 * holding a use of the loader from constructor to destructor if loading worked.
 */
#include "online/Httpxml.h"

THttpXml::THttpXml(TNetReqDll& dll) : m_dll(dll), m_loaded(dll.Acquire()) {}

THttpXml::~THttpXml() {
  if (m_loaded) m_dll.Release();
}

bool THttpXml::Request(const std::string& url, bool post, TNetCancel* cancel, const TNetLimits& limits) {
  if (!m_loaded) {
    m_status = TNetReqDll::kNotLoaded;
    return false;
  }
  const std::size_t q = url.find('?');
  // Without a "?", q is npos: base becomes the whole url and the query stays empty.
  const std::string base = url.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : url.substr(q + 1);
  m_parser.Restart();
  m_status = m_dll.XmlRequest(base.c_str(), query.c_str(), m_parser.Table(), post, nullptr, cancel, limits);
  return m_status == 0;
}
