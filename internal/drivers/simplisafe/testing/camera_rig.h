#pragma once
// Test support for the camera accessories: one system of the fake cloud
// with one camera accessory, the options that serve it as its own HomeKit
// accessory, the cloud's camera records, and ffprobe's word on a picture.
// Tests only.
//
//   CameraRig rig(client, log.Func(), {.UUID = "cam1", .Name = "Porch"});
//   hapcam::testing::ServedAccessory served(rig.Serving(log.Func()));
//   rig.sys->applyCameras(CameraRecords({{{"uuid", "cam1"}}}));
//
// Thread-safety: one test task uses a rig.
// Lifetime: the rig closes the camera and waits for the system's tasks when
// it goes; the client must outlive it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/simplisafe/camera.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/hapcam/testing/served.h"
#include "platform/task_group.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::simplisafe::testing {

struct CameraRig {
  CameraRig(const std::shared_ptr<Client>& client, platform::LogFunc logf, SavedCamera saved) {
    auto s = System::New({.client = client,
                          .control = "control",
                          .ids = &ids,
                          .logf = std::move(logf),
                          .saved = {.SID = 1001, .Serial = "BASE1234"},
                          .tasks = &tasks});
    EXPECT_TRUE(s);
    if (!s) return;
    sys = *s;
    cam = sys->NewCamera(ids, saved);
  }
  ~CameraRig() {
    if (cam) cam->Close();
    tasks.Cancel();
    tasks.Wait();
  }
  CameraRig(const CameraRig&) = delete;
  CameraRig& operator=(const CameraRig&) = delete;

  // The camera as its own accessory, closed when the serving stops.
  [[nodiscard]] hapcam::testing::ServedAccessory::Options Serving(platform::LogFunc logf) const {
    auto c = cam;
    return {.Name = c->Saved.Name,
            .Services = c->Services,
            .Snapshot = [c](std::uint64_t aid, std::int64_t w, std::int64_t h) { return c->HAPSnapshot(aid, w, h); },
            .Logf = [logf](const std::string& l) { logf(l); },
            .Closing = [c] { c->Close(); }};
  }

  platform::TaskGroup tasks;
  driver::testing::testIDs ids;
  std::shared_ptr<System> sys;
  std::shared_ptr<CameraAccessory> cam;
};

// The cameras of a system record as the cloud's poll brings them: a list of
// camera objects, or one.
inline std::vector<CameraInfo> CameraRecords(const nlohmann::json& cameras) {
  nlohmann::json sub;
  auto& list = sub["subscription"]["location"]["system"]["cameras"];
  if (cameras.is_array()) {
    list = cameras;
  } else {
    list = nlohmann::json::array();
    list.push_back(cameras);
  }
  auto base = decodeSubscription(sub.dump());
  EXPECT_TRUE(base) << base.error().Text() << " in " << sub.dump();
  return base ? base->Location.System.Cameras : std::vector<CameraInfo>{};
}

// What ffprobe says the codec of the picture is ("mjpeg" for a JPEG).
inline std::string ProbePicture(const std::filesystem::path& dir, const std::vector<std::uint8_t>& jpeg) {
  const std::filesystem::path f = dir / "picture.jpg";
  std::ofstream(f, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  auto r = platform::testing::Run(
      fmt::format("ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 '{}' 2>&1", f.string()));
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

}  // namespace brivanta::drivers::simplisafe::testing
