#include "internal/helper/outbound.h"

#include <fmt/format.h>

namespace brivanta::helper {
namespace {

// The host of an absolute URL, without user information and port.
std::string_view hostOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + with.size())) {
    s.replace(i, what.size(), with);
  }
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

platform::Error transportError(const platform::Error& err, std::string_view url) {
  std::string text = err.Text();
  // The client's form: <Method> "<url>": <cause>.
  const std::string wrapper = fmt::format("\"{}\": ", url);
  if (const std::size_t at = text.find(wrapper); at != std::string::npos && at < 16) {
    text.erase(0, at + wrapper.size());
  }
  replaceAll(text, url, "the service");
  const std::string_view host = hostOf(url);
  if (host.size() > 1) {
    replaceAll(text, host, "the service");
    // curl names a bracketed IPv6 host without its brackets.
    if (host.starts_with('[')) replaceAll(text, host.substr(1, host.size() - 2), "the service");
  }
  return platform::Error::Wrapping(std::move(text), err);
}

const platform::http::Client& clientOr(const std::shared_ptr<const platform::http::Client>& given,
                                      std::unique_ptr<platform::http::Client>& own, std::chrono::milliseconds limit) {
  if (given) return *given;
  platform::http::ClientOptions o;
  o.timeout = limit;
  own = std::make_unique<platform::http::Client>(std::move(o));
  return *own;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Go's path-segment escaping keeps these sub-delimiters as they are.
    if (unreserved(c) || c == ':' || c == '@' || c == '&' || c == '=' || c == '+' || c == '$') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace brivanta::helper
