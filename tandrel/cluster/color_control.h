#pragma once
// Color Control (cluster 0x0300) of one light. A light offers either hue and
// saturation, xy and colour temperature (feature map 0x19) or colour
// temperature alone (0x10), so the description is built per instance. The
// current colour is kept as a Color in all its forms; transitions run on up
// to five axes at once (hue, saturation, x, y, mireds) with a step of at most
// 100 ms; subscribers hear of colour changes at most once a second while
// anything moves, plus at the first step of a command and when motion stops.
// OnChange tells the device side of every new colour.
//
// Thread-safety: every operation may come from any task; one lock guards the
// state. This lock is taken before the coupled OnOff's (On is called under
// it); the Notifier and OnChange are called after it is released.
// Lifetime: keeps its OnOff alive. A pending step holds only a weak pointer
// when a shared_ptr owns the cluster; otherwise the destructor stops it.
// Errors: im statuses, as the cluster interface asks.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tandrel/cluster/color.h"
#include "tandrel/cluster/on_off.h"
#include "tandrel/cluster/timing.h"
#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

class ColorControl final : public dm::Cluster, public dm::Binder, public std::enable_shared_from_this<ColorControl> {
 public:
  static constexpr std::uint32_t kID = 0x0300;

  // Called with the new colour after a controller changed it.
  std::function<void(const cluster::Color&)> OnChange;
  // The clock and timer of transitions; unset: platform::SystemClock(). Set
  // before use; it must outlive the cluster.
  platform::Clock* clock = nullptr;

  // Use NewColorControl.
  ColorControl(std::shared_ptr<OnOff> on_off, bool hue_sat_xy, std::uint16_t lo, std::uint16_t hi,
               const cluster::Color& initial);
  ~ColorControl() override;
  ColorControl(const ColorControl&) = delete;
  ColorControl& operator=(const ColorControl&) = delete;

  [[nodiscard]] cluster::Color Color();
  // Whether any axis runs.
  [[nodiscard]] bool Moving();
  // StartUpColorTemperatureMireds, or none when null. Stored only.
  [[nodiscard]] std::optional<std::uint16_t> StartUp();
  // The device reports its colour: every transition stops and the colour is
  // taken (as a colour temperature on a light without hue and xy). OnChange
  // is not called.
  void Set(const cluster::Color& c);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  using time_point = std::chrono::steady_clock::time_point;
  enum axisID { kAxisHue, kAxisSat, kAxisX, kAxisY, kAxisMireds };
  struct colorAxis {
    bool on = false;
    bool rate = false;  // endless; delta is per second
    std::int64_t from = 0;
    std::int64_t delta = 0;
    time_point start{};
    std::chrono::nanoseconds total{};

    // The value at t and whether the axis has ended.
    [[nodiscard]] std::pair<std::int64_t, bool> at(time_point t) const;
  };
  // A decoded command: its ID, its fields in order, then OptionsMask and
  // OptionsOverride.
  struct colorCmd {
    std::uint32_t id = 0;
    std::array<std::int64_t, 5> f{};
    std::uint8_t mask = 0;
    std::uint8_t override = 0;
  };
  struct colorEffects {
    dm::Notifier notifier;
    std::vector<std::uint32_t> marks;
    std::optional<cluster::Color> change;

    void mark(std::uint32_t attribute);
  };

  [[nodiscard]] bool full() const { return info_.FeatureMap == 0x19; }
  [[nodiscard]] platform::Result<void> check(const colorCmd& c) const;
  void run(const colorCmd& c, colorEffects& e);
  void fire(std::uint64_t gen);
  void apply(const colorEffects& e);
  [[nodiscard]] cluster::Color normal(cluster::Color c) const;
  bool executeIfOffLocked(std::uint8_t mask, std::uint8_t override) const;
  void switchModeLocked(ColorMode m);
  void setAxisLocked(int axis, std::int64_t value);
  void setColorLocked(const cluster::Color& c);
  void tickLocked(time_point now, bool from_command, colorEffects& e);
  void flushLocked(time_point now, colorEffects& e);
  void stopAllLocked();
  void stopTimerLocked();
  [[nodiscard]] std::int64_t componentLocked(int axis) const;
  // An axis from the current value to target over total.
  void toLocked(int axis, std::int64_t target, std::chrono::nanoseconds total, time_point now);
  void toAtRateLocked(int axis, std::int64_t target, std::int64_t rate, time_point now);

  std::mutex mu_;
  // Fixed after construction.
  const dm::Info info_;
  const std::shared_ptr<OnOff> on_off_;
  const std::uint16_t lo_;
  const std::uint16_t hi_;
  // Guarded by mu_.
  cluster::Color cur_;
  cluster::Color sent_;
  std::uint8_t options_ = 0;
  std::optional<std::uint16_t> start_up_;
  std::uint16_t remain_ = 0;
  std::array<colorAxis, 5> ax_{};
  std::uint64_t gen_ = 0;
  std::vector<std::uint32_t> pending_;  // changed, not yet marked; each once
  time_point last_report_{};
  platform::Clock::Timer timer_;
  dm::Notifier notifier_;
};

// A Color Control over the light's OnOff (or none). hue_sat_xy offers hue and
// saturation and xy besides colour temperature; lo..hi is the mired range (lo
// at least 1, both at most 65279). Without hue_sat_xy the initial colour is
// taken as its colour temperature.
[[nodiscard]] std::shared_ptr<ColorControl> NewColorControl(std::shared_ptr<OnOff> on_off, bool hue_sat_xy,
                                                            std::uint16_t lo, std::uint16_t hi,
                                                            const Color& initial);

// The per-instance description for feature map 0x19 or 0x10.
[[nodiscard]] dm::Info colorInfo(std::uint32_t feature_map);

}  // namespace tandrel::cluster
