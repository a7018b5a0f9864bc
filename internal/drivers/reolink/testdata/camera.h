#pragma once
// A Reolink camera for the accessory's tests: the protocol library's fake
// camera on loopback, answering sign-in, the version, the battery, pictures
// and live views. A live view streams the packets its test gives for the
// stream asked for ("mainStream" or "subStream"), once or in a loop at a
// pace, from a task of its own until the client stops the view.
//
// Thread-safety: the counters and lists may be read from any task.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/reolink/net_conn.h"
#include "internal/reolink/testing/fake_camera.h"
#include "platform/clock.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::reolink::testing {

using Bytes = std::vector<std::uint8_t>;
namespace rlt = ::brivanta::reolink::testing;

inline constexpr const char* kXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
inline constexpr const char* kPassword = "secret-pass1";

// Dials the fake on 127.0.0.1 and signs in; counts its dials.
inline Dialer DialFake(std::uint16_t port, std::shared_ptr<std::atomic<int>> dials = nullptr) {
  return [port, dials](const platform::Context& ctx) -> platform::Result<std::unique_ptr<rl::Conn>> {
    if (dials) ++*dials;
    auto c = platform::net::DialTCP(ctx, "127.0.0.1", port);
    if (!c) return platform::Fail(c.error());
    auto conn = rl::NewConn(rl::WrapTCP(std::move(*c)));
    if (auto r = conn->Login("admin", kPassword); !r) {
      (void)conn->Close();
      return platform::Fail(r.error());
    }
    return conn;
  };
}

struct CameraOptions {
  // The packets of a live view of a stream, each one media packet.
  std::function<std::vector<Bytes>(const std::string& stream)> packets{};
  bool loop = false;                               // stream the packets again and again
  bool hangUp = false;                             // close the connection after the packets
  std::chrono::milliseconds pace{0};               // wait after each video frame (real time)
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};           // the picture
  std::string serial = "SERIAL1";                  // the version's serial number
  int percent = 80;                                // the battery
  std::string charge = "none";
  int lowPower = 0;
};

class StreamCamera {
 public:
  explicit StreamCamera(CameraOptions opts)
      : opts_(std::move(opts)),
        fake_({}, [this](rlt::Session& s, const rlt::Request& r) { handle(s, r); }) {}
  // The streamers end before the fake goes, and none starts after: a
  // session of the fake may still ask for a live view while it closes.
  ~StreamCamera() {
    stop_ = true;
    tasks_.Close();
    tasks_.Wait();
  }

  [[nodiscard]] std::uint16_t Port() const { return fake_.Port(); }
  [[nodiscard]] std::vector<std::uint32_t> Commands() const { return fake_.Commands(); }
  // The streams live views asked for, in order.
  [[nodiscard]] std::vector<std::string> Streams() {
    std::lock_guard lk(mu_);
    return streams_;
  }
  // Waits (at most 20 s) for n live views to have been asked for.
  bool WaitStreams(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return streams_.size() >= n; });
  }
  // Live views stopped by the client.
  [[nodiscard]] int Stops() const { return stops_.load(); }

 private:
  void handle(rlt::Session& s, const rlt::Request& r) {
    switch (r.msg.cmd) {
      case 3: {
        const std::string stream =
            r.payload.find("<streamType>mainStream</streamType>") != std::string::npos ? "mainStream" : "subStream";
        auto packets = opts_.packets ? opts_.packets(stream) : std::vector<Bytes>{};
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        {
          std::lock_guard lk(mu_);
          streams_.push_back(stream);
          views_[&s] = stopped;
          cv_.notify_all();
        }
        s.Send(3, r.msg.id, 200, std::string(kXML) + "<body/>\n");
        const std::uint32_t id = r.msg.id;
        (void)tasks_.Go("fake live view", [this, &s, id, stopped, packets = std::move(packets)] {
          do {
            for (const Bytes& p : packets) {
              if (stop_ || *stopped) return;
              s.Send(3, id, 0, "", p);
              // The pace is that of the pictures: a video frame's magic
              // ends in "dc", sound and information go along with them.
              if (opts_.pace.count() > 0 && p.size() > 4 && p[2] == 'd' && p[3] == 'c') {
                (void)platform::SystemClock().Sleep(platform::Context::Background(), opts_.pace);
              }
            }
          } while (opts_.loop);
          if (opts_.hangUp) s.Close();
        });
        return;
      }
      case 4: {
        ++stops_;
        std::lock_guard lk(mu_);
        if (auto it = views_.find(&s); it != views_.end()) *it->second = true;
        return;
      }
      case 80:
        s.Send(80, r.msg.id, 200,
               fmt::format("{}<body><DevInfo><name>Cam</name><type>E1</type><serialNumber>{}</serialNumber>"
                           "</DevInfo></body>\n",
                           kXML, opts_.serial));
        return;
      case 109:
        s.Send(109, r.msg.id, 200,
               fmt::format("{}<body><Snap><pictureSize>{}</pictureSize></Snap></body>", kXML, opts_.jpeg.size()),
               opts_.jpeg);
        return;
      case 253:
        s.Send(253, r.msg.id, 200,
               fmt::format("{}<body><BatteryInfo><batteryPercent>{}</batteryPercent><chargeStatus>{}</chargeStatus>"
                           "<lowPower>{}</lowPower></BatteryInfo></body>\n",
                           kXML, opts_.percent, opts_.charge, opts_.lowPower));
        return;
      default:
        s.Send(r.msg.cmd, r.msg.id, 200, std::string(kXML) + "<body/>\n");
    }
  }

  const CameraOptions opts_;
  std::atomic<bool> stop_{false};
  std::atomic<int> stops_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> streams_;                                   // guarded by mu_
  std::map<const rlt::Session*, std::shared_ptr<std::atomic<bool>>> views_;  // guarded by mu_
  // The streamers; stopped and waited for before the fake goes, and declared
  // before it so that a live view asked for while it closes finds the group
  // (closed) still there.
  platform::TaskGroup tasks_;
  rlt::FakeCamera fake_;
};

// Block numbers handed out in order of first use, per key and name.
class FakeIDs final : public IDs {
 public:
  std::uint64_t Block(std::string_view key, std::string_view name) override {
    std::lock_guard lk(mu_);
    auto& m = blocks_[std::string(key)];
    auto [it, added] = m.try_emplace(std::string(name), m.size() + 1);
    return it->second;
  }
  std::vector<std::string> Names(const std::string& key) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [n, b] : blocks_[key]) out.push_back(n);
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks_;
};

}  // namespace brivanta::drivers::reolink::testing
