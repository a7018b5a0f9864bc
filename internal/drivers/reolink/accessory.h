#pragma once
// Accessory makes one saved Reolink camera its own HomeKit camera accessory:
// the camera engine over this camera (Cam, and Rec for Secure Video), the
// information, motion, battery and view-switch services (Services), and the
// camera's live view, pictures, motion, battery, pan/tilt and settings as
// methods. It is the engine's camera source (Live and Snapshot, stream.cpp).
//
//   auto a = Accessory::New(ids, nullptr, onAddr, log.Func(), saved);
//   a->OnSize = [&](int w, int h, int fps) { save(w, h, fps); };
//   server.Snapshot = [a](auto aid, auto w, auto h) { return a->HAPSnapshot(aid, w, h); };
//   ... publish a->Services ...
//   a->Close();
//
// Every operation that talks to the camera outside a live view dials its own
// connection and signs out afterwards (session); pan/tilt keeps one in
// steer_ while it is used. Live views never take mu_: they raise live_, and
// one-off sessions and pictures refuse while it is above 0.
//
// Thread-safety: OnSize and OnViews are set right after New, before the
// services are published; every method may then be called from any task.
// Lock order: mu_ before steer_'s lock; amu_ before mmu_. None of them is
// held while Home or the recorder is told of motion, except amu_.
// Lifetime: New gives a shared accessory; the view switches' write handlers
// hold it weakly, and the engine reaches it through a weak source, so a write
// or a live view asked for after it is gone does nothing or fails. The
// accessory owns Cam and Rec: its destructor closes them and drops its hold
// on them before anything they use goes. The clock must outlive it.
// Errors: as the camera's (reolink's texts); the refusals while a live view
// runs are the texts of kLiveViewOn and "reolink: a live view is on; no
// picture meanwhile".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/drivers/reolink/holder.h"
#include "internal/hapcam/camera.h"
#include "internal/hapcam/recorder.h"
#include "internal/hapcam/secure.h"
#include "internal/hapcam/source.h"
#include "internal/reolink/conn.h"
#include "internal/reolink/types.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/task_group.h"

namespace brivanta::drivers::reolink {

// The camera library; inside this namespace a plain reolink:: names us.
namespace rl = ::brivanta::reolink;

// One saved camera, as the caller fills it from the camera's account entry.
struct Camera {
  std::string UID{};  // set only for battery cameras reached over UDP; gives a battery service
  platform::net::IP Addr{};  // last known address; may be invalid (none saved)
  std::string Name{};        // shown in Home; may be empty
  std::string Model{};       // may be empty
  std::string Serial{};      // may be empty
  std::string Password{};    // of the camera's "admin" user
  std::string Stream{};      // "subStream" (when empty) or "mainStream"
  bool Record = false;     // reports motion: a motion sensor and Secure Video recording
  bool Awake = false;      // kept awake to listen for its alarms
  bool Secure = false;     // shown as a secure-video camera (H.265 from the main stream)
  int Width = 0;           // the main stream as last measured; 0 = not measured
  int Height = 0;
  int FPS = 0;
  platform::Clock::Duration PictureLife{};  // how long a picture stays fresh; 0 = 10 s
  std::vector<rl::View> Views{};            // saved pan/tilt views as last seen
  // A secure-video camera's switches as last saved, and how Home's changes
  // to them are saved (empty: kept in memory only).
  hapcam::SecureSwitches Switches{};
  std::function<platform::Result<void>(const hapcam::SecureSwitches&)> SaveSwitches{};

