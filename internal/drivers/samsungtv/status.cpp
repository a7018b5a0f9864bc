#include "internal/drivers/samsungtv/status.h"

#include <nlohmann/json.hpp>

#include "internal/drivers/samsungtv/remote.h"

namespace brivanta::drivers::samsungtv {

using platform::Fail;
using platform::Result;

std::optional<std::string> DecodePowerState(std::string_view body) {
  const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto d = j.find("device");
  if (d == j.end() || d->is_null()) return std::string();
  if (!d->is_object()) return std::nullopt;
  auto p = d->find("PowerState");
  if (p == d->end() || p->is_null()) return std::string();
  if (!p->is_string()) return std::nullopt;
  return p->get<std::string>();
}

Result<bool> Status(const platform::Context& ctx, const platform::http::Client* client, std::string_view host) {
  const platform::http::Client& c =
      client != nullptr ? *client
                        : platform::http::LocalClient(std::chrono::duration_cast<std::chrono::milliseconds>(kStatusLimit));
  platform::http::Request req;
  req.url = "http://" + Address(host, kStatusPort) + "/api/v2/";
  req.body_limit = kStatusBodyLimit;
  auto r = c.Do(ctx, req);
  if (!r) return Fail(platform::Wrapf(r.error(), "samsungtv: the TV's status didn't answer: {}", r.error().Text()));
  if (r->status != 200) return Fail(platform::Errorf("samsungtv: the TV's status: {}", r->Status()));
  if (r->truncated) return Fail(platform::Errorf("samsungtv: the TV's status: longer than {} bytes", kStatusBodyLimit));
  auto state = DecodePowerState(r->body);
  if (!state) return Fail("samsungtv: the TV's status: not the expected JSON");
  return state->empty() || *state == "on";
}

bool On(const platform::Context& ctx, const platform::http::Client* client, std::string_view host) {
  auto r = Status(ctx, client, host);
  return r && *r;
}

}  // namespace brivanta::drivers::samsungtv
