#pragma once
// A Reolink camera for the accessory's motion, pan/tilt and arming tests: the
// protocol library's fake camera on loopback that keeps saved views, turns,
// takes pictures, reports its battery, keeps a wake call and mail settings,
// starts silent live views, answers any other document empty, and pushes
// alarms when the test says, with a Dialer that reaches it and counts its dials.
// Tests only.
//
// Thread-safety: the camera's handler runs on its connection tasks; every
// accessor takes the fixture's lock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/reolink/conn.h"
#include "internal/reolink/email.h"
#include "internal/reolink/testing/fake_camera.h"
#include "internal/reolink/wire.h"
#include "pellow/hap/service.h"
#include "platform/net/tcp.h"

namespace brivanta::drivers::reolink::testing {

// Waits (bounded, on real time) for a condition another task makes true.
inline bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 10000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// The first service of a type among the accessory's services, or none.
inline hapcam::ServicePtr serviceOf(const Accessory& a, std::string_view type) {
  for (const auto& s : a.Services) {
    if (s->Type == type) return s;
  }
  return nullptr;
}

inline constexpr std::string_view kFixtureXML = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
// What the camera sends as a picture: enough of a JPEG for the reader.
inline const std::vector<std::uint8_t> kFixtureJPEG = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x02, 0xFF, 0xD9};

class fakeReolink {
 public:
  fakeReolink()
      : cam_({}, [this](rl::testing::Session& s, const rl::testing::Request& r) { answer(s, r); }) {}

  // A Dialer that signs in to this camera; its connection's deadlines are on
  // clock (null: the system clock), and the connection's waits (of Turn and
  // between pan/tilt retries) are recorded instead of waited.
  [[nodiscard]] Dialer Dial(platform::Clock* clock = nullptr) {
    return [this, clock](const platform::Context& ctx) -> platform::Result<std::unique_ptr<rl::Conn>> {
      {
        std::lock_guard lk(mu_);
        ++dials_;
        if (dialErr_) return platform::Fail(*dialErr_);
      }
      auto tcp = platform::net::DialTCP(ctx, "127.0.0.1", cam_.Port());
      if (!tcp) return platform::Fail(tcp.error());
      auto c = rl::NewConn(rl::WrapTCP(std::move(*tcp), clock));
      c->TEST_SetSleep([this](std::chrono::steady_clock::duration d) {
        std::lock_guard lk(mu_);
        sleeps_.push_back(d);
      });
      if (auto r = c->Login("admin", "secret-pass1"); !r) return platform::Fail(r.error());
      return c;
    };
  }

  // Every dial fails with err from now on (none: dials work again).
  void FailDials(std::optional<platform::Error> err) {
    std::lock_guard lk(mu_);
    dialErr_ = std::move(err);
  }
  [[nodiscard]] int Dials() {
    std::lock_guard lk(mu_);
    return dials_;
  }
  [[nodiscard]] std::vector<std::chrono::steady_clock::duration> Sleeps() {
    std::lock_guard lk(mu_);
    return sleeps_;
  }
  // How many requests of the command came, over all connections.
  [[nodiscard]] int Count(std::uint32_t cmd) const {
    auto all = cam_.Commands();
    return static_cast<int>(std::count(all.begin(), all.end(), cmd));
  }
  [[nodiscard]] std::vector<rl::testing::Request> Requests() const { return cam_.Requests(); }

  void SetViews(std::vector<rl::View> v) {
    std::lock_guard lk(mu_);
    views_ = std::move(v);
  }
  [[nodiscard]] std::vector<rl::View> Views() {
    std::lock_guard lk(mu_);
    return views_;
  }
  // The camera can't turn: the view list is answered with 405.
  void SetFixed(bool f) {
    std::lock_guard lk(mu_);
    fixed_ = f;
  }
  // Saved views answer 200 but are not kept.
  void SetForgetful(bool f) {
    std::lock_guard lk(mu_);
    forget_ = f;
  }
  // The status of every pan/tilt and preset request.
  void SetPtzStatus(std::uint16_t st) {
    std::lock_guard lk(mu_);
    ptzStatus_ = st;
  }
  void SetWebhook(bool enable, std::string url) {
    std::lock_guard lk(mu_);
    hookOn_ = enable;
    hookURL_ = std::move(url);
  }
  [[nodiscard]] std::pair<bool, std::string> Webhook() {
    std::lock_guard lk(mu_);
    return {hookOn_, hookURL_};
  }

  // The mail settings and schedule the camera keeps.
  void SetMail(rl::Email e, rl::EmailTask t) {
    std::lock_guard lk(mu_);
    email_ = std::move(e);
    task_ = std::move(t);
  }
  [[nodiscard]] std::pair<rl::Email, rl::EmailTask> Mail() {
    std::lock_guard lk(mu_);
    return {email_, task_};
  }

  // Whether an alarm subscription is open.
  [[nodiscard]] bool Subscribed() {
    std::lock_guard lk(mu_);
    return alarmed_ != nullptr;
  }
  // Pushes an alarm report with that status on the open subscription.
  void PushAlarm(std::string_view status) {
    std::lock_guard lk(mu_);
    if (!alarmed_) return;
    alarmed_->Send(33, 0, 0,
                   fmt::format("{}<body><AlarmEventList><AlarmEvent><channelId>0</channelId><status>{}</status>"
                               "<AItype>none</AItype></AlarmEvent></AlarmEventList></body>",
                               kFixtureXML, status));
  }
  // Closes the connection of the last request, as a camera dropping it.
  void DropLast() {
    std::lock_guard lk(mu_);
    if (last_) last_->Close();
    if (last_ == alarmed_) alarmed_ = nullptr;
  }