  // "reolink:" and the UID, or the serial when there is no UID: the name of
  // the accessory on its server and the key of its instance-number blocks.
  [[nodiscard]] std::string Key() const;
};

// Reaches the camera: a signed-in connection, or why not.
using Dialer = std::function<platform::Result<std::unique_ptr<rl::Conn>>(const platform::Context&)>;

// Stable instance-number blocks: the block kept for name under key (the
// same across restarts; a new name gets the next free one).
class IDs {
 public:
  virtual ~IDs() = default;
  virtual std::uint64_t Block(std::string_view key, std::string_view name) = 0;
};

// The answer to every pan/tilt operation.
struct Look {
  std::vector<std::uint8_t> Picture;  // JPEG after the action; empty during a live view or when none came
  std::vector<rl::View> Views;        // the saved views as just read; empty when the camera can't turn
  bool Fixed = false;                 // the camera can't turn
};

// The settings as read back after a change, and the problem lines.
struct SettingsChange {
  std::vector<rl::Setting> Settings;
  std::vector<std::string> Problems;
};

// Which picture a look takes.
enum class PictureSize { kFull, kSmall };

// The refusal of one-off sessions while a live view runs.
inline constexpr std::string_view kLiveViewOn =
    "the camera is showing a live view: close it in the Home app, then try again";

// Cuts a connection's time-out to what is left of ctx, never below 1 s; a
// context without a deadline leaves it.
void fitTimeout(rl::Conn& c, const platform::Context& ctx);
// Signs out (when signed in; the reply is not waited for) and closes.
void signOff(std::unique_ptr<rl::Conn> c);

class stream;

class Accessory : public hapcam::Source, public std::enable_shared_from_this<Accessory> {
 public:
  using ViewsFunc = std::function<void(const std::vector<rl::View>&)>;
  using SizeFunc = std::function<void(int width, int height, int fps)>;
  using AddrFunc = std::function<void(const platform::net::IP&)>;

  // Builds the accessory and its services; nothing talks to the camera yet.
  // dial may be empty (NetDialer of cam and onAddr, which is only passed on
  // to it); logf may be empty (discarded); clock null means the system clock.
  [[nodiscard]] static std::shared_ptr<Accessory> New(IDs& ids, Dialer dial, AddrFunc onAddr,
                                                      platform::LogFunc logf, Camera cam,
                                                      platform::Clock* clock = nullptr);
  ~Accessory() override;
  Accessory(const Accessory&) = delete;
  Accessory& operator=(const Accessory&) = delete;

  std::shared_ptr<hapcam::Camera> Cam;
  std::shared_ptr<hapcam::Recorder> Rec;  // with Record or Secure
  std::vector<hapcam::ServicePtr> Services;  // in publishing order
  // Called once, on a task of its own, when the secure camera's main stream
  // differs from what Home was offered; the caller saves the new size.
  SizeFunc OnSize;

 private:
  std::atomic<bool> sized_{false};  // OnSize and its log line have happened

 public:
  // Called with the camera's saved views whenever they are read; the caller
  // saves them. Runs on the task of the action, with mu_ held.
  ViewsFunc OnViews;

  // The camera's UID; empty for cameras reached over TCP.
  [[nodiscard]] const std::string& UID() const { return cam_.UID; }
  // "reolink camera " and the camera's name.
  [[nodiscard]] std::string String() const;
  // Closes the recorder, the camera engine (ending its live views) and the
  // held pan/tilt connection; afterwards motion changes nothing.
  void Close();

