#pragma once
// Conn is one connection to one camera over its binary request/reply
// protocol: sign-in with a nonce, XOR- or AES-enciphered XML bodies, replies
// matched by command and message ID, and the camera's keep-alive answered on
// the way. Every other camera operation (live view, pictures, pan/tilt,
// alarms, battery, wake call) is a method here, built on the same requests.
//
//   auto c = NewConn(WrapTCP(std::move(tcp)));
//   if (auto r = c->Login("admin", pw); !r) ...
//   auto v = c->Version();
//   c->Logout();
//   c->Close();
//
// Thread-safety: none; one task uses a Conn at a time (a live view's task
// owns it while the view runs). Only the keep-alive answer is written from a
// task of the Conn's own, which the NetConn's whole writes make safe.
// Time: every wait and deadline is on the NetConn's DeadlineClock.
// Lifetime: a LiveView borrows its Conn, which must outlive it. The
// destructor closes the connection and waits for the keep-alive task.
// Errors: the texts of errors.h by identity; other refusals name the command
// and the status; network errors and passed deadlines are returned
// unchanged. No operation closes the connection on an error.
// The password, the session key and the nonce never appear in an error or a
// trace line.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reolink/errors.h"
#include "internal/reolink/media.h"
#include "internal/reolink/net_conn.h"
#include "internal/reolink/types.h"
#include "internal/reolink/wire.h"
#include "platform/error.h"
#include "platform/task_group.h"

namespace brivanta::reolink {

class LiveView;

namespace detail {
struct settingDoc;
}  // namespace detail

// What SetSettings gives: the settings as the camera shows them after the
// writes, and one line per wanted change that did not go through, in the
// order they arose.
struct SetResult {
  std::vector<Setting> Settings;
  std::vector<std::string> Problems;
};

// The problem lines gathered before a transport error ended SetSettings,
// carried by that error (platform::As<SettingProblems>).
struct SettingProblems {
  std::vector<std::string> lines;
};

// Error values of the other operations that callers branch on.
extern const platform::Error ErrPtzRefused;  // "the camera refused"
extern const platform::Error ErrCantTurn;    // "this camera can't turn"
extern const platform::Error ErrNoHaCfg;     // "reolink: the camera can't call the helper when it wakes (no HaCfg)"

// The video settings document of a failed Encoding, carried by its error
// (platform::As<EncodingSettings>).
struct EncodingSettings {
  std::string xml;
};

struct EncodingDocs {
  std::string settings;  // the Compression document
  std::string choices;   // the StreamInfoList document
};

class Conn {
 public:
  using TraceFunc = std::function<void(std::string_view)>;
  using SleepFunc = std::function<void(std::chrono::steady_clock::duration)>;

  explicit Conn(std::unique_ptr<NetConn> c);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Time allowed for one exchange (10 s); callers may lower it.
  std::chrono::steady_clock::duration Timeout = std::chrono::seconds(10);
  // When set, live views and pictures report their messages here.
  TraceFunc Trace;

  // Closes the network connection; its own error.
  platform::Result<void> Close();

  // Signs in; on success later bodies are AES-enciphered.
  [[nodiscard]] platform::Result<void> Login(std::string_view user, std::string_view password);
  // Tells the camera when signed in; errors ignored; the key stays.
  void Logout();
  [[nodiscard]] platform::Result<reolink::Version> Version();
  // Turns "Http", "Https", "Rtmp", "Rtsp" or "Onvif" on or off.
  [[nodiscard]] platform::Result<void> SetPort(std::string_view name, bool on);

  // A bodiless request on the host channel (host) or on channel 0.
  [[nodiscard]] platform::Result<Reply> Read(std::uint32_t cmd, bool host);
  // The camera's ability list (command 151).
  [[nodiscard]] platform::Result<Reply> Abilities();

  // Starts a live view of "mainStream" or "subStream"; f gets every packet on
  // the view's task. From here the connection belongs to the view.
  [[nodiscard]] platform::Result<std::unique_ptr<LiveView>> Live(std::string_view stream,
                                                                 std::function<void(Media)> f);
  [[nodiscard]] platform::Result<Bytes> Snapshot();
  [[nodiscard]] platform::Result<Bytes> SmallSnapshot();
  // Changes the user's password; see password.cpp for when it counts as done.
  [[nodiscard]] platform::Result<void> SetPassword(std::string_view user, std::string_view password);
  [[nodiscard]] platform::Result<EncodingDocs> Encoding();

  // Pan/tilt: direction "up", "down", "left" or "right", speed 1 to 64.
  [[nodiscard]] platform::Result<void> Turn(std::string_view direction, int speed,
                                            std::chrono::steady_clock::duration d);
  [[nodiscard]] platform::Result<void> Stop();
  [[nodiscard]] platform::Result<std::vector<View>> Views();
  [[nodiscard]] platform::Result<void> SaveView(int id, std::string_view name);
  [[nodiscard]] platform::Result<void> GoToView(int id);

