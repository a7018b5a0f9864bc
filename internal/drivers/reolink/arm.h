#pragma once
// Arming: pointing a camera's motion reports at the helper. ArmEmail rewrites
// the camera's mail settings to send to its mailbox on the helper's mail-in
// server, mails motion alerts at every hour of the week and asks for a test
// mail; ArmWebhook points the camera's wake call at the helper's webhook
// receiver. Both refuse to take over a camera that already reports to some
// other program, unless the caller's `ours` test says those settings are the
// helper's own (written by an earlier arming).
//
//   auto sent = ArmEmail(ctx, NetDialer(saved, {}), isOurs,
//                        {.Server = "192.168.1.5", .Port = 2525,
//                         .Address = "porch@brivanta.local", .Nickname = "Porch",
//                         .Password = mailPassword});
//
// The decisions (mailSettings, motionMail, hookChange) are pure functions;
// armEmail does the mail work over the small mailConn interface, so tests
// drive it with a fake camera.
//
// Thread-safety: the functions keep no state; each arming dials its own
// connection and takes no lock of an accessory.
// Errors: the refusals below (ErrOtherMail, ErrOtherHook) (ErrNoEmail wrapped where the camera
// can't mail us); the camera's read, write and test-mail errors and the
// dial error unchanged.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "internal/drivers/reolink/accessory.h"
#include "internal/reolink/types.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::reolink {

// The refusals to take over a camera that reports to another program.
extern const platform::Error ErrOtherMail;  // "reolink: the camera already sends its email alerts somewhere else"
extern const platform::Error ErrOtherHook;  // "reolink: the camera already calls another program when it wakes"

// The alert kinds of a camera's mail schedule that mean motion.
inline constexpr std::array<std::string_view, 4> motionTypes = {"MD", "people", "vehicle", "dog_cat"};

// Where the helper's mail-in server takes a camera's alerts.
struct MailTarget {
  std::string Server;    // the helper's address as the camera reaches it
  int Port = 0;          // the mail-in server's port
  std::string Address;   // the camera's mailbox address; also its sign-in user
  std::string Nickname;  // the sender's display name
  std::string Password;  // the password the mail-in server expects (a program setting)
};

// Whether a camera's current mail settings are the helper's own.
using OurMail = std::function<bool(const rl::Email&)>;
// Whether a web address is one of the helper's own.
using OurAddress = std::function<bool(std::string_view)>;

// The camera's mail documents as armEmail uses them; rl::Conn's
// operations of the same names.
class mailConn {
 public:
  virtual ~mailConn() = default;
  [[nodiscard]] virtual platform::Result<rl::Email> Email() = 0;
  [[nodiscard]] virtual platform::Result<rl::EmailTask> EmailTask() = 0;
  [[nodiscard]] virtual platform::Result<void> SetEmail(const rl::Email& e) = 0;
  [[nodiscard]] virtual platform::Result<void> SetEmailTask(const rl::EmailTask& t) = 0;
  // Whether the camera's test mail went out.
  [[nodiscard]] virtual platform::Result<bool> TestEmail(const rl::Email& e) = 0;
};

// The settings that send cur's alerts to the target. Refuses with "reolink:
// the camera already sends its email alerts somewhere else" when cur mails a
// server and someone (a recipient or a user) that `ours` does not claim, and
// with ErrNoEmail wrapped as "%w (its mail address can be only %d
// characters)" or "%w (its password can be only %d characters)" when the
// camera's limits are too short for the target.
[[nodiscard]] platform::Result<rl::Email> mailSettings(const rl::Email& cur, const OurMail& ours,
                                                           const MailTarget& to);

// cur with every motion slot mailing at all hours and the schedule enabled;
// ErrNoEmail wrapped as "%w (no motion alerts)" when cur has no motion slot.
[[nodiscard]] platform::Result<rl::EmailTask> motionMail(const rl::EmailTask& cur);

// Whether two schedules are the same: Enable, and the slots' types and hours
// in order.
[[nodiscard]] bool sameTask(const rl::EmailTask& a, const rl::EmailTask& b);

// Arms the camera behind c: reads both documents, writes those that change,
// then asks for a test mail and returns whether it went out. Nothing is
// written when a refusal or a read fails.
[[nodiscard]] platform::Result<bool> armEmail(mailConn& c, const OurMail& ours, const MailTarget& to);

// Whether a wake call (enabled, address) must be rewritten to `wanted`;
// "reolink: the camera already calls another program when it wakes" when it
// holds another non-empty address that `ours` does not claim.
[[nodiscard]] platform::Result<bool> hookChange(bool enabled, std::string_view address, std::string_view wanted,
                                                const OurAddress& ours);

// Arms the camera that dial reaches for mail to `to` (armEmail on a
// connection of its own) and returns whether its test mail went out.
[[nodiscard]] platform::Result<bool> ArmEmail(const platform::Context& ctx, const Dialer& dial, const OurMail& ours,
                                              const MailTarget& to);

// Points the wake call of the camera that dial reaches at url, unless it
// already calls url or calls another program (hookChange).
[[nodiscard]] platform::Result<void> ArmWebhook(const platform::Context& ctx, const Dialer& dial,
                                                std::string_view url, const OurAddress& ours);

// Forwards mailConn to a signed-in camera connection.
class connMail final : public mailConn {
 public:
  explicit connMail(rl::Conn& c) : c_(c) {}
  platform::Result<rl::Email> Email() override { return c_.Email(); }
  platform::Result<rl::EmailTask> EmailTask() override { return c_.EmailTask(); }
  platform::Result<void> SetEmail(const rl::Email& e) override { return c_.SetEmail(e); }
  platform::Result<void> SetEmailTask(const rl::EmailTask& t) override { return c_.SetEmailTask(t); }
  platform::Result<bool> TestEmail(const rl::Email& e) override { return c_.TestEmail(e); }

 private:
  rl::Conn& c_;
};

}  // namespace brivanta::drivers::reolink
