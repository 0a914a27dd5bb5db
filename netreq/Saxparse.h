// Parses an XML reply and forwards its events to the caller's SAX table.
#pragma once

#include <cstddef>

#include "netreq.h"

namespace netreq {

// Decodes the body (CP932 when ansi, else UTF-8; undecodable bytes become
// U+FFFD, the document's own encoding declaration is not used) and parses it.
// Returns 0, or NETREQ_PARSE_ERROR. Parses are serialised process-wide so that
// the callbacks of concurrent requests never overlap.
int ParseXml(const char* data, std::size_t length, bool ansi, const XmlSaxCallbacks* callbacks);

}  // namespace netreq
