#pragma once
// Test support for end-to-end camera tests with real peers: one camera
// accessory served on loopback by the HAP server for a controller script,
// the install of the pinned controller with its scripts, and the run of a
// script. Tests only.
//
//   auto ready = ControllerReady(hapDir, buildDir, {liveDir + "/live.js", liveDir + "/home.js"});
//   if (ready && !*ready) GTEST_SKIP() << "...";
//   ServedAccessory served({.Name = "Door", .Services = svcs, .Snapshot = pic, .Logf = log.Func()});
//   // or, for a camera on an accessory of its own:
//   ServedAccessory served(CameraAccessory(cam, "Live", log.Func()));
//   ASSERT_TRUE(served.Start());
//   auto [out, ok] = RunNode(buildDir, fmt::format("live.js {} {}", served.Port(), ServedAccessory::kCode));
//
// Thread-safety: one test task uses a ServedAccessory; the server's own
// tasks serve the controller.
// Lifetime: Stop (or the destructor) runs the Closing hook, closes the server
// and waits for its task, so a failed check never leaves it serving.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pellow/hap/accessory.h"
#include "pellow/hap/server.h"
#include "pellow/hap/service.h"
#include "pellow/identity/file_store.h"
#include "platform/error.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"

namespace brivanta::hapcam {
class Camera;  // camera.h
}  // namespace brivanta::hapcam

namespace brivanta::hapcam::testing {

class ServedAccessory {
 public:
  static constexpr const char* kCode = "031-45-154";
  using SnapshotFunc =
      std::function<platform::Result<std::vector<std::uint8_t>>(std::uint64_t, std::int64_t, std::int64_t)>;

  struct Options {
    std::string Name{};
    // Every service, information service first; numbered where IIDs are 0.
    std::vector<std::shared_ptr<pellow::hap::Service>> Services{};
    SnapshotFunc Snapshot{};
    std::function<void(const std::string&)> Logf{};
    std::function<void()> Closing{};  // runs first at Stop: close the camera
    // The scratch folder, made by the constructor and removed with the rest
    // (a test that names files there before the accessory exists makes it
    // itself); empty: a fresh one.
    std::filesystem::path Dir{};
  };

  explicit ServedAccessory(Options o);
  ~ServedAccessory();
  ServedAccessory(const ServedAccessory&) = delete;
  ServedAccessory& operator=(const ServedAccessory&) = delete;

  // Starts serving on 127.0.0.1 with a fresh identity; the error says why not.
  [[nodiscard]] platform::Result<void> Start();
  [[nodiscard]] std::uint16_t Port() const;
  // The scratch folder of this accessory, made by the constructor.
  [[nodiscard]] const std::filesystem::path& Dir() const { return tmp_; }
  // Runs Closing, closes the server; whether the server closed cleanly.
  bool Stop();

 private:
  Options opts_;
  std::filesystem::path tmp_;
  std::shared_ptr<pellow::hap::Accessory> acc_;
  std::unique_ptr<pellow::identity::FileStore> store_;
  pellow::hap::Server server_;
  std::unique_ptr<platform::net::Listener> ln_;
  bool stopped_ = false;
  platform::TaskGroup serving_;  // last: its task uses the rest
};

// A camera served as its own accessory: an information service of its name
// and the model, the camera's services, then the extra ones (a recorder's, a
// motion sensor); its pictures for Home; the camera closed first at Stop.
// Set Closing again to close more than the camera.
[[nodiscard]] ServedAccessory::Options CameraAccessory(
    const std::shared_ptr<Camera>& cam, const std::string& model, std::function<void(const std::string&)> logf,
    const std::vector<std::shared_ptr<pellow::hap::Service>>& extra = {});

// Installs the pinned controller (from controllerDir, with its steps.js) into
// buildDir with the scripts beside it. False (the caller skips) without
// node, npm or ffmpeg; an error when the install failed.
[[nodiscard]] platform::Result<bool> ControllerReady(const std::string& controllerDir, const std::string& buildDir,
                                                     std::vector<std::string> scripts);

// Runs "node <args>" in dir, echoing what it prints; the output and whether
// it exited with 0. The scripts bound each of their waits; the time limit
// only ends one that hangs, with room for a loaded machine. env, when set,
// goes before the command (such as "PATH=/usr/bin:/bin").
[[nodiscard]] std::pair<std::string, bool> RunNode(const std::string& dir, const std::string& args,
                                                   int limitSeconds = 150, const std::string& env = "");

// The services' short types in upper case, in order and joined by commas
// ("3E,110,112"), as the controller scripts check them.
[[nodiscard]] std::string ShortTypes(const std::vector<std::shared_ptr<pellow::hap::Service>>& services);

// Makes a file that tells a script the test has what it checks.
void Mark(const std::filesystem::path& path);

}  // namespace brivanta::hapcam::testing
