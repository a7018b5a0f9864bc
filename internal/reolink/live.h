#pragma once
// LiveView is one running live view of a camera: its own task reads the
// connection, cuts the payloads into media packets and hands each to the
// owner's function, until the camera stops, the stream goes silent for 10 s,
// the framing is lost, or the owner closes it.
//
//   auto v = conn->Live("subStream", [](Media m) { ... });
//   (*v)->Done().Wait();  ... (*v)->Err()
//
// Thread-safety: Close, Err and Done may be called from any task; the packet
// function runs on the view's task, one packet at a time, in stream order.
// Lifetime: the view borrows its Conn, which must outlive it; the destructor
// closes the view and joins its task.
// Errors: Err gives why the view ended, or nothing while it runs and after
// the owner's own Close.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/reolink/conn.h"
#include "platform/context.h"
#include "platform/task_group.h"

namespace brivanta::reolink {

class LiveView {
 public:
  ~LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  [[nodiscard]] std::optional<platform::Error> Err() const;
  // Ends (Done() true, Wait returns) when the view has ended.
  [[nodiscard]] const platform::Context& Done() const { return done_; }
  // Asks the camera to stop, closes the connection; once only.
  void Close();

 private:
  friend class Conn;
  LiveView(Conn& c, std::uint32_t id, std::string stream);
  LiveView(Conn& c, std::uint32_t id, std::string stream, std::pair<platform::Context, platform::CancelFunc> done);
  void run(detail::message first, std::function<void(Media)> f);
  void fail(const platform::Error& err);

  // Fixed after construction.
  Conn& c_;
  const std::uint32_t id_;
  const std::string stream_;
  platform::Context done_;
  platform::CancelFunc closeDone_;
  std::once_flag once_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::optional<platform::Error> err_;
  bool closed_ = false;

  // Last, so the view's task ends before the fields it uses go; Close ends
  // it by closing the connection it reads.
  platform::TaskGroup tasks_;
};

// Changes a user's password and proves it: dials a connection, signs in with
// the old password, asks for the change, then dials again and signs in with
// the new one. Only that second sign-in makes the change count as done.
using DialFunc = std::function<platform::Result<std::unique_ptr<NetConn>>()>;
[[nodiscard]] platform::Result<void> ChangePassword(const DialFunc& dial, std::string_view user,
                                                    std::string_view oldPassword, std::string_view newPassword);

// The password rule shared with setup and the add flow.
[[nodiscard]] platform::Result<void> CheckPassword(std::string_view password);

// Given when the camera never confirmed a password change (it went silent or
// closed the connection); a fresh sign-in tells whether the change took.
extern const platform::Error ErrPasswordUnconfirmed;  // "reolink: the camera didn't confirm the new password"

}  // namespace brivanta::reolink
