// The discovery routes of the settings API.
#include "internal/discover/discoverer.h"

#include <span>

#include <fmt/format.h>

#include "internal/discover/classify.h"
#include "platform/random.h"
#include "platform/rfc3339.h"

namespace brivanta::discover {

namespace {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

// A view and not a copy: the span is valid only as long as the text behind s.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool authorized(const ServerRequest& r, const std::string& token) {
  const std::string h = r.Header("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // An empty token must be refused here, because a bare "Bearer " would otherwise compare equal to
  // it. The scheme is matched with its case.
  if (token.empty() || !h.starts_with(scheme)) return false;
  // Constant time, so that the delay does not tell how much of a guess was right.
  return platform::ConstantTimeEqual(bytes(std::string_view(h).substr(scheme.size())), bytes(token));
}

ServerResponse unauthorized() {
  ServerResponse r = ServerResponse::Text(401, "{\"error\":\"unauthorized\"}\n");
  // The JSON body goes out as text/plain; this keeps a browser from guessing another type.
  r.SetHeader("X-Content-Type-Options", "nosniff");
  return r;
}

// {"at":...,"running":...,"devices":[...]}, "at" only after a scan.
std::string stateJSON(const Discovery& d) {
  std::string out = "{";
  // ScanOnce sets the time only together with a result, so the zero time means that no scan has
  // succeeded yet.
  if (d.At != std::chrono::system_clock::time_point{}) {
    out += fmt::format("\"at\":\"{}\",", platform::FormatRFC3339Local(d.At));
  }
  out += fmt::format("\"running\":{},\"devices\":{}}}\n", d.Running ? "true" : "false",
                     MarshalEntries(d.Devices, 0));
  return out;
}

}  // namespace

platform::http::Handler Discoverer::Handler(std::string token, platform::http::Handler next) {
  return [this, token = std::move(token), next = std::move(next)](const ServerRequest& r) -> ServerResponse {
    const bool state = r.path == "/v1/discovered" && (r.method == "GET" || r.method == "HEAD");
    const bool scan = r.path == "/v1/discover" && r.method == "POST";
    // Decided before the token is looked at, so other requests reach next without one.
    if (!state && !scan) return next(r);
    if (!authorized(r, token)) return unauthorized();
    if (scan) {
      // May start nothing when a scan is already running; the answer is 202 either way.
      ScanNow();
      return ServerResponse{202, {}, ""};
    }
    return ServerResponse{200, {{"Content-Type", "application/json"}}, stateJSON(Snapshot())};
  };
}

}  // namespace brivanta::discover
