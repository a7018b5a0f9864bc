#pragma once
// What the helper's clients of outside services (forecast, ntfy, push) share:
// transport errors without the service's address, and their HTTP client.
//
// Thread-safety: the functions keep no state.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/client.h"

namespace brivanta::helper {

// The cause of a failed request alone: the client's wrapper naming the
// method and URL is removed, and the URL's host (which the cause may still
// name, "Could not resolve host: ...") is replaced by "the service", so that
// neither a topic, a key in the address nor the host reaches the log. The
// result still wraps err, so Is finds its sentinels.
[[nodiscard]] platform::Error transportError(const platform::Error& err, std::string_view url);

// The client to use: the one given, or else own, made on the spot, whose
// requests end after limit.
[[nodiscard]] const platform::http::Client& clientOr(const std::shared_ptr<const platform::http::Client>& given,
                                                    std::unique_ptr<platform::http::Client>& own,
                                                    std::chrono::milliseconds limit);

// Escapes s as a URL query value (space as "+") or as one path segment.
[[nodiscard]] std::string queryEscape(std::string_view s);
[[nodiscard]] std::string pathEscape(std::string_view s);

}  // namespace brivanta::helper
