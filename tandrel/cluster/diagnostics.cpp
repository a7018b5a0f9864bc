#include "tandrel/cluster/diagnostics.h"

#include "platform/net/interfaces.h"
#include "tandrel/cluster/args.h"
#include "tandrel/cluster/timing.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using dm::Privilege;

const dm::Info kGeneral = {
    .ID = GeneralDiagnostics::kID,
    .Revision = 2,
    .Attributes =
        {
            {.ID = 0x0000, .List = true},  // NetworkInterfaces
            {.ID = 0x0001},                // RebootCount
            {.ID = 0x0002},                // UpTime
            {.ID = 0x0004},                // BootReason
            {.ID = 0x0008},                // TestEventTriggersEnabled
        },
    .Commands = {{.ID = 0x00, .Privilege = Privilege::kManage},    // TestEventTrigger
                 {.ID = 0x01, .Privilege = Privilege::kOperate}},  // TimeSnapshot
    .Generated = {0x02},                                           // TimeSnapshotResponse
    .Events = {{.ID = 0x03}},                                      // BootReason
};

const dm::Info kEthernet = {
    .ID = Ethernet::kID,
    .Revision = 2,
    .FeatureMap = 0x4,  // Ethernet network interface
    .Attributes =
        {
            {.ID = 0x0000, .Read = Privilege::kAdminister},               // MaxNetworks
            {.ID = 0x0001, .Read = Privilege::kAdminister, .List = true},  // Networks
            {.ID = 0x0004, .Write = Privilege::kAdminister},              // InterfaceEnabled
            {.ID = 0x0005, .Read = Privilege::kAdminister},               // LastNetworkingStatus
            {.ID = 0x0006, .Read = Privilege::kAdminister},               // LastNetworkID
            {.ID = 0x0007, .Read = Privilege::kAdminister},               // LastConnectErrorValue
        },
};

