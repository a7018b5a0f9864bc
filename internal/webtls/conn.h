#pragma once
// A stream connection with its two ends, and a listener that hands them out:
// what the web server reads and writes, whether the bytes arrive plain or
// through TLS. They are the platform's (platform/net/tcp.h).
#include "platform/net/tcp.h"

namespace brivanta::webtls {

using platform::net::Conn;
using platform::net::ErrListenerClosed;
using platform::net::Listener;

}  // namespace brivanta::webtls