  // The camera source (stream.cpp).
  [[nodiscard]] platform::Result<std::shared_ptr<hapcam::Stream>> Live(const platform::Context& ctx,
                                                                       hapcam::Sink sink) override;
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx) override;
  // The HomeKit server's picture callback: the engine's picture, whatever
  // the size asked.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> HAPSnapshot(std::uint64_t aid, std::int64_t width,
                                                                        std::int64_t height);

  // Motion, wake and battery (motion.cpp).
  void Push(const rl::Event& e);
  void KeepAwake(const platform::Context& ctx);
  void WatchBattery(const platform::Context& ctx);

  // Pan/tilt (views.cpp): out holds what was gathered, also on failure.
  [[nodiscard]] platform::Result<void> Look(const platform::Context& ctx, drivers::reolink::Look& out);
  [[nodiscard]] platform::Result<void> Turn(const platform::Context& ctx, std::string_view direction,
                                            std::string_view step, drivers::reolink::Look& out);
  [[nodiscard]] platform::Result<void> GoToView(const platform::Context& ctx, int id, drivers::reolink::Look& out);
  [[nodiscard]] platform::Result<void> SaveView(const platform::Context& ctx, std::string_view name,
                                                drivers::reolink::Look& out);

  // The camera's settings page (settings.cpp).
  [[nodiscard]] platform::Result<std::vector<rl::Setting>> Settings(const platform::Context& ctx);
  [[nodiscard]] platform::Result<SettingsChange> SetSettings(const platform::Context& ctx,
                                                             const std::map<std::string, std::string>& want,
                                                             std::chrono::system_clock::time_point now);

  // For tests: a one-off session.
  [[nodiscard]] platform::Result<void> TEST_Session(const platform::Context& ctx,
                                                    const std::function<platform::Result<void>(rl::Conn&)>& fn) {
    return session(ctx, fn);
  }
  // For tests: live views running.
  [[nodiscard]] int TEST_Live() const { return live_.load(); }

 private:
  friend class stream;
  using ConnFunc = std::function<platform::Result<void>(rl::Conn&)>;

  Accessory(Dialer dial, platform::LogFunc logf, Camera cam, platform::Clock& clock);

  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    logf_(fmt::format(f, std::forward<Args>(args)...));
  }

  // One-off camera session: refuses during a live view, takes mu_, dials,
  // runs fn, reads the battery once if never read, signs out and closes.
  [[nodiscard]] platform::Result<void> session(const platform::Context& ctx, const ConnFunc& fn);
  // Reads the battery into Home; nothing without a battery service.
  [[nodiscard]] platform::Result<void> battery(rl::Conn& c);
  void setBattery(const rl::Battery& b);
  // Time since the last battery reading; none before the first.
  [[nodiscard]] std::optional<platform::Clock::Duration> batteryAge() const;

  // Places s at the block kept for name.
  void place(IDs& ids, pellow::hap::Service& s, std::string_view name) const;
  [[nodiscard]] hapcam::ServicePtr newBattery() const;
  [[nodiscard]] hapcam::ServicePtr viewSwitch(int id, const std::string& name);
  // The block name of a view: "view:<id>:<name in lower case>".
  [[nodiscard]] static std::string viewPart(int id, std::string_view name);

  // Live view (stream.cpp).
  [[nodiscard]] bool sharper() const;
  void checkSize(int width, int height, int fps);

  // Motion (motion.cpp).
  void moving(platform::Clock::Duration hold);
  void motionOff();
  void tellRec(bool moving);
  [[nodiscard]] std::pair<bool, platform::Error> alarms(const platform::Context& ctx);

  // Pan/tilt (views.cpp).
  [[nodiscard]] platform::Result<void> turnSession(const platform::Context& ctx, Keep keep, const ConnFunc& fn);
  [[nodiscard]] platform::Result<void> look(rl::Conn& c, drivers::reolink::Look& out, PictureSize size);
  void homeView(int id, std::string name, hapcam::CharPtr on);

  // Fixed after construction.
  Camera cam_;  // as given to New, Stream defaulted
  Dialer dial_;
  platform::LogFunc logf_;  // never empty

  // Marks read by the media path without locks; once set they stay.
  std::atomic<std::int32_t> live_{0};  // live views running
  std::atomic<bool> small_{false};     // the sharper picture failed
  std::atomic<bool> mute_{false};      // making sound failed
  std::atomic<bool> ffMute_{false};    // ffmpeg failed at making sound
  std::atomic<bool> main264_{false};   // the main stream sends H.264

  // One camera session at a time: pictures, one-off sessions, pan/tilt.
  std::mutex mu_;

  // Fixed after construction.
  hapcam::ServicePtr motion_;  // with recording only
  hapcam::ServicePtr bat_;     // with a UID only
  std::atomic<std::int64_t> batAt_{0};  // wall time of the last battery reading, ns since the epoch; 0 = never

  // Orders whole motion changes.
  std::mutex amu_;
  // Guards until_, timer_ and closed_.
  std::mutex mmu_;
  platform::Clock::Time until_{};  // guarded by mmu_
  platform::Clock::Timer timer_;   // guarded by mmu_; the motion-off timer
  bool closed_ = false;            // guarded by mmu_

  // Fixed after construction.
  platform::Clock& clock_;
  std::string key_;  // cam_.Key()

  // The held pan/tilt connection.
  holder<rl::Conn> steer_;

  // The accessory's own short tasks (view switches, closes, OnSize). Last:
  // they end before anything they use goes.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::drivers::reolink
