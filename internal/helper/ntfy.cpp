#include "internal/helper/outbound.h"
#include "internal/helper/outlets.h"
#include "platform/context.h"
#include "platform/strings.h"

namespace brivanta::helper {
namespace {

using namespace std::chrono_literals;

constexpr auto kPostTime = 15s;
constexpr std::size_t kErrorBytes = 512;

}  // namespace

platform::Result<void> Ntfy::Notify(const platform::Context& parent, const std::string& message) const {
  auto [ctx, cancel] = platform::WithTimeout(parent, kPostTime);
  platform::http::Request req;
  req.method = "POST";
  req.url = URL;
  req.body = message;
  req.headers = {{"Title", "Brivanta"}, {"Tags", "house"}};
  if (!Token.empty()) req.headers.emplace_back("Authorization", "Bearer " + Token);
  // Only an error answer's text is read, and only its start.
  req.body_limit = kErrorBytes;
  std::unique_ptr<platform::http::Client> own;
  auto resp = clientOr(Client, own, kPostTime).Do(ctx, req);
  cancel();
  if (!resp) return platform::Fail(platform::Wrap(transportError(resp.error(), URL), "ntfy"));
  if (resp->status >= 200 && resp->status <= 299) return {};
  return platform::Fail(platform::Errorf("ntfy: {}: {}", resp->Status(), platform::TrimSpace(resp->body)));
}

}  // namespace brivanta::helper
