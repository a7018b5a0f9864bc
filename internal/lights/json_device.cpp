#include "internal/lights/json_device.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "internal/lights/skeleton.h"

namespace brivanta::lights {

using platform::Fail;
using platform::Result;

Result<std::string> jsonDevice::Do(const platform::Context& ctx, const platform::http::Client* via,
                                   std::string_view host, std::string_view method, std::string_view path,
                                   std::string url, std::string_view body) const {
  if (host.empty()) return Fail(platform::Errorf("{}: no address", Driver));
  auto resp = localDo(ctx, via, method, std::move(url), body);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(platform::Errorf("{}: {} {}: {}", Driver, method, path, resp->Status()));
  return std::move(resp->body);
}

Result<void> jsonDevice::Decode(std::string_view path, std::string_view body,
                                const platform::json::Bindings& b) const {
  auto j = platform::json::ParseOrdered(body);
  if (!j) {
    return Fail(platform::Wrapf(j.error(), "{}: {} isn't {}'s JSON: {}", Driver, path, Brand, j.error().Text()));
  }
  if (auto r = platform::json::Decode(*j, b); !r) {
    return Fail(platform::Wrapf(r.error(), "{}: {} isn't {}'s JSON: {}", Driver, path, Brand, r.error().Text()));
  }
  return {};
}

}  // namespace brivanta::lights