std::uint64_t unixMillis(std::chrono::system_clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

void NetworkInterface::encode(tlv::Writer& w, tlv::Tag tag) const {
  w.StartStruct(tag);
  w.String(tlv::Context(0), Name);
  w.Bool(tlv::Context(1), Operational);
  w.Null(tlv::Context(2));  // OffPremiseServicesReachableIPv4
  w.Null(tlv::Context(3));  // OffPremiseServicesReachableIPv6
  static constexpr std::uint8_t kZeros[6] = {};
  if (HardwareAddress.size() == 6 || HardwareAddress.size() == 8) {
    w.OctetString(tlv::Context(4), HardwareAddress);
  } else {
    w.OctetString(tlv::Context(4), kZeros);
  }
  w.StartArray(tlv::Context(5));
  for (const platform::net::IP& ip : IPv4) {
    if (ip.Is4()) {
      w.OctetString(tlv::Tag{}, ip.Bytes());
    } else if (ip.Is4In6()) {
      w.OctetString(tlv::Tag{}, ip.Unmap().Bytes());
    }
  }
  w.End();
  w.StartArray(tlv::Context(6));
  for (const platform::net::IP& ip : IPv6) {
    if (ip.Is6() && !ip.Is4In6()) w.OctetString(tlv::Tag{}, ip.Bytes());
  }
  w.End();
  w.Uint(tlv::Context(7), Type);
  w.End();
}

std::vector<NetworkInterface> InterfaceInfo(const std::string& name, std::uint8_t type) {
  auto ifi = platform::net::InterfaceByName(name);
  if (!ifi) return {};
  NetworkInterface out{.Name = ifi->name, .Operational = ifi->up, .HardwareAddress = ifi->hardware_addr, .Type = type};
  for (const platform::net::IfAddr& a : ifi->addrs) {
    if (a.ip.Is4() || a.ip.Is4In6()) {
      out.IPv4.push_back(a.ip.Unmap());
    } else if (a.ip.Is6()) {
      out.IPv6.push_back(a.ip);
    }
  }
  return {out};
}

const dm::Info& GeneralDiagnostics::Info() const { return kGeneral; }

std::chrono::steady_clock::time_point GeneralDiagnostics::steady() const {
  return clockOf(clock).Now();
}

std::chrono::milliseconds GeneralDiagnostics::uptime() {
  std::lock_guard lock(mu_);
  if (!start_) return {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady() - *start_);
}

void GeneralDiagnostics::Bind(dm::Notifier n) {
  {
    std::lock_guard lock(mu_);
    start_ = steady();
  }
  const std::uint8_t reason = BootReason;
  n.Emit(0x03, 2, 0, Struct([reason](tlv::Writer& w) { w.Uint(tlv::Context(0), reason); }));
}

platform::Result<void> GeneralDiagnostics::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w,
                                                tlv::Tag tag) {
  switch (attribute) {
    case 0x0000:
      w.StartArray(tag);
      if (Interfaces) {
        for (const NetworkInterface& ni : Interfaces()) ni.encode(w, tlv::Tag{});
      }
      w.End();
      return {};
    case 0x0001:
      w.Uint(tag, RebootCount);
      return {};
    case 0x0002:
      w.Uint(tag, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(uptime()).count()));
      return {};
    case 0x0004:
      w.Uint(tag, BootReason);
      return {};
    case 0x0008:
      w.Bool(tag, false);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> GeneralDiagnostics::Write(const dm::Ctx&, std::uint32_t, const dm::WriteValue&) {
  return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
}

platform::Result<dm::Response> GeneralDiagnostics::Invoke(const dm::Ctx&, std::uint32_t command,
                                                          const tlv::Node& fields) {
  switch (command) {
    case 0x00: {  // TestEventTrigger
      Args a = NewArgs(fields);
      (void)a.Bytes(0, 0, 65535);  // EnableKey
      (void)a.Uint(1, UINT64_MAX);  // EventTrigger
      if (a.Err()) return platform::Fail(*a.Err());
      // Test event triggers are never enabled.
      return platform::Fail(im::Err(im::Status::kConstraintError));
    }
    case 0x01: {  // TimeSnapshot
      const auto system_ms = static_cast<std::uint64_t>(uptime().count());
      std::optional<std::chrono::system_clock::time_point> now;
      if (PosixTime) now = clockOf(clock).Wall();
      return dm::Response{.Command = 0x02, .Fields = Struct([system_ms, now](tlv::Writer& w) {
                            w.Uint(tlv::Context(0), system_ms);
                            if (now) {
                              w.Uint(tlv::Context(1), unixMillis(*now));
                            } else {
                              w.Null(tlv::Context(1));
                            }
                          })};
    }
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
}

const dm::Info& Ethernet::Info() const { return kEthernet; }

void Ethernet::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

platform::Result<dm::Response> Ethernet::Invoke(const dm::Ctx&, std::uint32_t, const tlv::Node&) {
  return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
}

platform::Result<void> Ethernet::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      w.Uint(tag, 1);
      return {};
    case 0x0001:
      w.StartArray(tag);
      w.StartStruct(tlv::Tag{});
      w.OctetString(tlv::Context(0), tlv::ByteView(reinterpret_cast<const std::uint8_t*>(Interface.data()),
                                                   Interface.size()));
      w.Bool(tlv::Context(1), !disabled_);
      w.End();
      w.End();
      return {};
    case 0x0004:
      w.Bool(tag, !disabled_);
      return {};
    case 0x0005:
    case 0x0006:
    case 0x0007:
      w.Null(tag);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> Ethernet::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute != 0x0004) return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
  auto on = WriteBool(v);
  if (!on) return platform::Fail(on.error());
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    disabled_ = !*on;
    n = notifier_;
  }
  n.Changed({0x0004, 0x0001});
  return {};
}

}  // namespace tandrel::cluster
