#pragma once
// The inner parts of a live view (live.h): Call, one signalling call over a
// WebSocket, and the two things it talks to, the signalling socket
// (signalConn) and the WebRTC side (peer). Kept apart from live.h so the
// signalling can be driven by tests without a network or a WebRTC stack.
//
// Thread-safety: every member of Call may be called from any task; mu_ guards
// the session, the flags, the peer and the ending error, and is never held
// while sending or calling the peer. A signalConn takes writes from several
// tasks at once and reads from one.
// Lifetime: Call's tasks (the reader, the pinger, an ending started by the
// peer) end before its destructor returns; the destructor ends the call
// first. A call must be held in a shared_ptr.
// Errors: as live.h says.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/drivers/ring/live.h"
#include "platform/task_group.h"

namespace brivanta::drivers::ring {

// A message of the signalling socket, as far as a call reads it.
struct signalMsg {
  std::string method;
  std::int64_t doorbot = 0;
  std::string session, sdp, ice, text;
  std::int64_t mline = 0;
  std::optional<std::int64_t> reasonCode;
  std::string reasonText;
  bool hasReason = false;
};

// None when the text is not a JSON object of the message's shape.
[[nodiscard]] std::optional<signalMsg> parseSignal(std::string_view text);

// The signalling WebSocket as a call uses it.
class signalConn {
 public:
  virtual ~signalConn() = default;
  [[nodiscard]] virtual platform::Result<void> WriteText(const platform::Context& ctx, std::string_view text) = 0;
  // The next text message.
  [[nodiscard]] virtual platform::Result<std::string> Read(const platform::Context& ctx) = 0;
  // Sends a close frame of code 1000 and closes; wakes a blocked Read.
  virtual void Close() = 0;
};

// The WebRTC side of a call.
class peer {
 public:
  virtual ~peer() = default;
  [[nodiscard]] virtual platform::Result<void> answer(const std::string& sdp) = 0;
  [[nodiscard]] virtual platform::Result<void> candidate(const std::string& line, std::uint16_t mline) = 0;
  virtual void close() = 0;
  virtual void keyFrame() = 0;
  virtual void talk(const hapcam::RtpPacket& p) = 0;
};

class Call final : public liveCall {
 public:
  // A call to camera id over conn; logf may be empty (nothing is logged).
  Call(std::int64_t id, platform::LogFunc logf, std::shared_ptr<signalConn> conn, platform::Clock* clock = nullptr);
  ~Call() override;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Fixed after construction.
  const std::int64_t ID;
  const platform::LogFunc Logf;
  const std::string dialog;

  void Close() override;
  [[nodiscard]] platform::Context Done() const override { return done_.first; }
  [[nodiscard]] std::optional<platform::Error> Err() const override;
  void KeyFrame() override;
  void Talk(hapcam::RtpPacket p) override;

  // Set once, before the reading task starts.
  void setPeer(std::shared_ptr<peer> p);
  // Starts the reading task; the call ends with its read or handling error.
  void read();
  // Starts the ping task: "ping" every 5 s until the call ends.
  void pings();
  // Sends one message {method, dialog_id, body: {doorbot_id, session_id
  // once there is one, then the members of extra}}.
  [[nodiscard]] platform::Result<void> send(std::string_view method, const nlohmann::ordered_json* extra = nullptr);
  // Takes one received message: the error that ends the call, else nothing.
  [[nodiscard]] platform::Result<void> handle(std::string_view msg);
  // Ends the call once: logs err (unless it is errLiveClosed), sends
  // "close", closes the socket and the peer, ends Done.
  void end(const platform::Error& err);
  // end on a task of the call's own, for callbacks that must not wait.
  void endLater(const platform::Error& err);
  void logf(const std::string& line) const;

 private:
  [[nodiscard]] platform::Result<void> sendOn(const platform::Context& ctx, std::string_view method,
                                              const nlohmann::ordered_json* extra);

  // Fixed after construction.
  const std::shared_ptr<signalConn> conn_;
  platform::Clock& clock_;
  const std::pair<platform::Context, platform::CancelFunc> done_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<peer> peer_;
  std::string session_;
  bool answered_ = false;
  bool speakerOn_ = false;
  bool ended_ = false;
  std::optional<platform::Error> err_;

  platform::TaskGroup tasks_;  // last member
};

}  // namespace brivanta::drivers::ring