  // Subscribes to alarms and calls f until a read fails or d passes silent.
  [[nodiscard]] platform::Result<void> Alarms(std::chrono::steady_clock::duration d,
                                              const std::function<void(const Event&)>& f);
  [[nodiscard]] platform::Result<reolink::Webhook> Webhook();
  [[nodiscard]] platform::Result<void> SetWebhook(std::string_view url);
  [[nodiscard]] platform::Result<reolink::Battery> Battery();

  // The user-facing settings the camera has, read afresh.
  [[nodiscard]] platform::Result<std::vector<Setting>> Settings();
  // Applies the wanted values (by Setting key), writes each changed document
  // back, and reads everything again. Values that are not allowed, or that
  // the camera refused or did not keep, become problem lines, never errors;
  // a transport error ends it (its error carries the lines so far). now is
  // what the clock action sets the camera to.
  [[nodiscard]] platform::Result<SetResult> SetSettings(const std::map<std::string, std::string>& want,
                                                        std::chrono::system_clock::time_point now);

  // Mail alerts: the settings, the schedule, and a test mail (whether it
  // went out). A camera without usable mail gives an error wrapping
  // ErrNoEmail; a write is confirmed by reading it back.
  [[nodiscard]] platform::Result<reolink::Email> Email();
  [[nodiscard]] platform::Result<reolink::EmailTask> EmailTask();
  [[nodiscard]] platform::Result<void> SetEmail(const reolink::Email& e);
  [[nodiscard]] platform::Result<void> SetEmailTask(const reolink::EmailTask& t);
  [[nodiscard]] platform::Result<bool> TestEmail(const reolink::Email& e);

  // Replaces the waits between pan/tilt retries and of Turn, for tests.
  void TEST_SetSleep(SleepFunc s) { sleep_ = std::move(s); }

 private:
  friend class LiveView;

  [[nodiscard]] platform::Result<std::string> command(std::uint32_t cmd, std::string_view doc);
  [[nodiscard]] platform::Result<detail::message> sendOn(std::uint8_t channel, std::uint32_t cmd,
                                                         std::span<const std::uint8_t> body, bool forceXor,
                                                         std::array<std::uint8_t, 2> cls);
  [[nodiscard]] platform::Result<detail::message> send(std::uint32_t cmd, std::span<const std::uint8_t> body,
                                                       bool forceXor, std::array<std::uint8_t, 2> cls);
  [[nodiscard]] platform::Result<detail::message> next();
  [[nodiscard]] platform::Result<void> write(std::uint32_t cmd, std::uint32_t id, std::span<const std::uint8_t> ext,
                                             std::span<const std::uint8_t> payload);
  [[nodiscard]] platform::Result<detail::message> read(std::chrono::steady_clock::duration d);
  // A deadline d from now on the connection's clock.
  [[nodiscard]] Deadline after(std::chrono::steady_clock::duration d) const { return clock_.Now() + d; }
  [[nodiscard]] platform::Result<Reply> chanCmd(std::uint32_t cmd, std::span<const std::uint8_t> body);
  [[nodiscard]] platform::Result<Reply> hostCmd(std::uint32_t cmd, std::span<const std::uint8_t> body);
  [[nodiscard]] platform::Result<Reply> waitFor(std::uint32_t cmd);
  [[nodiscard]] std::string replyXML(const detail::message& m) const;
  [[nodiscard]] std::uint32_t chanID();
  [[nodiscard]] platform::Result<Bytes> snapStream(std::string_view stream);
  void trace(std::string_view label, std::span<const std::uint8_t> shown, const detail::message& m) const;

  [[nodiscard]] platform::Result<void> ptz(std::string_view command, int speed);
  [[nodiscard]] platform::Result<std::uint16_t> ptzSend(std::uint32_t cmd, std::string_view doc);
  [[nodiscard]] platform::Result<void> preset(int id, std::string_view name, std::string_view command);

  [[nodiscard]] platform::Result<std::map<detail::settingDoc, std::string>> readDocs(
      const std::vector<detail::settingDoc>& docs);
  [[nodiscard]] platform::Result<detail::message> onChannel(std::uint32_t cmd, std::span<const std::uint8_t> body);

  std::unique_ptr<NetConn> c_;
  platform::Clock& clock_;  // c_'s, so waits and deadlines agree
  std::uint32_t n_ = 0;     // the message counter
  Bytes key_;               // the AES key of this sign-in; empty before
  SleepFunc sleep_;
  platform::TaskGroup tasks_;  // keep-alive answers; declared last, waited for first
};

[[nodiscard]] std::unique_ptr<Conn> NewConn(std::unique_ptr<NetConn> c);

}  // namespace brivanta::reolink
