// The root settings cluster's requests that a home controller writes as small
// JSON texts: growing a kind and moving a Zigbee network.
#include <nlohmann/json.hpp>

#include "internal/helper/helper.h"
#include "internal/helper/outbound.h"
#include "internal/helper/settings.h"
#include "internal/helper/strict_json.h"
#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;

std::unexpected<platform::Error> status(im::Status s) { return platform::Fail(im::Err(s)); }

// Decodes a written JSON request of up to most bytes into fields; a text that
// isn't such a request is a constraint error.
platform::Result<void> decodeRequest(const dm::WriteValue& v, std::size_t most,
                                     std::initializer_list<strictField> fields) {
  auto text = tandrel::cluster::WriteString(v, most);
  if (!text) return platform::Fail(text.error());
  auto j = parseFirst(*text);
  if (!j || !decodeStrict(*j, fields)) return status(im::Status::kConstraintError);
  return {};
}

}  // namespace

platform::Result<void> settings::writeGrow(const dm::WriteValue& v) {
  std::optional<std::string> kind;
  std::optional<std::int64_t> count;
  if (auto r = decodeRequest(v, 64, {stringField("kind", kind), intField("count", count)}); !r) return r;
  if (count.value_or(0) < 0) return status(im::Status::kConstraintError);
  const std::string name = kind.value_or("");
  auto r = h_.Grow(name, count.value_or(0));
  if (r) return {};
  if (platform::Is(r.error(), ErrCantGrow) || platform::Is(r.error(), ErrCountFixed)) {
    return status(im::Status::kConstraintError);
  }
  h_.logf("growing {}: {}", name, r.error());
  return status(im::Status::kFailure);
}

platform::Result<void> settings::writeZigbee(const dm::WriteValue& v) {
  std::optional<std::string> id;
  std::optional<std::int64_t> channel;
  if (auto r = decodeRequest(v, 96, {stringField("id", id), intField("channel", channel)}); !r) return r;
  auto r = h_.MoveZigbee(id.value_or(""), channel.value_or(0));
  if (r) return {};
  if (platform::Is(r.error(), ErrCantMoveZigbee)) return status(im::Status::kConstraintError);
  h_.logf("moving {} to Zigbee channel {}: {}", id.value_or(""), channel.value_or(0), r.error());
  return status(im::Status::kFailure);
}

}  // namespace brivanta::helper
