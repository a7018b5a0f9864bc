#pragma once
// LiveViews is a camera's table of live views: the sessions Home sets up with
// a setup-endpoints write ("118") and starts, reconfigures or ends with a
// selected-configuration write ("117"). Each started session asks the
// camera's Source for a live stream and forwards its H.264 and Opus RTP to
// Home over SRTP from two UDP sockets, sends sender reports every 500 ms,
// asks for key frames, plays Home's talk-back audio to the stream, and ends
// when Home closes it, goes silent or the stream ends.
//
// The camera owns one LiveViews and hands it what it needs of the camera as
// a Host, so the table knows nothing of the camera's other pieces:
//
//   live_ = std::make_unique<LiveViews>(LiveViews::Host{
//       .name = [this] { return Name; }, .log = ..., .src = src, ...});
//   c118->OnWriteValue = [lv = live_.get()](const hap::Value& v) { return lv->Setup(v); };
//   c117->OnWriteValue = [lv = live_.get()](const hap::Value& v) { return lv->Selected(v); };
//
// Thread-safety: every method may be called from any task; the write
// handlers run on the HAP server's connection tasks.
// Lifetime: the destructor stops every session and waits for their tasks;
// the Host's functions and source must outlive the LiveViews.
// Errors: malformed writes fail with hap::Status -70410, a start that loses
// to another live view with -70403; a setup that cannot be served replies
// with a status in the setup-endpoints response, not an error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellow/hap/characteristic.h"
#include "pellow/hap/value.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/task_group.h"

namespace brivanta::hapcam {

class Source;
class Conn;
class session;

class LiveViews {
 public:
  // What the sessions need of their camera.
  struct Host {
    // The camera's name for log lines (read at each use: drivers set it late).
    std::function<std::string()> name;
    // Logs one finished line; none logs nothing.
    std::function<void(const std::string&)> log;
    // The driver's camera.
    Source* src = nullptr;
    // Whether Home allows streaming now; none allows it.
    std::function<bool()> streamAllowed;
    // Opens a UDP media socket connected to the controller's address and port.
    std::function<platform::Result<std::unique_ptr<Conn>>(const platform::net::IP&, std::uint16_t)> dial;
    // The streaming status characteristic ("120"), or none.
    std::shared_ptr<pellow::hap::Characteristic> status;
    // Marks the cached picture stale; called when a started view ends.
    std::function<void()> refresh;
    // Whether Home muted the microphone / the speaker; none reads false.
    std::function<bool()> micOff;
    std::function<bool()> spkOff;
    // A secure-video camera: setups skip the streaming check of an ordinary
    // camera (its own streaming control decides).
    bool secure = false;
    // Drives the 30 s, 15 s, 10 s and 500 ms timers; none is the system clock.
    platform::Clock* clock = nullptr;
  };

  explicit LiveViews(Host host);
  ~LiveViews();
  LiveViews(const LiveViews&) = delete;
  LiveViews& operator=(const LiveViews&) = delete;

  // Write handler of the setup endpoints ("118"): value as the server decoded
  // it (bytes, or Base64 text). The reply is the setup-endpoints response.
  [[nodiscard]] platform::Result<pellow::hap::Input> Setup(const pellow::hap::Value& value);
  // Write handler of the selected configuration ("117"); the reply is the
  // written value.
  [[nodiscard]] platform::Result<pellow::hap::Input> Selected(const pellow::hap::Value& value);

  // Whether any live view is set up or started (pictures wait meanwhile).
  [[nodiscard]] bool Streaming() const;
  // Stops every live view with that reason.
  void StopAll(std::string_view reason);
  // Stops every live view with "the helper stopped" and waits for their
  // tasks at most `limit`; false when some were still ending.
  bool Close(std::chrono::steady_clock::duration limit);

 private:
  friend class session;
  void setStatus();
  void remove(const session* s);
  void log(const std::string& line) const;

  Host host_;
  platform::Clock& clock_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::vector<std::uint8_t>, std::shared_ptr<session>> sessions_;
  platform::TaskGroup running_;  // last member: session tasks end before the rest goes
};

}  // namespace brivanta::hapcam
