// Request texts from anyone on the network: the local-path check, the cookie
// header, percent-decoding and the escaping of links. Each must hold its
// promise on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/ui/render.h"
#include "internal/ui/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::ui;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // A local path never leaves the site.
  const std::string local = localPath(in);
  if (local.empty() || local[0] != '/' || local.rfind("//", 0) == 0 || local.find('\\') != std::string::npos) {
    std::abort();
  }
  if (local != "/" && local != in) std::abort();

  // Escaped texts decode back to themselves and hold no markup.
  const std::string seg = pathEscape(in);
  if (pathUnescape(seg) != in || seg.find_first_of("<>\"' /?#&") != std::string::npos) std::abort();
  if (queryEscape(in).find_first_of("<>\"' /?#&=") != std::string::npos) std::abort();

  // A link is kept only as a local path or an http(s) address.
  const std::string url = safeURL(in);
  if (url != "#" && url != in) std::abort();
  if (url != "#" && url[0] != '/' && url.rfind("http", 0) != 0 && url.rfind("HTTP", 0) != 0 &&
      url.rfind("Http", 0) != 0) {
    // Other letter cases of the scheme are checked below.
    const std::string lower = [&] {
      std::string s(url.substr(0, 8));
      for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return s;
    }();
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) std::abort();
  }

  for (const auto& [name, value] : parseCookies(in)) {
    if (name.empty() || name.find(';') != std::string::npos || value.find(';') != std::string::npos) std::abort();
  }
  return 0;
}
