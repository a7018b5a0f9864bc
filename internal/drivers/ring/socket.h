#pragma once
// The one way Ring's WebSockets are dialled (the location socket, the live
// view's signalling socket): TLS 1.2 or later to a host name checked against
// the roots given (the system's when none), a fixed route where tests give
// one, the Ring User-Agent on the upgrade. The query holds a one-time
// ticket, so the socket's address appears in no error.
//
// Thread-safety: plain functions. Errors: TCP's, TLS's and the WebSocket
// handshake's, none naming the query; ctx's when it ends first.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::ws {
class Conn;
}

namespace brivanta::drivers::ring {

// A query value as forms write it: unreserved bytes kept, a space as "+",
// every other byte as %XX.
[[nodiscard]] std::string locQueryEscape(std::string_view s);

// Dials wss://host:443<path>?<rawQuery> within limit on clock; connectTo
// holds "HOST:PORT:TO-HOST:TO-PORT" routes; rootsPEM the PEM certificates
// trusted in place of the system's roots (empty: the system's).
[[nodiscard]] platform::Result<std::shared_ptr<ws::Conn>> dialSocket(const platform::Context& ctx,
                                                                     const std::string& host,
                                                                     const std::vector<std::string>& connectTo,
                                                                     std::string_view rootsPEM,
                                                                     const std::string& path,
                                                                     const std::string& rawQuery,
                                                                     platform::Clock& clock,
                                                                     std::chrono::steady_clock::duration limit);

}  // namespace brivanta::drivers::ring
