#include "cmd/brivanta-server/trace.h"

#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "tandrel/server/server.h"

namespace brivanta {

namespace {

constexpr std::uint16_t kSecureChannel = 0x0000;
constexpr std::uint16_t kInteractionModel = 0x0001;
constexpr std::uint8_t kStandaloneAck = 0x10;
// The helper's settings cluster; its attributes 21 and 22 hold the home's
// latitude and longitude.
constexpr std::uint64_t kSettingsCluster = 0xFFF1FC00;

constexpr std::array<std::string_view, 11> kOpcodes = {
    "",           "StatusResponse", "ReadRequest",   "SubscribeRequest", "SubscribeResponse", "ReportData",
    "WriteRequest", "WriteResponse", "InvokeRequest", "InvokeResponse",   "TimedRequest",
};

bool locationAmong(std::span<const tandrel::tlv::Node> siblings) {
  bool attribute = false;
  bool cluster = false;
  for (const auto& n : siblings) {
    if (locationAmong(n.Kids)) return true;
    if (n.Type != tandrel::tlv::TypeUint) continue;
    if (n.Element::Uint == 21 || n.Element::Uint == 22) attribute = true;
    if (n.Element::Uint == kSettingsCluster) cluster = true;
  }
  return attribute && cluster;
}

std::string describe(const tandrel::transport::TraceEvent& ev) {
  if (ev.ProtocolID == kSecureChannel) {
    return ev.Opcode == kStandaloneAck ? "ack" : fmt::format("SecureChannel {:#x}", ev.Opcode);
  }
  if (ev.ProtocolID != kInteractionModel) {
    return fmt::format("protocol {:#x} opcode {:#x} ({} bytes)", ev.ProtocolID, ev.Opcode, ev.Payload.size());
  }
  std::string d = ev.Opcode >= 1 && ev.Opcode < kOpcodes.size() ? std::string(kOpcodes[ev.Opcode])
                                                                : fmt::format("IM {:#x}", ev.Opcode);
  auto tree = tandrel::tlv::Decode(ev.Payload);
  if (!tree) {
    if (!ev.Payload.empty()) d += fmt::format(" ({} bytes: {})", ev.Payload.size(), tree.error().Text());
  } else if (hasLocation(*tree)) {
    d += " (the home's location, not shown)";
  } else {
    d += " " + tandrel::server::Shape(*tree);
  }
  return d;
}

}  // namespace

bool hasLocation(const tandrel::tlv::Node& n) { return locationAmong(std::span(&n, 1)); }

void trace(const platform::LogFunc& logf, const tandrel::transport::TraceEvent& ev) {
  std::string flags;
  if (ev.Retransmitted) flags += " resend";
  if (ev.Duplicate) flags += " dup";
  if (ev.NeedsAck) flags += " R";
  if (ev.Ack) flags += fmt::format(" ack={}", *ev.Ack);
  const std::string exchange = fmt::format("{}{}", ev.ExchangeID, ev.Initiator ? "i" : "");
  logf(fmt::format("trace {} {} s={} x={} c={}{} {}", ev.Sent ? "->" : "<-", ev.Peer, ev.SessionID, exchange,
                   ev.Counter, flags, describe(ev)));
}

}  // namespace brivanta
