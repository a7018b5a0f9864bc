// The root settings cluster's writes: a pairing code for the web page, and
// the requests that a home controller writes as small JSON texts, growing a
// kind and moving a Zigbee network.
#include <nlohmann/json.hpp>

#include "internal/helper/root.h"
#include "internal/helper/strict_json.h"
#include "platform/json.h"
#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;

// Decodes a written JSON request of up to most bytes into fields; a text that
// isn't such a request is a constraint error.
platform::Result<void> decodeRequest(const dm::WriteValue& v, std::size_t most,
                                     std::initializer_list<strictField> fields) {
  auto text = tandrel::cluster::WriteString(v, most);
  if (!text) return platform::Fail(text.error());
  auto j = platform::json::ParseFirst(*text);
  if (!j || !decodeStrict(*j, fields)) return settingsStatus(im::Status::kConstraintError);
  return {};
}

}  // namespace

platform::Result<void> root::WriteSetting(std::int64_t, std::uint32_t attribute, const dm::WriteValue& v) {
  const Config& cfg = core_.Cfg();
  if (attribute == 0x0012 && cfg.OnPairCode) {
    auto code = tandrel::cluster::WriteString(v, 64);
    if (!code) return platform::Fail(code.error());
    if (code->size() < 16) return settingsStatus(im::Status::kConstraintError);
    // The code itself is neither logged nor kept here.
    cfg.OnPairCode(*code);
    core_.Logf("a home controller wrote a pairing code for the web page");
    return {};
  }
  if (attribute == 0x0024 && cfg.OnGrow) return writeGrow(v);
  if (attribute == 0x0025 && cfg.OnZigbee) return writeZigbee(v);
  return settingsStatus(im::Status::kUnsupportedWrite);
}

platform::Result<void> root::writeGrow(const dm::WriteValue& v) {
  std::optional<std::string> kind;
  std::optional<std::int64_t> count;
  if (auto r = decodeRequest(v, 64, {stringField("kind", kind), intField("count", count)}); !r) return r;
  if (count.value_or(0) < 0) return settingsStatus(im::Status::kConstraintError);
  const std::string name = kind.value_or("");
  auto r = Grow(name, count.value_or(0));
  if (r) return {};
  if (platform::Is(r.error(), ErrCantGrow) || platform::Is(r.error(), ErrCountFixed)) {
    return settingsStatus(im::Status::kConstraintError);
  }
  core_.Logf("growing {}: {}", name, r.error());
  return settingsStatus(im::Status::kFailure);
}

platform::Result<void> root::writeZigbee(const dm::WriteValue& v) {
  std::optional<std::string> id;
  std::optional<std::int64_t> channel;
  if (auto r = decodeRequest(v, 96, {stringField("id", id), intField("channel", channel)}); !r) return r;
  auto r = MoveZigbee(id.value_or(""), channel.value_or(0));
  if (r) return {};
  if (platform::Is(r.error(), ErrCantMoveZigbee)) return settingsStatus(im::Status::kConstraintError);
  core_.Logf("moving {} to Zigbee channel {}: {}", id.value_or(""), channel.value_or(0), r.error());
  return settingsStatus(im::Status::kFailure);
}

}  // namespace brivanta::helper
