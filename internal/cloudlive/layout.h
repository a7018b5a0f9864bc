#pragma once
// The HomeKit layout of a cloud camera on a server of its own (Ring,
// SimpliSafe, Blink): the information service (instance 1, its
// characteristics 2, 3, ...), the camera engine's streaming, microphone,
// speaker and picture services, a motion sensor ("<name> Motion", with its
// status fault, optionally its low battery, and its active flag), the
// engine's Secure Video services and, for a doorbell, a primary Doorbell
// service linked to streaming, microphone and speaker and listed last (the
// stream management service then no longer primary). Every other service
// sits at the block of its part name under the camera's key ("stream",
// "microphone", "speaker", "picture", "recording", "operating",
// "datastream", "motion", "doorbell"), its characteristics following.
//
//   auto l = cloudlive::BuildLayout(ids, {.Key = key, .Name = name, .Info = info, .Doorbell = bell,
//                                         .Source = weakSource, .Logf = logf, .Clock = &clock});
//   if (l.Numbering) ... do not publish ...
//
// Thread-safety: BuildLayout runs on the caller's task, before the services
// are published.
// Lifetime: the layout's camera and recorder own their services; the caller
// keeps them as long as the accessory.
// Errors: Numbering holds the first failed block (such an accessory must not
// be published).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/recorder.h"
#include "pellow/hap/chars.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::cloudlive {

struct LayoutShape {
  std::string Key;   // the accessory's key, under which the blocks lie
  std::string Name;  // the camera's name in Home
  pellow::hap::Info Info;
  bool Doorbell = false;
  // The motion sensor also carries Status Low Battery (after Status Fault).
  bool LowBattery = false;
  std::shared_ptr<hapcam::Source> Source;  // the engine's camera source
  platform::LogFunc Logf;
  platform::Clock* Clock = nullptr;
};

struct Layout {
  std::shared_ptr<hapcam::Camera> Cam;
  std::shared_ptr<hapcam::Recorder> Rec;
  hapcam::ServicePtr Motion;
  hapcam::ServicePtr Bell;  // doorbells only
  std::vector<hapcam::ServicePtr> Services;
  std::optional<platform::Error> Numbering;
};

[[nodiscard]] Layout BuildLayout(bridge::IDs& ids, const LayoutShape& shape);

// Places s at the block of name under key, its characteristics after it;
// the block's error when there is none.
[[nodiscard]] std::optional<platform::Error> Place(bridge::IDs& ids, std::string_view key, pellow::hap::Service& s,
                                                   std::string_view name);

}  // namespace brivanta::cloudlive
