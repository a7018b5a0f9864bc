#pragma once
// Client reads the version file VERSION.txt from the maker's download page:
// plain text of at most 256 bytes whose first white-space-separated field is
// the newest version. It is fetched over HTTPS only; nothing is ever
// downloaded to be installed or run.
//
// Thread-safety: Latest may be called from several tasks at once.
// Lifetime: the HTTP client is shared by every copy of the Client.
// Errors: the HTTP client's error for a request that could not be made;
// "VERSION.txt: 404 Not Found" for another status; "VERSION.txt is bigger than
// 256 bytes"; "VERSION.txt is empty"; "VERSION.txt doesn't start with a
// version: %.20q"; "update: the download base must be an https address".
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace brivanta::update {

// The maker's download page and the page that offers the program by hand;
// both are settings of the build.
[[nodiscard]] std::string_view DownloadBase();
[[nodiscard]] std::string_view HelperPage();
// The download base's host name, as messages name it.
[[nodiscard]] std::string BaseHost();
// The product's public site: the scheme and host of the download page.
[[nodiscard]] std::string SiteRoot();

struct Client {
  // Unset: a client of its own, HTTPS only, 120 s for a whole request. A
  // given client must be HTTPS only too.
  std::shared_ptr<const platform::http::Client> HTTP;
  // Unset: the maker's download page.
  std::string Base;

  // The newest version named by VERSION.txt.
  [[nodiscard]] platform::Result<std::string> Latest(const platform::Context& ctx) const;

  // The file `name` from Base, at most limit bytes.
  [[nodiscard]] platform::Result<std::string> get(const platform::Context& ctx, std::size_t limit,
                                                  std::string_view name) const;
  [[nodiscard]] platform::Result<std::string> getFrom(const platform::Context& ctx, std::string_view base,
                                                      std::size_t limit, std::string_view name) const;
};

// The default client, each of whose requests a short-lived child process
// started with child makes (platform::http::SelfChild(): this program run
// again), so that a long-running program never loads libcurl for its daily
// check; see platform/http/child.h.
[[nodiscard]] Client InChild(std::vector<std::string> child);

}  // namespace brivanta::update
