#pragma once
// The Zigbee channel watch: with a Philips Hue bridge set up, the program
// reads the channel of the bridge's Zigbee network now and then, so that the
// companion app can show it, and moves the network to another channel when
// the app asks. It reads every 10 minutes, and every 15 s while a move is
// pending or the bridge reports a change under way; a move is pending until
// the bridge reports the new channel, or for 5 minutes.
//
// A move runs on a task of its own, which gives the bridge up to 30 s; Move
// answers with the bridge's verdict when it comes within 3 s, and with no
// error once 3 s have passed, the verdict then reaching only the log. So the
// caller (a controller's write) never waits on a slow bridge for long.
//
// Thread-safety: Run, Networks and Move may be called from any task; the lock
// is never held while the bridge is asked or a line is logged.
// Lifetime: Run returns when its Context ends; destroying the watch ends the
// moves under way and waits for their tasks. The clock must outlive the
// watch.
// Errors: Move gives "no such Zigbee network" for another network's ID, and
// the bridge client's errors as they come (within 3 s), and an error when no
// task can be had for the move.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "internal/helper/zigbee.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::drivers::hue::zigbee {

// What the watch needs of the bridge.
class Bridge {
 public:
  virtual ~Bridge() = default;
  [[nodiscard]] virtual platform::Result<light::Zigbee> ZigbeeChannel(const platform::Context& ctx) = 0;
  [[nodiscard]] virtual platform::Result<void> MoveZigbee(const platform::Context& ctx, int channel) = 0;
};

class Watch final : public helper::ZigbeeWatch {
 public:
  // id names the network towards the app ("hue:" and the bridge's ID); clock:
  // none for platform::SystemClock().
  Watch(std::string id, std::unique_ptr<Bridge> bridge, platform::LogFunc logf, platform::Clock* clock = nullptr);
  ~Watch() override;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void Run(const platform::Context& ctx) override;
  // Nothing before the first successful read; then the one network.
  [[nodiscard]] std::vector<helper::ManifestZigbee> Networks() const override;
  [[nodiscard]] platform::Result<void> Move(const std::string& id, int channel) override;

  // One reading of the bridge, as Run makes it.
  void Refresh(const platform::Context& ctx);
  // How long Run waits before the next reading.
  [[nodiscard]] platform::Clock::Duration NextWait() const;

 private:
  // Fixed after construction.
  const std::string id_;
  const std::unique_ptr<Bridge> bridge_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::Chan<int> poke_{1};  // wakes Run; room for one pending wake-up

  mutable std::mutex mu_;
  // Guarded by mu_.
  light::Zigbee z_;
  bool read_ = false;
  int target_ = 0;  // the channel of a pending move, 0 when none
  platform::Clock::Time moved_;

  // Ends the moves under way when the watch goes; then the group waits for
  // them, before anything they use is destroyed.
  std::pair<platform::Context, platform::CancelFunc> life_;
  platform::TaskGroup moves_;
};

// The watch of the Hue bridge set up in bridgeDir's hue.json; none without
// one (or when the file can't be read). The bridge's certificate is pinned
// in bridgeDir's hue-cert.json on first contact. transport: none for the
// bridge client's own. The client's records (a certificate it could not
// record among them) go to logf as lines of the Hue code's structured log.
// clock: none for platform::SystemClock().
[[nodiscard]] std::unique_ptr<Watch> NewWatch(const std::string& bridgeDir,
                                              std::shared_ptr<const light::BridgeTransport> transport,
                                              platform::LogFunc logf, platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::hue::zigbee
