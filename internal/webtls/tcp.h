#pragma once
// The TCP listener and dialer, from the platform.
#include "internal/webtls/conn.h"
#include "platform/net/tcp.h"

namespace brivanta::webtls {

using platform::net::DialTCP;
using platform::net::ListenTCP;

}  // namespace brivanta::webtls
