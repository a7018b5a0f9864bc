#include <cctype>
#include "internal/hapcam/testing/served.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include <fmt/core.h>

#include "internal/hapcam/camera.h"
#include "pellow/hap/chars.h"
#include "platform/testing/node_peer.h"

namespace brivanta::hapcam::testing {

namespace fs = std::filesystem;

namespace {
std::atomic<int> servedCount{0};
}  // namespace

ServedAccessory::ServedAccessory(Options o) : opts_(std::move(o)), tmp_(opts_.Dir) {
  if (tmp_.empty()) {
    tmp_ = fs::temp_directory_path() / fmt::format("served-camera-{}-{}", ::getpid(), servedCount.fetch_add(1));
    fs::remove_all(tmp_);
  }
  fs::create_directories(tmp_);
  acc_ = std::make_shared<pellow::hap::Accessory>(1);
  acc_->Services = opts_.Services;
  acc_->Number();
  server_.Code = kCode;
  server_.Name = opts_.Name;
  server_.Category = 17;
  server_.Snapshot = opts_.Snapshot;
  server_.Logf = opts_.Logf;
}

ServedAccessory::~ServedAccessory() {
  (void)Stop();
  std::error_code ec;
  fs::remove_all(tmp_, ec);
}

platform::Result<void> ServedAccessory::Start() {
  auto store = pellow::identity::OpenFileStore((tmp_ / "hap.json").string());
  if (!store) return platform::Fail(store.error());
  store_ = std::move(*store);
  server_.Store = store_.get();
  if (!server_.SetAccessories({acc_})) return platform::Fail(platform::Error("accessories refused"));
  auto ln = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  if (!ln) return platform::Fail(ln.error());
  ln_ = std::move(*ln);
  (void)serving_.Go("hap serve", [this] { (void)server_.Serve(*ln_); });
  return {};
}

std::uint16_t ServedAccessory::Port() const { return ln_->Addr().port; }

bool ServedAccessory::Stop() {
  if (stopped_) return true;
  stopped_ = true;
  if (opts_.Closing) opts_.Closing();
  const bool closed = static_cast<bool>(server_.Close());
  serving_.Wait();
  return closed;
}

ServedAccessory::Options CameraAccessory(const std::shared_ptr<Camera>& cam, const std::string& model,
                                         std::function<void(const std::string&)> logf,
                                         const std::vector<std::shared_ptr<pellow::hap::Service>>& extra) {
  ServedAccessory::Options o{.Name = cam->Name,
                             .Snapshot = cam->PictureCallback(),
                             .Logf = std::move(logf),
                             .Closing = [cam] { cam->Close(); }};
  o.Services = {pellow::hap::NewInfo({.Name = cam->Name, .Manufacturer = "Test", .Model = model, .Serial = "1",
                                      .Firmware = "1.0", .Identify = {}})};
  for (auto& s : cam->Services()) o.Services.push_back(s);
  for (auto& s : extra) o.Services.push_back(s);
  return o;
}

platform::Result<bool> ControllerReady(const std::string& controllerDir, const std::string& buildDir,
                                       std::vector<std::string> scripts) {
  if (platform::testing::Shell("command -v ffmpeg >/dev/null 2>&1") != 0) return false;
  scripts.push_back(controllerDir + "/steps.js");
  return platform::testing::InstallNodePeer(controllerDir, buildDir, scripts, "hap-controller");
}

std::pair<std::string, bool> RunNode(const std::string& dir, const std::string& args, int limitSeconds,
                                     const std::string& env) {
  const std::string cmd = fmt::format("cd '{}' && {} timeout {} node {} 2>&1", dir, env, limitSeconds, args);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {"popen failed", false};
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::fputs(buf, stdout);
    out += buf;
  }
  const int st = ::pclose(p);
  return {out, WIFEXITED(st) && WEXITSTATUS(st) == 0};
}

void Mark(const fs::path& path) { std::ofstream(path) << "seen\n"; }

std::string ShortTypes(const std::vector<std::shared_ptr<pellow::hap::Service>>& services) {
  std::string out;
  for (const auto& svc : services) {
    std::string t = svc->Type;
    constexpr std::string_view tail = "-0000-1000-8000-0026BB765291";
    if (t.size() > tail.size() && t.ends_with(tail)) t.resize(t.size() - tail.size());
    t.erase(0, t.find_first_not_of('0'));
    for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!out.empty()) out += ",";
    out += t;
  }
  return out;
}

}  // namespace brivanta::hapcam::testing
