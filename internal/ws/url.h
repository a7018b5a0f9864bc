#pragma once
// The parts of a URL a WebSocket dial needs: scheme, host with optional port,
// path and query. Only the hierarchical form "scheme://host/path?query" is
// meaningful to a dial; text without a scheme parses with an empty one, which
// Dial refuses.
//
// Thread-safety: values.
// Errors: ParseURL gives `parse "<url>": <reason>` for a control character,
// a bad host or a bad port.
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::ws {

struct URL {
  std::string Scheme;    // lower case
  std::string Host;      // as written, with the port when the URL has one
  std::string Path;      // as written; may be empty
  std::string RawQuery;  // after "?", without it
  bool ForceQuery = false;  // a "?" with nothing after it

  // Host without port and brackets: "::1" for "[::1]:80".
  [[nodiscard]] std::string Hostname() const;
  // The port text, empty when the host has none.
  [[nodiscard]] std::string Port() const;
  // Path and query as a request line carries them; "/" for an empty path.
  [[nodiscard]] std::string RequestURI() const;
};

[[nodiscard]] platform::Result<URL> ParseURL(std::string_view text);

}  // namespace brivanta::ws