 private:
  void answer(rl::testing::Session& s, const rl::testing::Request& r) {
    std::lock_guard lk(mu_);
    last_ = &s;
    const std::uint32_t id = r.msg.id;
    switch (r.msg.cmd) {
      case 18:
        s.Send(18, id, ptzStatus_, "");
        break;
      case 19:
        preset(s, r);
        break;
      case 190: {
        if (fixed_) {
          s.Send(190, id, 405, "");
          break;
        }
        std::string list;
        for (const auto& v : views_) list += fmt::format("<preset><id>{}</id><name>{}</name></preset>", v.ID, v.Name);
        s.Send(190, id, 200, fmt::format("{}<body><PtzPreset><presetList>{}</presetList></PtzPreset></body>", kFixtureXML, list));
        break;
      }
      case 109:
        s.Send(109, id, 200,
               fmt::format("{}<body><Snap><pictureSize>{}</pictureSize></Snap></body>", kFixtureXML, kFixtureJPEG.size()),
               kFixtureJPEG);
        break;
      case 253:
        s.Send(253, id, 200,
               fmt::format("{}<body><BatteryInfo><batteryPercent>{}</batteryPercent><lowPower>0</lowPower>"
                           "<chargeStatus>charging</chargeStatus></BatteryInfo></body>",
                           kFixtureXML, percent_));
        break;
      case 31:
        alarmed_ = &s;
        s.Send(31, id, 200, "");
        break;
      case 806:
        s.Send(806, id, 200,
               fmt::format("{}<body><HaCfg version=\"1.1\"><enable>{}</enable><url>{}</url></HaCfg></body>", kFixtureXML,
                           hookOn_ ? 1 : 0, hookURL_));
        break;
      case 807:
        hookOn_ = leaf(r, "enable") == "1";
        hookURL_ = leaf(r, "url");
        s.Send(807, id, 200, "");
        break;
      case 42:
        s.Send(42, id, 200, rl::detail::emailXML(email_));
        break;
      case 43:
        if (auto e = rl::detail::parseEmail(rl::detail::asBytes(r.payload))) email_ = *e;
        s.Send(43, id, 200, "");
        break;
      case 141:
        s.Send(141, id, 200, "");
        break;
      case 217:
        sendPayload(s, 217, id, rl::detail::emailTaskXML(task_.Enable, task_.Slots));
        break;
      case 216:
        if (auto t = rl::detail::parseEmailTask(r.payload)) task_ = *t;
        s.Send(216, id, 200, "");
        break;
      case 3:  // a live view: started, and no packets ever
        s.Send(3, id, 200, std::string(kFixtureXML) + "<body/>\n");
        break;
      case 4:  // its stop
        break;
      default:  // any other document: there, and empty
        s.Send(r.msg.cmd, id, 200, std::string(kFixtureXML) + "<body/>\n");
        break;
    }
  }

  // A channel-0 answer: the extension document, then the enciphered
  // document after the payload offset.
  static void sendPayload(rl::testing::Session& s, std::uint32_t cmd, std::uint32_t id, std::string_view doc) {
    const std::string ext =
        std::string(kFixtureXML) + "<Extension version=\"1.1\">\n<channelId>0</channelId>\n</Extension>\n";
    rl::Bytes e = s.Encrypt(rl::detail::asBytes(ext));
    rl::Bytes p = s.Encrypt(rl::detail::asBytes(doc));
    rl::Bytes out = rl::detail::headerExt(cmd, static_cast<std::uint32_t>(e.size() + p.size()), id, 200,
                                          rl::detail::kClassModern, static_cast<std::uint32_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), p.begin(), p.end());
    s.SendRaw(out);
  }

  static std::string leaf(const rl::testing::Request& r, std::string_view name) {
    return rl::detail::xmlText(rl::detail::asBytes(r.payload), name);
  }

  // Saves or goes to a preset; mu_ held.
  void preset(rl::testing::Session& s, const rl::testing::Request& r) {
    if (ptzStatus_ == 200 && !forget_ && leaf(r, "command") == "setPos") {
      const int id = std::stoi(leaf(r, "id"));
      const std::string name = leaf(r, "name");
      auto it = std::find_if(views_.begin(), views_.end(), [id](const rl::View& v) { return v.ID == id; });
      if (it == views_.end()) {
        views_.push_back({id, name});
      } else {
        it->Name = name;
      }
    }
    s.Send(19, r.msg.id, ptzStatus_, "");
  }

  std::mutex mu_;
  // Guarded by mu_.
  int dials_ = 0;
  std::optional<platform::Error> dialErr_;
  std::vector<rl::View> views_;
  bool fixed_ = false;
  bool forget_ = false;
  std::vector<std::chrono::steady_clock::duration> sleeps_;
  std::uint16_t ptzStatus_ = 200;
  int percent_ = 80;
  bool hookOn_ = false;
  std::string hookURL_;
  rl::Email email_;
  rl::EmailTask task_;
  rl::testing::Session* alarmed_ = nullptr;
  rl::testing::Session* last_ = nullptr;

  rl::testing::FakeCamera cam_;  // last: its tasks call answer
};

}  // namespace brivanta::drivers::reolink::testing
