#pragma once
// Home's writes to a device's characteristics, reaching the device through a
// weak pointer: an accessory's characteristics live as long as the bridge
// serves them, which may be longer than the device (Home may still write
// while the bridge stops), so a handler must not keep its device alive.
//
//   const std::weak_ptr<Device> weak = d;
//   auto bind = driver::writesThrough(weak, "acme: the light is stopped");
//   d->on_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) { return dev.setOn(v); });
//
// Thread-safety: the handlers run on the HAP server's tasks; they hold the
// device only for the call, through weak.lock().
// Errors: stopped once the device is gone (the server answers that it
// can't reach the device), else what f gives.
#include <memory>
#include <string>
#include <utility>

#include "pellow/hap/value.h"
#include "platform/error.h"

namespace brivanta::driver {

// An OnWrite handler: f(device, value) while weak's device lives, else the
// error stopped.
template <typename Device, typename F>
[[nodiscard]] auto writeTo(std::weak_ptr<Device> weak, std::string stopped, F f) {
  return [weak = std::move(weak), stopped = std::move(stopped), f = std::move(f)](
             const pellow::hap::Value& v) -> platform::Result<void> {
    auto dev = weak.lock();
    if (!dev) return platform::Fail(stopped);
    return f(*dev, v);
  };
}

// writeTo over one device and one error for every handler it makes.
template <typename Device>
[[nodiscard]] auto writesThrough(std::weak_ptr<Device> weak, std::string stopped) {
  return [weak = std::move(weak), stopped = std::move(stopped)](auto f) { return writeTo(weak, stopped, std::move(f)); };
}

}  // namespace brivanta::driver
