#pragma once
// A Levoit humidifier in Home: a HumidifierDehumidifier service (humidifying
// only) with power, target humidity, the mist level as a speed and the
// water level, and a HumiditySensor. Home's writes are queued, the newest
// of a kind replacing an older one not yet sent, and one relay task sends
// them to the cloud in order. A write answers Home with the cloud's answer
// when it comes within kAnswerWithin (so a refusal is never reported as
// success); a slower cloud, or a write queued behind others, is answered as
// queued then, since Home gives up on a write that takes much longer, and a
// late failure is logged and undone by the poll after the queue empties.
// Writes that come while earlier ones are still being sent share the first
// one's time: Home writes a request's characteristics one after another, so
// the request as a whole is answered within kAnswerWithin.
// The status is polled every minute, every 15 minutes while the account's
// daily request limit is used up, and 3 s after the queue empties.
//
//   auto dev = vesync::NewDevice(humidifier, ids, logf, clock, *env.Tasks);
//   dev->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// Thread-safety: Run, Poll, the relay and Home's writes may run at once;
// the lock guards the status, the counters and the queue, never held
// across a request.
// Lifetime: the humidifier's client and the clock must outlive the device;
// write handlers hold the device weakly, the relay strongly.
// Errors: NewDevice gives the bridge's numbering errors; a write gives the
// HAP status -70402 while the device is missing, else the cloud's error
// when it comes in time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/polled_device.h"
#include "internal/drivers/vesync/humidifier.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/task_group.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::vesync {

inline constexpr auto kPollEvery = std::chrono::minutes(1);
inline constexpr auto kPollLimited = std::chrono::minutes(15);
inline constexpr auto kPollAfterWrites = std::chrono::seconds(3);
inline constexpr auto kWriteLimit = std::chrono::seconds(30);
inline constexpr auto kAnswerWithin = std::chrono::seconds(5);

// The firmware Home shows: the text when it begins with three whole
// numbers separated by dots (kept whole), else "1.0.0".
[[nodiscard]] std::string firmwareOf(const std::string& text);
// The level of a written speed percentage, 1 to mistMax.
[[nodiscard]] int mistLevel(double percent, int mistMax);
// The target of a written percentage, rounded and within the model's range.
[[nodiscard]] int targetPercent(double percent, const Model& m);

class HomeDevice;

[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(const Humidifier& h, bridge::IDs& ids,
                                                                      platform::LogFunc logf, platform::Clock& clock,
                                                                      platform::TaskGroup& tasks);

class HomeDevice final : public driver::polledDevice, public std::enable_shared_from_this<HomeDevice> {
 public:
  HomeDevice(Key, Humidifier h, platform::LogFunc logf, platform::Clock& clock, platform::TaskGroup& tasks);

  void Run(const platform::Context& ctx) override;
  void Poll(const platform::Context& ctx) override;
  void Update() override;

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(const Humidifier&, bridge::IDs&, platform::LogFunc,
                                                                 platform::Clock&, platform::TaskGroup&);
  // What the writers of one queued write wait for: the cloud's answer, or
  // the end of the time Home is given.
  struct outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool late = false;
    std::optional<platform::Error> err;
    void finish(std::optional<platform::Error> e);
    void giveUp();
    // The cloud's answer; success when it had not come by giveUp.
    [[nodiscard]] platform::Result<void> wait();
  };
  struct write {
    int kind = 0;  // 0 power, 1 target humidity, 2 mist level
    std::vector<Command> cmds;
    std::vector<std::shared_ptr<outcome>> waiters;
  };
  [[nodiscard]] platform::Result<void> send(int kind, std::vector<Command> cmds);
  void relay();
  [[nodiscard]] platform::Clock::Duration next();
  void wake();

  // Fixed after construction.
  const Humidifier h_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::TaskGroup& tasks_;  // the relay runs in it
  platform::Chan<bool> poke_{1};
  std::shared_ptr<pellow::hap::Characteristic> active_, current_, target_, humidity_, threshold_, speed_, water_,
      sensorHumidity_, fault_;

  std::mutex mu_;
  // Guarded by mu_.
  Status s_;
  bool polled_ = false;
  int missed_ = 0;
  bool limited_ = false;
  std::deque<write> want_;
  bool sending_ = false;
  platform::Clock::Time answerBy_{};  // the latest answer for the writes being sent
  std::optional<platform::Clock::Timer> waker_;
};

}  // namespace brivanta::drivers::vesync
