/*
 * Cuts a URL into its parts from the outside in: fragment, scheme, query, then authority, and what
 * remains is the path. The order matters, because each cut keeps its delimiters from being misread
 * by the next. Host is stored with brackets and port, and Hostname and Port split it again on each
 * call with the same helper the parser uses to check the port.
 */
#include "internal/ws/url.h"

#include <algorithm>
#include <cctype>

#include "platform/strings.h"

namespace brivanta::ws {

using platform::Fail;
using platform::Result;

namespace {

// Splits host into name and port text, brackets removed.
std::pair<std::string_view, std::string_view> splitHost(std::string_view host) {
  // Colons inside brackets belong to the address, so a port is looked for only behind the "]":
  // "[::1]:80" gives "::1" and "80".
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    std::string_view name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    return {name, rest.starts_with(':') ? rest.substr(1) : std::string_view{}};
  }
  const auto colon = host.rfind(':');
  if (colon == host.npos) return {host, {}};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

bool validScheme(std::string_view s) {
  // The cast matters: a negative char passed to isalpha or isalnum is undefined behaviour.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string URL::Hostname() const { return std::string(splitHost(Host).first); }

std::string URL::Port() const { return std::string(splitHost(Host).second); }

std::string URL::RequestURI() const {
  std::string out = Path.empty() ? "/" : Path;
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Fail(platform::Errorf("parse {}: {}", platform::Quote(text), why));
  };
  // Runs on the whole text, fragment included. Without the unsigned cast, bytes from 0x80 up could
  // be negative and count as control characters.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return fail("net/url: invalid control character in URL");
  }
  URL u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != rest.npos) rest = rest.substr(0, hash);
  // A colon ends a scheme only when the text before it is one: in "//h:80/" that text is "//h", so
  // the colon is left for the port.
  if (auto colon = rest.find(':'); colon != rest.npos && validScheme(rest.substr(0, colon))) {
    u.Scheme = platform::ToLowerASCII(rest.substr(0, colon));
    rest = rest.substr(colon + 1);
  }
  if (auto q = rest.find('?'); q != rest.npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    // Remembers a bare "?", which an empty RawQuery alone could not tell from no query.
    u.ForceQuery = u.RawQuery.empty();
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == rest.npos ? std::string_view{} : rest.substr(slash);
    // User information is dropped up to the last "@": "user:pw@h:1" leaves "h:1".
    if (auto at = authority.rfind('@'); at != authority.npos) authority = authority.substr(at + 1);
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == authority.npos) return fail("missing ']' in host");
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && !after.starts_with(':')) {
        return fail(fmt::format("invalid port {} after host", platform::Quote(after)));
      }
    } else {
      const auto colon = authority.rfind(':');
      // Without a colon, substr(0, npos) takes the whole authority as the name.
      std::string_view name = authority.substr(0, colon);
      for (char c : name) {
        if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' || c == '\\' ||
            c == '^' || c == '`') {
          return fail(fmt::format("invalid character {} in host name", platform::Quote(std::string(1, c))));
        }
      }
    }
    const auto [_, port] = splitHost(authority);
    // An empty port passes, since all_of holds for no characters: "h:" keeps its colon in Host
    // while Port gives "".
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fail(fmt::format("invalid port {} after host", platform::Quote(std::string(":") + std::string(port))));
    }
    u.Host = std::string(authority);
  }
  u.Path = std::string(rest);
  return u;
}

}  // namespace brivanta::ws
