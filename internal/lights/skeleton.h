#pragma once
// What every polled light maker's package shares: the accessory key made from a MAC address, the one Lightbulb
// or Outlet accessory numbered through the bridge's IDs, the information
// service with its firmware text, the change-only setter polls use, the shape
// of a write from Home and the poll loop.
//
//   auto acc = lights::assemble(ids, {.Key = lights::Key("acme", id), .Name = name,
//                                     .Maker = "Acme", .Model = model, .Serial = id,
//                                     .Firmware = saved.Firmware,
//                                     .Chars = {on, bri}, .Fault = fault});
//   on->OnWrite = [weak](const pellow::hap::Value& v) {
//     ... return lights::write(dev->mu, kWrite, dev->logf, "acme", who, step);
//   };
//   lights::Run(ctx, clock, poll, report);   // in the device's Run
//
// A device keeps its accessories, its Report slot (set by the glue before
// Run), its protocol client, its saved entry, a logger and one lock that
// serialises its writes; the helpers below take those as arguments, so a
// package's Device stays a plain record of them.
//
// Thread-safety: pure functions except setIf (a characteristic guards its own
// value), write (holds the lock it is given for the whole step) and Run (on
// the caller's task).
// Errors: assemble gives the bridge's numbering errors; write gives the
// step's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "pellow/hap/value.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::lights {

// The block a lightbulb's (or an outlet's) main service is numbered from.
inline constexpr std::string_view kLightBlock = "light";
// Service types of the main service.
inline constexpr std::string_view kLightbulb = "43";
inline constexpr std::string_view kOutlet = "47";

// How long one write from Home may talk to a light reached over HTTP, on a
// context of its own that does not end with the HomeKit connection; a maker
// with a protocol of its own passes its own limit.
inline constexpr std::chrono::seconds kHTTPLightWrite{5};

// The MAC address in text as twelve lower-case hexadecimal digits: white
// space around it, every ":" and "-" dropped, letters lowered. Empty when
// what is left is not exactly twelve of 0-9 and a-f.
[[nodiscard]] std::string NormalMAC(std::string_view text);

// The accessory key: driver, ":" and the ID as NormalMAC gives it, or the ID
// as given when it isn't a MAC address ("acme:d073d5000001").
[[nodiscard]] std::string Key(std::string_view driver, std::string_view id);

// Stores v unless the characteristic holds it already (compared in the form
// its format stores), so an unchanged reading sends Home no event.
void setIf(pellow::hap::Characteristic& c, const pellow::hap::Input& v);

// The version shown in Home from the saved firmware text: the first three
// numbers separated by points ("1.02.003-beta" is 1.2.3), two numbers with
// ".0" added ("3.70" is 3.70.0), otherwise "1.0.0".
[[nodiscard]] std::string firmware(std::string_view saved);

// The accessory-information service (IID 1, characteristics from 2) of a
// light: name, maker, model, serial, firmware(saved firmware); no identify.
[[nodiscard]] std::shared_ptr<pellow::hap::Service> info(const std::string& name, const std::string& maker,
                                                         const std::string& model, const std::string& serial,
                                                         std::string_view firmware);

// The parts of a light's one accessory.
struct Assembly {
  std::string Key{};                        // the accessory key
  std::string_view Block = kLightBlock;     // the main service's block
  std::string_view Type = kLightbulb;       // kLightbulb or kOutlet
  std::string Name{};                       // the display name: Name characteristic and information
  std::string Maker{}, Model{}, Serial{};   // information texts
  std::string Firmware{};                   // the saved firmware text, shown through firmware()
  // The main service's characteristics after Name: On first, then the
  // package's others in order.
  std::vector<std::shared_ptr<pellow::hap::Characteristic>> Chars{};
  std::shared_ptr<pellow::hap::Characteristic> Fault{};  // Status Fault, listed last
};

// The accessory: AID of the key, the information service, then the primary
// main service (IID = Block(key, block) × 16, characteristics Name, Chars…,
// Fault numbered from IID + 1).
[[nodiscard]] platform::Result<std::shared_ptr<pellow::hap::Accessory>> assemble(bridge::IDs& ids,
                                                                                 const Assembly& a);

// A written value as Home's On (a bool; anything else is false) and as a
// number (an integer or a float; anything else is 0).
[[nodiscard]] bool boolean(const pellow::hap::Value& v);
[[nodiscard]] double number(const pellow::hap::Value& v);
// Binds Home's Hue and Saturation writes to one colour write, each handler
// made by bind (driver::writesThrough over the device): a Hue write goes out
// with the saturation shown, a Saturation write with the hue shown, as
// color(device, hue, saturation), a callable or a member function. hue and
// sat name the device's two characteristics and are read through the
// device the write reached, so neither handler holds the other
// characteristic.
template <typename Device, typename Bind, typename Color>
void bindHueSat(Device& d, std::shared_ptr<pellow::hap::Characteristic> Device::*hue,
                std::shared_ptr<pellow::hap::Characteristic> Device::*sat, const Bind& bind, Color color) {
  (d.*hue)->OnWrite = bind([sat, color](Device& dev, const pellow::hap::Value& v) {
    return std::invoke(color, dev, number(v), number((dev.*sat)->Value()));
  });
  (d.*sat)->OnWrite = bind([hue, color](Device& dev, const pellow::hap::Value& v) {
    return std::invoke(color, dev, number((dev.*hue)->Value()), number(v));
  });
}

// v limited to lo … hi and rounded to the nearest whole number, halves away
// from zero (NaN counts as 0).
[[nodiscard]] std::int64_t whole(double v, std::int64_t lo, std::int64_t hi);

// The name a device is logged by: its saved name, or its ID when it has none.
[[nodiscard]] std::string who(const std::string& name, const std::string& id);

// The HTTP client of lights reached over HTTP on the home network: each
// request at most kHTTPLightWrite, no proxy (the device is on the LAN, and a
// proxy would see a key in the address), no redirects followed.
[[nodiscard]] const platform::http::Client& localHTTP();

// One request to a device over plain HTTP on the home network: on a
// context that ends after kHTTPLightWrite at the latest, through via
// (localHTTP() when null), keeping at most 1 MiB of the answer; a JSON body,
// when not empty, goes with its Content-Type. Any status is an answer; the
// caller words its refusal. Errors: the transport's.
[[nodiscard]] platform::Result<platform::http::Response> localDo(const platform::Context& ctx,
                                                                 const platform::http::Client* via,
                                                                 std::string_view method, std::string url,
                                                                 std::string_view json = {});

using writeStep = std::function<platform::Result<void>(const platform::Context&)>;

// One write from Home: step runs holding mu for its whole exchange with the
// device, on a fresh context ending after limit (not the HomeKit
// connection's). A failure is logged as "<driver>: <who>: <error>" and
// returned, which fails the HomeKit write.
[[nodiscard]] platform::Result<void> write(std::mutex& mu, std::chrono::milliseconds limit,
                                           const platform::LogFunc& logf, std::string_view driver,
                                           std::string_view who, const writeStep& step);

// The poll loop: polls at once, reports each result while ctx lives (none
// after a good poll), waits 10 s after a good poll and twice the last wait,
// at most 60 s, after a failed one, until ctx ends. report may be empty.
void Run(const platform::Context& ctx, platform::Clock& clock, const driver::pollFunc& poll,
         const driver::reportFunc& report);

}  // namespace brivanta::lights
