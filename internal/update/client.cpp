#include "internal/update/client.h"

#include <chrono>

#include "internal/update/version.h"
#include "platform/strings.h"

namespace brivanta::update {

using platform::Errorf;
using platform::Fail;
using platform::Result;

std::string_view DownloadBase() { return BRIVANTA_DOWNLOAD_BASE; }
std::string_view HelperPage() { return BRIVANTA_HELPER_PAGE; }

std::string BaseHost() {
  std::string_view s = DownloadBase();
  if (const auto scheme = s.find("://"); scheme != s.npos) s.remove_prefix(scheme + 3);
  return std::string(s.substr(0, s.find_first_of("/:")));
}

std::string SiteRoot() {
  const std::string_view base = DownloadBase();
  const auto scheme = base.find("://");
  const std::string_view s = scheme == std::string_view::npos ? "https" : base.substr(0, scheme);
  return std::string(s) + "://" + BaseHost();
}

namespace {

constexpr std::size_t kVersionLimit = 256;

platform::http::ClientOptions DefaultOptions() {
  platform::http::ClientOptions o;
  o.timeout = std::chrono::seconds(120);
  o.https_only = true;
  // Releases may be served from elsewhere; the requests carry no secret.
  o.max_redirects = 10;
  return o;
}

const std::shared_ptr<const platform::http::Client>& DefaultHTTP() {
  static const auto client = std::make_shared<const platform::http::Client>(DefaultOptions());
  return client;
}

// The first n characters of s (a character being a UTF-8 sequence).
std::string_view FirstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

}  // namespace

Client InChild(std::vector<std::string> child) {
  return Client{std::make_shared<const platform::http::Client>(DefaultOptions(), std::move(child)), ""};
}

Result<std::string> Client::getFrom(const platform::Context& ctx, std::string_view base, std::size_t limit,
                                    std::string_view name) const {
  const auto& http = HTTP ? HTTP : DefaultHTTP();
  if (!base.starts_with("https://") || !http->Options().https_only) {
    return Fail("update: the download base must be an https address");
  }
  while (base.ends_with("/")) base.remove_suffix(1);
  platform::http::Request req;
  req.url = std::string(base) + "/" + std::string(name);
  req.headers = {{"User-Agent", "Brivanta-Helper"}};
  req.body_limit = limit + 1;
  auto resp = http->Do(ctx, req);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("{}: {}", name, resp->Status()));
  if (resp->body.size() > limit) return Fail(Errorf("{} is bigger than {} bytes", name, limit));
  return std::move(resp->body);
}

Result<std::string> Client::get(const platform::Context& ctx, std::size_t limit, std::string_view name) const {
  return getFrom(ctx, Base.empty() ? DownloadBase() : std::string_view(Base), limit, name);
}

Result<std::string> Client::Latest(const platform::Context& ctx) const {
  auto text = get(ctx, kVersionLimit, "VERSION.txt");
  if (!text) return Fail(text.error());
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const std::size_t start = text->find_first_not_of(kSpace);
  if (start == std::string::npos) return Fail("VERSION.txt is empty");
  const std::size_t end = text->find_first_of(kSpace, start);
  std::string first = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!Parse(first)) {
    return Fail(Errorf("VERSION.txt doesn't start with a version: {}", platform::Quote(FirstChars(first, 20))));
  }
  return first;
}

}  // namespace brivanta::update
