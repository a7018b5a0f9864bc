// The root settings cluster's requests that a home controller writes as small
// JSON texts: growing a kind and moving a Zigbee network.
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

}  // namespace

platform::Result<void> settings::writeGrow(const dm::WriteValue& v) {
  auto text = tandrel::cluster::WriteString(v, 64);
  if (!text) return platform::Fail(text.error());
  std::optional<std::string> kind;
  std::optional<std::int64_t> count;
  auto j = parseFirst(*text);
  if (!j || !decodeStrict(*j, {stringField("kind", kind), intField("count", count)}) || count.value_or(0) < 0) {
    return status(im::Status::kConstraintError);
  }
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
  auto text = tandrel::cluster::WriteString(v, 96);
  if (!text) return platform::Fail(text.error());
  std::optional<std::string> id;
  std::optional<std::int64_t> channel;
  auto j = parseFirst(*text);
  if (!j || !decodeStrict(*j, {stringField("id", id), intField("channel", channel)})) {
    return status(im::Status::kConstraintError);
  }
  auto r = h_.MoveZigbee(id.value_or(""), channel.value_or(0));
  if (r) return {};
  if (platform::Is(r.error(), ErrCantMoveZigbee)) return status(im::Status::kConstraintError);
  h_.logf("moving {} to Zigbee channel {}: {}", id.value_or(""), channel.value_or(0), r.error());
  return status(im::Status::kFailure);
}

}  // namespace brivanta::helper
