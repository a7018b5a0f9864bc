/*
 * Arms a camera in two layers. The inner functions decide from the settings just read whether to
 * refuse, leave or rewrite them; ArmEmail and ArmWebhook run those decisions inside armSession,
 * which owns the connection for one piece of work. In both flows the camera is read first and
 * written only once the checks have passed, so a refusal leaves it as it was.
 */
#include "internal/drivers/reolink/arm.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>

#include "internal/reolink/errors.h"

namespace brivanta::drivers::reolink {

const platform::Error ErrOtherMail =
    platform::Error::Sentinel("reolink: the camera already sends its email alerts somewhere else");
const platform::Error ErrOtherHook =
    platform::Error::Sentinel("reolink: the camera already calls another program when it wakes");

namespace {

// A server alone is not enough: with no recipient and no user the settings count as unused and may
// be overwritten. Without a server, a leftover user or recipient does not matter.
bool mailsSomewhere(const rl::Email& e) {
  if (e.Server.empty()) return false;
  const bool anyTo = std::any_of(e.To.begin(), e.To.end(), [](const std::string& t) { return !t.empty(); });
  return anyTo || !e.User.empty();
}

bool isMotionType(std::string_view t) {
  return std::find(motionTypes.begin(), motionTypes.end(), t) != motionTypes.end();
}

// Dials for one short piece of work: fits the connection's time-out to ctx,
// runs fn, and on every way out signs out and closes.
platform::Result<void> armSession(const platform::Context& ctx, const Dialer& dial,
                                const std::function<platform::Result<void>(rl::Conn&)>& fn) {
  // A failed dial returns before the guard exists, as there is no connection to sign out of.
  auto c = dial(ctx);
  if (!c) return platform::Fail(c.error());
  // The destructor does the sign-out, so it also runs when fn returns an error. The guard owns the
  // connection, and fn must not keep the reference it is lent.
  struct off {
    std::unique_ptr<rl::Conn> c;
    ~off() { signOff(std::move(c)); }
  } guard{std::move(*c)};
  fitTimeout(*guard.c, ctx);
  return fn(*guard.c);
}

// A limit of the camera's (0: none given) shorter than what must fit.
bool tooShort(int limit, std::size_t need) { return limit > 0 && static_cast<std::size_t>(limit) < need; }

}  // namespace

// Ownership is judged before the limits, so a camera in use elsewhere reports that and not a
// length problem. An empty `ours` claims nothing. A value exactly as long as its limit fits: with
// a limit of 31, 31 characters pass and 32 are refused.
platform::Result<rl::Email> mailSettings(const rl::Email& cur, const OurMail& ours,
                                             const MailTarget& to) {
  if (mailsSomewhere(cur) && !(ours && ours(cur))) {
    return platform::Fail(ErrOtherMail);
  }
  const platform::Error& no = rl::ErrNoEmail;
  if (tooShort(cur.SenderMax, to.Address.size())) {
    return platform::Fail(
        platform::Wrapf(no, "{} (its mail address can be only {} characters)", no.Text(), cur.SenderMax));
  }
  // Named for what is too long: a mail address that fits with a password
  // that doesn't must not send the user to shorten the address.
  if (tooShort(cur.PasswordMax, to.Password.size())) {
    return platform::Fail(
        platform::Wrapf(no, "{} (its password can be only {} characters)", no.Text(), cur.PasswordMax));
  }
  // Starts from a copy so that fields not set below keep the camera's values, and armEmail's
  // comparison sees only real changes.
  rl::Email e = cur;
  e.Server = to.Server;
  e.Port = to.Port;
  e.SSL = false;
  e.User = to.Address;
  e.Password = to.Password;
  // Replaces all three recipients, so an old second or third one gets no more mail.
  e.To = {to.Address, "", ""};
  e.Nickname = to.Nickname;
  e.Attachment = false;
  e.TextType = "withText";
  return e;
}

// Works on a copy of the slots: with slots "MD" and "other", only "MD" gets all hours and "other"
// keeps its own.
platform::Result<rl::EmailTask> motionMail(const rl::EmailTask& cur) {
  rl::EmailTask t{.Enable = true, .Slots = cur.Slots};
  bool any = false;
  for (rl::EmailSlot& s : t.Slots) {
    if (!isMotionType(s.Type)) continue;
    s.Hours = rl::AllHours;
    any = true;
  }
  if (!any) {
    const platform::Error& no = rl::ErrNoEmail;
    return platform::Fail(platform::Wrapf(no, "{} (no motion alerts)", no.Text()));
  }
  return t;
}

// The sizes are compared first, which keeps the index into b in range.
bool sameTask(const rl::EmailTask& a, const rl::EmailTask& b) {
  if (a.Enable != b.Enable || a.Slots.size() != b.Slots.size()) return false;
  for (std::size_t i = 0; i < a.Slots.size(); ++i) {
    if (a.Slots[i].Type != b.Slots[i].Type || a.Slots[i].Hours != b.Slots[i].Hours) return false;
  }
  return true;
}

// Both documents are read and both new versions worked out before the first write. A camera
// without motion slots is therefore refused with its mail settings untouched.
platform::Result<bool> armEmail(mailConn& c, const OurMail& ours, const MailTarget& to) {
  auto cur = c.Email();
  if (!cur) return platform::Fail(cur.error());
  auto next = mailSettings(*cur, ours, to);
  if (!next) return platform::Fail(next.error());
  auto task = c.EmailTask();
  if (!task) return platform::Fail(task.error());
  auto nextTask = motionMail(*task);
  if (!nextTask) return platform::Fail(nextTask.error());
  if (*next != *cur) {
    if (auto r = c.SetEmail(*next); !r) return platform::Fail(r.error());
  }
  // Comes after the mail settings, so the schedule is switched on only once they name the helper.
  if (!sameTask(*nextTask, *task)) {
    if (auto r = c.SetEmailTask(*nextTask); !r) return platform::Fail(r.error());
  }
  // Asked for even when nothing was written, so arming again still tests the mail path.
  return c.TestEmail(*next);
}

// The wanted address needs a write only if the call is switched off. An empty address is free to
// take. Any other address needs `ours` to claim it, even when the call is disabled.
platform::Result<bool> hookChange(bool enabled, std::string_view address, std::string_view wanted,
                                  const OurAddress& ours) {
  if (enabled && address == wanted) return false;
  if (!address.empty() && address != wanted && !(ours && ours(address))) {
    return platform::Fail(ErrOtherHook);
  }
  return true;
}

platform::Result<bool> ArmEmail(const platform::Context& ctx, const Dialer& dial, const OurMail& ours,
                                const MailTarget& to) {
  // Carried out by capture, since armSession returns only success or failure. False with no error
  // means the camera was armed but its test mail did not go out.
  bool sent = false;
  auto r = armSession(ctx, dial, [&](rl::Conn& c) -> platform::Result<void> {
    connMail m(c);
    auto got = armEmail(m, ours, to);
    if (!got) return platform::Fail(got.error());
    sent = *got;
    return {};
  });
  if (!r) return platform::Fail(r.error());
  return sent;
}

platform::Result<void> ArmWebhook(const platform::Context& ctx, const Dialer& dial, std::string_view url,
                                  const OurAddress& ours) {
  return armSession(ctx, dial, [&](rl::Conn& c) -> platform::Result<void> {
    auto hook = c.Webhook();
    if (!hook) return platform::Fail(hook.error());
    auto write = hookChange(hook->Enable, hook->URL, url, ours);
    if (!write) return platform::Fail(write.error());
    // Already calling url: success without a write.
    if (!*write) return {};
    return c.SetWebhook(url);
  });
}

}  // namespace brivanta::drivers::reolink
