/*
 * Settles how Home gets to record a camera, from the cheapest way for its battery to the dearest.
 * recording first has the camera call the helper's webhook, then has it email the helper, and if
 * it can do neither, offers the user a choice between keeping it awake and not recording. That
 * choice spans two requests: offer puts the record into the kept values, and recordChoice takes it
 * out again with the answer. armReolink and mailReolink do the work on the camera and return the
 * key it was given; saving is left to the steps passed in, so a changed record lasts only once
 * save has run.
 */
#include "internal/drivers/reolink/recording.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/reolink/alerts.h"
#include "internal/drivers/reolink/arm.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/dialer.h"
#include "internal/reolink/conn.h"
#include "internal/reolink/errors.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/net/socket.h"
#include "platform/random.h"

namespace brivanta::drivers::reolink {

namespace {

using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

// Applies to the webhook and the mail attempt separately, so one pass through recording may take
// up to twice this long.
constexpr auto kArmTime = std::chrono::seconds(40);
constexpr std::size_t kMailPasswordLen = 8;

constexpr std::string_view kIntro =
    "Home adds each camera by itself, with the helper's setup code; Apple Home and Brivanta then show its live view "
    "and pictures.";
constexpr std::string_view kHooked =
    "Home can record it when it sees motion: in the Home app, open the camera's settings and choose Stream & Allow "
    "Recording.";
constexpr std::string_view kAsleep =
    "The camera fell asleep before the helper could turn on recording. To have Home record it, set it up here again "
    "with the same camera password, waking it first.";
constexpr std::string_view kNoWakeCall = "This camera can't tell the helper when it sees motion while it sleeps.";
constexpr std::string_view kOtherProgram =
    "This camera is already set to tell another program (Home Assistant, say) when it sees motion, even if that's "
    "switched off now, and the helper leaves that alone.";
// This text, kOffer and kUntested start with a space because they are appended straight to a
// sentence.
constexpr std::string_view kOtherMail =
    " It also sends its email alerts somewhere already, and the helper leaves those alone.";
constexpr std::string_view kOffer =
    " The helper can keep it awake instead, so Home records it whenever it sees motion. A battery kept awake lasts "
    "days rather than months, so choose this only for a camera on a solar panel or a charger.";
constexpr std::string_view kMailed =
    "It emails the helper when it sees motion, then sleeps again, so its battery lasts. Home can record it: in the "
    "Home app, open the camera's settings and choose Stream & Allow Recording. Home starts recording a moment after "
    "the motion, while the camera wakes.";
constexpr std::string_view kUntested =
    " The helper didn't get the camera's test email yet; if Home doesn't see its motion after the restart, set it up "
    "here again.";
constexpr std::string_view kAwake =
    "It's kept awake so Home can record it: in the Home app, open the camera's settings and choose Stream & Allow "
    "Recording. Keep an eye on its battery in the Reolink app.";
constexpr std::string_view kUnrecorded = "It isn't recorded, so its battery lasts; set it up here again to change that.";

const std::string kMailFile(kMailPasswordFile);

// The flow's end: the camera's line, the note, the camera to add to Home.
ui::Result finished(const ReolinkAccount& r, std::string_view where, std::string_view more) {
  ui::Result res;
  res.Found = {r.Name + ": " + std::string(where) + "."};
  res.Note = std::string(kIntro);
  // The note always starts with the intro; an empty addition leaves it at that, without a trailing
  // space.
  if (!more.empty()) res.Note += " " + std::string(more);
  res.Pair = {r.Name};
  return res;
}

// The choice between keeping the camera awake and not recording it.
ui::Result offer(std::map<std::string, std::string>& kept, std::string_view where, const ReolinkAccount& r,
                 std::string_view reason) {
  // These values are all that survives until the user answers: recordChoice rebuilds the record
  // from "saved" and repeats "where" in its closing line.
  kept["stage"] = "record";
  kept["saved"] = platform::json::Marshal(r.toJSON());
  kept["where"] = std::string(where);
  ui::Result res;
  res.Prompt = std::string(reason) + std::string(kOffer);
  // "off" is preselected, so a form sent unchanged never keeps a battery camera awake.
  res.Fields = std::vector<ui::AddField>{{
      .Name = "record",
      .Label = "Recording",
      .Type = "select",
      .Options = {{.Value = "awake", .Label = "Keep it awake so Home can record it"},
                  {.Value = "off", .Label = "Don't record; let it sleep (live view still works)"}},
      .Value = "off",
  }};
  return res;
}

// Without a save step this succeeds and stores nothing.
Result<void> save(const recordSteps& steps, const ReolinkAccount& r) {
  if (!steps.save) return {};
  return steps.save(r);
}

// A read error is passed on unwrapped and a broken file is an error too, so that mailPassword can
// tell a missing file from a damaged one.
Result<std::string> readMailPassword(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return Fail(text.error());
  auto j = platform::json::ParseOrdered(*text);
  if (!j) return Fail(platform::Wrap(j.error(), kMailFile));
  std::string pw;
  if (auto r = platform::json::Decode(*j, {{"password", &pw}}); !r) return Fail(platform::Wrap(r.error(), kMailFile));
  return pw;
}

std::string newMailPassword() {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string pw;
  for (std::size_t i = 0; i < kMailPasswordLen; ++i) pw += kLetters[platform::RandomBelow(kLetters.size())];
  return pw;
}

// The camera record and the helper's address towards it, for arming.
Result<std::pair<Camera, platform::net::IP>> armTarget(const ReolinkAccount& rec) {
  Camera cam = camera(rec);
  auto local = localAddrTo(cam.Addr);
  if (!local) return Fail(local.error());
  return std::pair{std::move(cam), *local};
}

}  // namespace

// Returns the one mail password of this directory, making it on first use. The lock is taken
// before the read and held through the write; otherwise two callers could both find no file and
// each hand out a different password.
Result<std::string> mailPassword(const std::string& dir) {
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return Fail(lock.error());
  const std::string path = dir + "/" + kMailFile;
  auto pw = readMailPassword(path);
  // An empty password counts as none and is replaced below.
  if (pw && !pw->empty()) return pw;
  // Only a missing file leads to a new password. Replacing one that merely couldn't be read would
  // lock out cameras already set up with the old password.
  if (!pw && !platform::Is(pw.error(), platform::ErrNotExist)) return Fail(pw.error());
  if (auto r = platform::MkdirAllPrivate(dir); !r) return Fail(r.error());
  std::string made = newMailPassword();
  OrderedJson j = OrderedJson::object();
  j["password"] = made;
  // Written atomically, so a crash can't leave half a file, and readable by the owner only, since
  // the password is in plain text.
  if (auto r = platform::WriteFileAtomic(path, platform::json::Marshal(j) + "\n",
                                         {.mode = 0600, .temp_prefix = driver::tempPrefix(kMailFile)});
      !r) {
    return Fail(r.error());
  }
  return made;
}

std::string newMailKey() { return "cam-" + randomHex(8); }

// Finds the helper's own address as the camera would reach it, by asking the system which local
// address it would use towards the camera. On a machine with several networks this picks the one
// the camera is on. Nothing is sent.
Result<platform::net::IP> localAddrTo(const platform::net::IP& cam) {
  if (!cam.IsValid()) return Fail("reolink: no address saved for the camera");
  // The socket below is IPv4 only, so an IPv4 address held in its IPv6-mapped form is turned back
  // first.
  const platform::net::Addr remote{cam.Unmap(), 9000};
  const std::string what = "dial udp " + remote.String();
  auto sa = platform::net::ToSockAddr(remote, AF_INET);
  if (!sa) return Fail(platform::Wrap(sa.error(), what));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(platform::net::SocketError(what, errno));
  platform::net::Socket sock(fd, AF_INET);
  // Connecting a datagram socket only records the peer and picks the route.
  if (auto r = sock.With(what.c_str(), [&](int s) { return static_cast<long>(::connect(s, sa->ptr(), sa->len)); });
      !r) {
    return Fail(r.error());
  }
  platform::net::SockAddr local;
  // getsockname reads the buffer's size from here and overwrites it with the length of the
  // address, so it must be set beforehand.
  local.len = sizeof(local.ss);
  if (auto r = sock.With(what.c_str(), [&](int s) { return static_cast<long>(::getsockname(s, local.ptr(), &local.len)); });
      !r) {
    return Fail(r.error());
  }
  return platform::net::FromSockAddr(local.ptr(), local.len).ip.Unmap();
}

// Points the camera's webhook at the helper and returns the key in its URL. A key already saved is
// used again, so setting up the same camera twice keeps its URL; the caller must save a new one.
Result<std::string> armReolink(const platform::Context& ctx, const ReolinkAccount& rec) {
  auto target = armTarget(rec);
  if (!target) return Fail(target.error());
  std::string key = textOf(rec.Hook);
  if (key.empty()) key = newHookKey();
  auto r = ArmWebhook(ctx, NetDialer(target->first, {}), reolinkHookURL(target->second, key), ourHook);
  if (!r) return Fail(r.error());
  return key;
}

// Sets the camera's email alerts to go to the helper. The key becomes the part before the @ and so
// tells cameras apart, while all cameras set up from the same directory share one password.
Result<mailArmed> mailReolink(const platform::Context& ctx, const std::string& dir, const ReolinkAccount& rec) {
  auto target = armTarget(rec);
  if (!target) return Fail(target.error());
  std::string key = textOf(rec.Mail);
  if (key.empty()) key = newMailKey();
  auto pw = mailPassword(dir);
  if (!pw) return Fail(pw.error());
  MailTarget to{.Server = target->second.String(),
                .Port = kMailPort,
                .Address = key + "@" + std::string(kMailDomain),
                .Nickname = rec.Name.empty() ? "Reolink" : rec.Name,
                .Password = *pw};
  auto sent = ArmEmail(ctx, NetDialer(target->first, {}), ourMail, to);
  if (!sent) return Fail(sent.error());
  return mailArmed{.key = std::move(key), .tested = *sent};
}

// The directory is moved into the returned function, which may therefore outlive the caller's
// string.
std::function<Result<mailArmed>(const platform::Context&, const ReolinkAccount&)> mailReolinkIn(std::string dir) {
  return [dir = std::move(dir)](const platform::Context& ctx, const ReolinkAccount& rec) {
    return mailReolink(ctx, dir, rec);
  };
}

// Tries the webhook, then mail, then the user's choice, and stops at the first that works. The
// record is a copy, so changes made here reach the caller only through steps.save. A camera that
// can't be armed isn't an error: the flow still finishes, with a note that says why. Only a failed
// save fails it.
Result<ui::Result> recording(const platform::Context& ctx, std::map<std::string, std::string>& kept,
                             std::string_view where, const recordSteps& steps, ReolinkAccount rec) {
  if (!steps.arm) return finished(rec, where, "");
  Result<std::string> hook = [&] {
    auto [actx, cancel] = platform::WithTimeout(ctx, kArmTime);
    auto got = steps.arm(actx, rec);
    cancel();
    return got;
  }();
  if (hook) {
    rec.Hook = *hook;
    // A camera that reports motion by itself needn't be kept awake, so an earlier choice to do so
    // is undone.
    rec.KeepAwake = false;
    if (auto r = save(steps, rec); !r) return Fail(r.error());
    return finished(rec, where, kHooked);
  }
  std::string reason;
  // Only these two errors are a definite no from a camera that answered, so only they lead on to
  // mail.
  if (platform::Is(hook.error(), rl::ErrNoHaCfg)) {
    reason = kNoWakeCall;
  } else if (platform::Is(hook.error(), ErrOtherHook)) {
    reason = kOtherProgram;
  } else {
    // Any other failure, a time-out included, is put down to sleep. Nothing has been saved here
    // yet, so the record stays as it was.
    return finished(rec, where, kAsleep);
  }
  // The camera doesn't call the helper, so a key from an earlier setup no longer holds and is
  // cleared. With no key there is nothing to save.
  if (!textOf(rec.Hook).empty()) {
    rec.Hook = OrderedJson();
    if (auto r = save(steps, rec); !r) return Fail(r.error());
  }
  if (!steps.mail) return offer(kept, where, rec, reason);
  if (textOf(rec.Mail).empty()) {
    // The key must be saved before the camera's test mail arrives, so that
    // the mail server knows it.
    rec.Mail = newMailKey();
    if (auto r = save(steps, rec); !r) return Fail(r.error());
  }
  Result<mailArmed> mail = [&] {
    auto [mctx, cancel] = platform::WithTimeout(ctx, kArmTime);
    auto got = steps.mail(mctx, rec);
    cancel();
    return got;
  }();
  if (!mail) {
    const bool other = platform::Is(mail.error(), ErrOtherMail);
    // When the camera merely stopped answering, the key saved above is kept, and the next setup
    // uses the same mail address again.
    if (!other && !platform::Is(mail.error(), rl::ErrNoEmail)) return finished(rec, where, kAsleep);
    // The camera won't mail the helper, so its key is withdrawn before the user is asked.
    rec.Mail = OrderedJson();
    if (auto r = save(steps, rec); !r) return Fail(r.error());
    if (other) reason += kOtherMail;
    return offer(kept, where, rec, reason);
  }
  rec.Mail = mail->key;
  rec.KeepAwake = false;
  if (auto r = save(steps, rec); !r) return Fail(r.error());
  std::string note(kMailed);
  // A missing test mail doesn't undo the setup; it only adds a hint to the note.
  if (!mail->tested) note += kUntested;
  return finished(rec, where, note);
}

// Finishes what offer began, using the record it left in the kept values and the user's answer.
// The choice is saved before success is reported.
Result<ui::Result> recordChoice(const ui::FormValues& form, std::map<std::string, std::string>& kept,
                                const recordSteps& steps) {
  auto saved = kept.find("saved");
  // Starts out as a failure, so a missing entry and one that doesn't parse end in the same
  // message.
  Result<ReolinkAccount> rec = Fail("please start camera setup again");
  if (saved != kept.end()) {
    if (auto j = platform::json::ParseOrdered(saved->second); j && j->is_object()) rec = ReolinkAccount::fromJSON(*j);
  }
  if (!rec) return Fail("please start camera setup again");
  auto answer = form.find("record");
  // A missing or empty answer becomes "", which matches neither option and ends in "choose one"
  // with nothing saved.
  const std::string choice = answer != form.end() && !answer->second.empty() ? answer->second.front() : "";
  if (choice == "off") {
    rec->KeepAwake = false;
  } else if (choice == "awake") {
    rec->KeepAwake = true;
  } else {
    return Fail("choose one");
  }
  if (auto r = save(steps, *rec); !r) return Fail(r.error());
  return finished(*rec, kept["where"], rec->KeepAwake ? kAwake : kUnrecorded);
}

}  // namespace brivanta::drivers::reolink
