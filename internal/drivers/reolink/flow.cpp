#include "internal/drivers/reolink/flow.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "internal/accounts/accounts.h"
#include "internal/driver/builtin.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/onboard/find.h"
#include "internal/onboard/wifi.h"
#include "platform/strings.h"
#include "platform/task_group.h"
#include "platform/unicode_space.h"

namespace brivanta::drivers::reolink {

const platform::Error ErrNoBluetooth = platform::Error::Sentinel("bluez: no Bluetooth on this computer");
const platform::Error ErrBluetoothOff = platform::Error::Sentinel("bluez: Bluetooth is switched off on this computer");

namespace {

using platform::Context;
using platform::Fail;
using platform::Result;
using platform::net::IP;
using Kept = std::map<std::string, std::string>;

// How long each probe of a search may take, how long the search for a
// battery camera by its UID may take (not its set-up after), and how long a
// Bluetooth sender waits for the camera's reply.
constexpr auto kProbeLimit = std::chrono::seconds(8);
constexpr auto kUIDSearchLimit = std::chrono::seconds(20);
constexpr auto kBLEReplyWait = std::chrono::seconds(30);
// The port the cameras' binary protocol answers on.
constexpr std::uint16_t kCameraPort = 9000;
constexpr std::size_t kMaxName = 64;

constexpr const char* kNote =
    "Only for a camera fresh from the box, or one reset with its reset button. A camera that already has a "
    "password is left alone. Doing it again on a camera this set up only gives it the Wi-Fi again.";
constexpr const char* kOnWiFi = "password set and on your Wi-Fi";
constexpr const char* kBadUID =
    "That doesn't look like the camera's UID: it's about 16 letters and digits, printed on the camera, usually "
    "under its QR code.";
constexpr const char* kBadDigits = "Type just the 4 digits printed by themselves under the square code on the camera.";
constexpr const char* kTryAgain = "{}. Press Continue to try again";

// The first value posted under key, empty when none.
std::string first(const ui::FormValues& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string keptValue(const Kept& kept, const std::string& key) {
  auto it = kept.find(key);
  return it == kept.end() ? std::string() : it->second;
}

ui::AddField field(std::string name, std::string label, std::string type, std::string help = "") {
  return driver::cardField(std::move(name), std::move(label), std::move(type), std::move(help));
}

platform::Clock& clockOf(const reolinkFlow& f) { return f.clock ? *f.clock : platform::SystemClock(); }

// op under ctx, cut short after d on the flow's clock.
template <typename Op>
auto within(const reolinkFlow& f, const Context& ctx, platform::Clock::Duration d, Op&& op) {
  auto [limited, cancel, limit] = platform::WithLimit(clockOf(f), ctx, d);
  auto r = op(limited);
  cancel();
  return r;
}

// The UID as typed, without white space, upper-cased, without a leading
// "UID" and then ":".
std::string normalUID(std::string_view typed) {
  std::string s;
  for (std::size_t i = 0; i < typed.size();) {
    if (std::size_t n = platform::UnicodeSpaceAt(typed, i); n > 0) {
      i += n;
      continue;
    }
    s += platform::ToUpperASCII(typed[i]);
    ++i;
  }
  if (s.starts_with("UID")) s.erase(0, 3);
  if (s.starts_with(":")) s.erase(0, 1);
  return s;
}

// s without the white space (Unicode's, as people type names) around it.
std::string trimmed(std::string_view s) {
  std::size_t from = s.size(), to = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = platform::UnicodeSpaceAt(s, i); n > 0) {
      i += n;
      continue;
    }
    from = std::min(from, i);
    to = ++i;
  }
  return from < to ? std::string(s.substr(from, to - from)) : std::string();
}

bool plainUID(std::string_view uid) {
  if (uid.size() < 8 || uid.size() > 32) return false;
  for (char c : uid) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Result<void> checkCameraPassword(std::string_view pw) {
  if (pw.size() < 8 || pw.size() > 31) return Fail("the camera's password needs 8 to 31 letters, numbers or symbols");
  for (unsigned char c : pw) {
    if (c < 33 || c > 126) return Fail("the camera's password can only have plain letters, numbers and symbols, no spaces");
  }
  return {};
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// One answering address and what its probe learned.
struct probed {
  IP Addr;
  rl::Found Found;
};

// look, then every answering address probed at once, each within its own
// limit; failed probes are left out, the rest keep look's order.
Result<std::vector<probed>> probeAll(const reolinkFlow& f, const Context& ctx, std::string_view password) {
  auto addrs = f.look(ctx);
  if (!addrs) return Fail(addrs.error());
  // Each task writes only its own slot, and all are waited for before the
  // slots are read.
  std::vector<std::optional<rl::Found>> slots(addrs->size());
  {
    platform::TaskGroup probes;
    for (std::size_t i = 0; i < addrs->size(); ++i) {
      (void)probes.Go("reolink probe " + (*addrs)[i].String(), [&f, &ctx, &slots, &addrs, password, i] {
        auto got = within(f, ctx, kProbeLimit,
                          [&](const Context& c) { return f.probe(c, (*addrs)[i], password); });
        if (got) slots[i] = std::move(*got);
      });
    }
    probes.Wait();
  }
  std::vector<probed> out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) out.push_back({(*addrs)[i], std::move(*slots[i])});
  }
  return out;
}

bool canSetUp(rl::State s) { return s == rl::State::kNoPassword || s == rl::State::kPasswordWorked; }

class step {
 public:
  step(const reolinkFlow& f, const Context& ctx, Kept& kept) : f_(f), ctx_(ctx), kept_(kept) {}

  Result<ui::Result> start(const ui::FormValues& form) {
    const std::string ssid = first(form, "ssid"), wifi = first(form, "password"), camera = first(form, "camera");
    if (auto ok = onboard::WiFi{ssid, wifi}.Check(); !ok) return Fail(ok.error());
    if (auto ok = checkCameraPassword(camera); !ok) return Fail(ok.error());
    const std::string uid = normalUID(first(form, "uid"));
    if (!uid.empty() && !plainUID(uid)) return Fail(kBadUID);
    const std::string name = trimmed(first(form, "name"));
    if (name.size() > kMaxName) return Fail("choose a shorter name");
    kept_["ssid"] = ssid;
    kept_["wifi"] = wifi;
    kept_["camera"] = camera;
    kept_["stage"] = "find";
    kept_["uid"] = uid;
    kept_["name"] = name;
    kept_.erase("qr");
    auto qr = rl::WiFiQR(ssid, wifi, "");
    if (qr) {
      kept_["qr"] = "yes";
    } else if (!uid.empty() && !f_.bluetooth) {
      return Fail(platform::Wrapf(qr.error(), "{}. A battery camera only gets the Wi-Fi from a code", qr.error().Text()));
    }
    return codeStep("");
  }

  Result<ui::Result> next(const ui::FormValues& form) {
    const std::string stage = keptValue(kept_, "stage");
    if (stage == "find") {
      const std::string ready = first(form, "ready");
      if (ready == "bt" && f_.bluetooth) return bluetoothSend();
      if (ready == "digits" && qrShown()) {
        kept_["stage"] = "digits";
        ui::Result r;
        r.Prompt =
            "Look at the label on the camera. Some cameras have 4 digits printed by themselves under their square "
            "code, and only read a code that holds them. Type them and press Continue for a new code.";
        r.Fields = std::vector<ui::AddField>{field("last4", "The 4 digits under the camera's code", "code")};
        return r;
      }
      if (ready == "yes") return uid().empty() ? networkSearch() : uidSearch();
      return Fail("Plug the camera in or show it the code, then choose Yes.");
    }
    if (stage == "digits") {
      const std::string digits = trimmed(first(form, "last4"));
      if (digits.empty()) return Fail("Type the 4 digits printed by themselves under the square code on the camera.");
      auto r = codeStep(digits);
      if (r) kept_["stage"] = "find";
      return r;
    }
    if (stage == "choose") {
      const auto ip = IP::Parse(first(form, "cam"));
      if (ip) {
        for (const std::string& w : words(keptValue(kept_, "found"))) {
          if (w == ip->String()) return cableSetup(*ip);
        }
      }
      return Fail("choose one of the cameras");
    }
    if (stage == "wifi") {
      if (first(form, "unplugged") != "yes") return Fail("unplug the camera's network cable and tick the box first");
      return wifiCheck();
    }
    if (stage == "record") {
      return recordChoice(form, kept_, steps());
    }
    return Fail("please start camera setup again");
  }

 private:
  std::string uid() const { return keptValue(kept_, "uid"); }
  std::string camera() const { return keptValue(kept_, "camera"); }
  bool qrShown() const { return keptValue(kept_, "qr") == "yes"; }
  recordSteps steps() const { return {f_.arm, f_.mail, f_.save}; }

  ui::AddField readyField(bool code, bool bluetooth) const {
    ui::AddField ready = field("ready", "Is the camera connected?", "select");
    ready.Value = "yes";
    ready.Options.push_back({"yes", "Yes: it's plugged in and switched on, or it said it connected"});
    if (code) ready.Options.push_back({"digits", "No, it won't read the code"});
    if (bluetooth) {
      ready.Options.push_back({"bt", "No, it doesn't scan codes: send it the Wi-Fi over Bluetooth"});
      ready.Help =
          "Some cameras, such as the Altas, only take the Wi-Fi over Bluetooth. For that, keep the camera switched "
          "on and within a few metres of this computer. It takes up to a minute.";
    }
    return ready;
  }

  // The question after start, after the digits, with the code when the
  // Wi-Fi fits one.
  Result<ui::Result> codeStep(const std::string& digits) {
    std::string code;
    if (qrShown()) {
      auto qr = rl::WiFiQR(keptValue(kept_, "ssid"), keptValue(kept_, "wifi"), digits);
      if (!qr) return Fail(platform::Wrapf(qr.error(), "{}", kBadDigits));
      code = std::move(*qr);
    }
    const bool shown = !code.empty();
    std::string prompt;
    if (!uid().empty() && shown) {
      prompt =
          "Switch the camera on. When it asks to scan a code, hold this one in front of its lens, about a hand's "
          "width away, until it says it connected. If it already joined your Wi-Fi earlier, skip that. The code "
          "holds your Wi-Fi password: don't share a picture of it. Then press Continue and the helper looks for the "
          "camera by its UID.";
    } else if (!uid().empty()) {
      prompt =
          "Switch the camera on and wait until it says it's ready to be set up. Your Wi-Fi name or password has "
          "letters a camera can't read from a code, so send it the Wi-Fi over Bluetooth below. If it already "
          "joined your Wi-Fi earlier, skip that. Then press Continue and the helper looks for the camera by its UID.";
    } else if (shown) {
      prompt =
          "Now connect the camera to your home network. If it has a network socket, plug it into your router with "
          "a cable and switch it on: the helper gives it your Wi-Fi itself. If it has no socket, switch it on and, "
          "when it asks to scan a code, hold this one in front of its lens until it says it connected. The code "
          "holds your Wi-Fi password: don't share a picture of it. Then press Continue and the helper looks for the "
          "camera.";
    } else {
      prompt =
          "Now connect the camera to your home network. If it has a network socket, plug it into your router with "
          "a cable and switch it on: the helper gives it your Wi-Fi itself. A camera with no socket can't read this "
          "Wi-Fi name or password from a code, so use a cable. Then press Continue and the helper looks for the "
          "camera.";
    }
    if (!digits.empty()) prompt = "Here's a new code with the camera's 4 digits. " + prompt;
    ui::Result r;
    r.Prompt = std::move(prompt);
    r.Fields = std::vector<ui::AddField>{readyField(shown, static_cast<bool>(f_.bluetooth))};
    r.QR = std::move(code);
    return r;
  }

  Result<ui::Result> uidSearch() {
    auto found = within(f_, ctx_, kUIDSearchLimit, [&](const Context& c) { return f_.findUDP(c, uid(), camera()); });
    if (!found) {
      return Fail(
          "The helper can't find a camera with that UID on your network yet. Check the UID, wait until the camera "
          "says it connected, then press Continue. If the camera has gone to sleep, press its button or walk in "
          "front of it to wake it. If it never said it connected, start again and check the Wi-Fi name and "
          "password.");
    }
    if (found->State == rl::State::kHasPassword) {
      return Fail(
          "The helper found the camera, but it already has another password. Only a new camera, or one reset with "
          "its reset button, can be set up here.");
    }
    if (found->State == rl::State::kAccountOnly) {
      return Fail(
          "The helper found the camera, but it only signs in through a Reolink account, so the helper can't set it "
          "up.");
    }
    auto cam = f_.runUDP(ctx_, found->Addr, uid(), camera());
    if (!cam) return Fail(platform::Wrapf(cam.error(), kTryAgain, cam.error().Text()));
    ReolinkAccount e;
    e.UID = uid();
    e.Model = !cam->Model.empty() ? cam->Model : found->Model;
    e.Serial = !cam->Serial.empty() ? cam->Serial : found->Serial;
    e.Address = found->Addr.String();
    return saveAndRecord(std::move(e), kOnWiFi);
  }

  Result<ui::Result> networkSearch() {
    auto all = probeAll(f_, ctx_, camera());
    if (!all) return Fail(all.error());
    std::vector<probed> cands;
    bool noted = false;
    for (probed& p : *all) {
      if (canSetUp(p.Found.State)) {
        kept_["sn:" + p.Addr.String()] = p.Found.Serial;
        cands.push_back(std::move(p));
      } else {
        noted = true;
      }
    }
    if (cands.empty()) {
      std::string msg =
          "The helper didn't find a new Reolink camera on your network yet. A camera can take a minute or two to "
          "start: press Continue to look again.";
      if (noted) {
        msg +=
            " It found a Reolink camera that already has a password; only a new camera, or one reset with its reset "
            "button, can be set up here.";
      }
      msg +=
          " For a battery camera, or one with no network socket, start again and type the camera's UID: it's "
          "printed on the camera, usually under its QR code.";
      return Fail(std::move(msg));
    }
    if (cands.size() == 1 && cands[0].Found.State == rl::State::kNoPassword) return cableSetup(cands[0].Addr);

    ui::AddField cam = field("cam", "Camera", "select");
    cam.Value = cands[0].Addr.String();
    std::string found;
    bool before = false;
    for (const probed& p : cands) {
      std::string label = "Reolink " + (p.Found.Model.empty() ? std::string("camera") : p.Found.Model);
      if (p.Found.Serial.size() >= 4) label += ", serial number ending " + p.Found.Serial.substr(p.Found.Serial.size() - 4);
      if (p.Found.State == rl::State::kPasswordWorked) {
        label += ", set up here before";
        before = true;
      }
      cam.Options.push_back({p.Addr.String(), std::move(label)});
      if (!found.empty()) found += ' ';
      found += p.Addr.String();
    }
    kept_["stage"] = "choose";
    kept_["found"] = std::move(found);
    ui::Result r;
    r.Prompt = before ? "Which camera are you setting up? The serial number is on its label. A camera set up here "
                        "before has the same password, so the helper can't tell it apart from a new one on its own."
                      : "The helper found more than one new Reolink camera. Which one are you setting up? The "
                        "serial number is on its label.";
    r.Fields = std::vector<ui::AddField>{std::move(cam)};
    return r;
  }

  Result<ui::Result> cableSetup(const IP& addr) {
    auto cam = f_.run(ctx_, addr, camera(), keptValue(kept_, "ssid"), keptValue(kept_, "wifi"));
    if (!cam) return Fail(platform::Wrapf(cam.error(), kTryAgain, cam.error().Text()));
    const std::string serial = !cam->Serial.empty() ? cam->Serial : keptValue(kept_, "sn:" + addr.String());
    kept_["model"] = cam->Model;
    kept_["serial"] = serial;
    if (cam->WiFiSet) {
      kept_["stage"] = "wifi";
      kept_["cable"] = addr.String();
      ui::AddField out = field("unplugged", "Is the cable out?", "checks");
      out.Options.push_back({"yes", "I unplugged the network cable"});
      ui::Result r;
      r.Prompt =
          "The camera has its password and your Wi-Fi. Now unplug its network cable, leaving it switched on. It "
          "joins your Wi-Fi within a minute or two; then press Continue and the helper checks.";
      r.Fields = std::vector<ui::AddField>{std::move(out)};
      return r;
    }
    const char* outcome = cam->OnWiFi    ? kOnWiFi
                          : cam->HasWiFi ? "password set, on its cable; it didn't get your Wi-Fi"
                                         : "password set, on its cable: this model has no Wi-Fi, so leave the cable in";
    return saveCable(cam->Model, serial, addr, outcome);
  }

  Result<ui::Result> wifiCheck() {
    auto all = probeAll(f_, ctx_, camera());
    if (!all) return Fail(all.error());
    const std::string cable = keptValue(kept_, "cable"), serial = keptValue(kept_, "serial");
    for (const probed& p : *all) {
      if (p.Found.State != rl::State::kPasswordWorked || p.Addr.String() == cable) continue;
      if (!serial.empty() && p.Found.Serial != serial) continue;
      return saveCable(!p.Found.Model.empty() ? p.Found.Model : keptValue(kept_, "model"),
                       !serial.empty() ? serial : p.Found.Serial, p.Addr, kOnWiFi);
    }
    return Fail(
        "The helper can't see the camera on your Wi-Fi yet. Give it another minute and press Continue. If it still "
        "isn't there, the Wi-Fi name or password may be wrong: plug the cable back in and start again with the "
        "same camera password.");
  }

  Result<ui::Result> saveCable(const std::string& model, const std::string& serial, const IP& addr,
                               const std::string& outcome) {
    // Without a UID the serial is what tells saved cameras apart.
    if (serial.empty()) {
      return Fail(
          "The camera didn't say its serial number, so the helper can't keep it apart from others. Press Continue "
          "to try again.");
    }
    ReolinkAccount e;
    e.Serial = serial;
    e.Address = addr.String();
    e.Model = model;
    return saveAndRecord(std::move(e), outcome);
  }

  // Names and saves the entry, keeping the webhook and mailbox keys of a
  // camera set up again, then hands over to the recording step.
  Result<ui::Result> saveAndRecord(ReolinkAccount e, const std::string& where) {
    const std::string name = keptValue(kept_, "name");
    e.Name = !name.empty() ? name : !e.Model.empty() ? e.Model : "Reolink";
    e.Password = camera();
    if (f_.kept) {
      ReolinkAccount saved = f_.kept(e);
      e.Hook = std::move(saved.Hook);
      e.Mail = std::move(saved.Mail);
    }
    if (auto ok = f_.save(e); !ok) return Fail(ok.error());
    return recording(ctx_, kept_, where, steps(), std::move(e));
  }

  Result<ui::Result> bluetoothSend() {
    rl::BLEWiFi w;
    w.SSID = keptValue(kept_, "ssid");
    w.Password = keptValue(kept_, "wifi");
    w.Country = wifiCountry();
    w.ReplyWait = kBLEReplyWait;
    if (auto ok = rl::CheckBLEWiFi(w); !ok) {
      return Fail(platform::Wrapf(ok.error(), "The camera can't take that Wi-Fi: {}", ok.error().Text()));
    }
    auto sent = f_.bluetooth(ctx_, uid(), w);
    const bool silent = !sent && platform::Is(sent.error(), rl::ErrBLESilent);
    if (!sent && !silent) return Fail(platform::Wrapf(sent.error(), "{}", bluetoothSentence(sent.error())));
    const std::string byUID = uid().empty() ? "" : " by its UID";
    ui::Result r;
    r.Prompt = silent ? "The camera took your Wi-Fi over Bluetooth but didn't answer, which it does when it joins "
                        "straight away. Wait a minute, then press Continue: the helper looks for it" +
                            byUID + ". If it can't find it, the Wi-Fi name or password may be wrong."
                      : "The camera has your Wi-Fi. Wait until it says it connected, up to a minute, then press "
                        "Continue: the helper looks for it" +
                            byUID + ".";
    r.Fields = std::vector<ui::AddField>{readyField(false, false)};
    return r;
  }

  std::string bluetoothSentence(const platform::Error& err) const {
    if (platform::Is(err, ErrNoBluetooth)) {
      return "This computer has no Bluetooth the helper can use, so it can't send the Wi-Fi that way.";
    }
    if (platform::Is(err, ErrBluetoothOff)) {
      return "Bluetooth is switched off on this computer. Switch it on and press Continue again.";
    }
    if (platform::Is(err, rl::ErrNoBLECamera)) {
      return "The helper can't hear the camera over Bluetooth. Switch it on and wait until it says it's ready to be "
             "set up, or hold its reset button until it speaks. Keep it within a few metres of this computer, close "
             "the Reolink app on any phone nearby, and press Continue again.";
    }
    if (platform::As<rl::WiFiError>(err)) {
      return "The camera got the Wi-Fi over Bluetooth but couldn't join it. Check the Wi-Fi name and password, and "
             "that the camera is close enough to your router, then start again.";
    }
    if (platform::Is(err, platform::ErrDeadlineExceeded) || platform::Is(err, platform::ErrCanceled) || ctx_.Err()) {
      return "That took too long. Keep the camera close to this computer and press Continue again.";
    }
    return fmt::format("Sending the Wi-Fi over Bluetooth didn't work ({}). Press Continue to try again.", err.Text());
  }

  const reolinkFlow& f_;
  const Context& ctx_;
  Kept& kept_;
};

}  // namespace

std::string wifiCountry() {
  const char* env = std::getenv("BRIVANTA_COUNTRY");
  std::string c = platform::ToUpperASCII(platform::TrimSpace(env ? env : ""));
  return c.size() == 2 ? c : "US";
}

ui::Integration reolinkFlow::integration() const {
  ui::Integration in;
  in.ID = "reolink";
  in.Name = "Reolink camera";
  in.About =
      "Set up a new Reolink camera without the Reolink app and show it in Apple Home: the helper gives it a "
      "password and your Wi-Fi, then shows its live video and pictures as a camera in Home.";
  in.Kind = "setup";
  in.Action = "Start";
  in.Fields = {
      field("name", "Name in Home", "text", "Front Door, say. Leave it empty to use the camera's model."),
      field("ssid", "Wi-Fi name", "text"),
      field("password", "Wi-Fi password", "password"),
      field("uid", "The camera's UID", "text",
            "Needed for a battery camera, or any camera with no network socket. The UID is printed on the camera, "
            "usually under its QR code, after the letters UID: about 16 letters and digits."),
      field("camera", "A new password for the camera", "password",
            "8 to 31 letters, numbers or symbols. The helper keeps it to show the camera in Home. Write it down too: "
            "the Reolink app asks for it."),
  };
  for (ui::AddField& fl : in.Fields) fl.Optional = fl.Name == "name" || fl.Name == "password" || fl.Name == "uid";
  in.Status = [count = count] {
    const int n = count ? count() : 0;
    if (n == 1) return "1 Reolink camera set up. " + std::string(kNote);
    if (n > 1) return fmt::format("{} Reolink cameras set up. {}", n, kNote);
    return std::string(kNote);
  };
  in.Submit = [f = *this](const Context& ctx, int stepNo, const ui::FormValues& form, Kept& kept) {
    return f.submit(ctx, stepNo, form, kept);
  };
  return in;
}

Result<ui::Result> reolinkFlow::submit(const Context& ctx, int stepNo, const ui::FormValues& form, Kept& kept) const {
  step s(*this, ctx, kept);
  return stepNo == 0 ? s.start(form) : s.next(form);
}

ui::Integration reolinkIntegration(const std::string& bridgeDir) {
  // The home networks as the machine has them; none when they can't be read,
  // which the searches then report as their own error.
  auto home = [] {
    auto p = onboard::HomePrefixes();
    return p ? std::move(*p) : std::vector<onboard::Prefix>{};
  };
  reolinkFlow f;
  f.probe = [](const Context& ctx, const IP& addr, std::string_view pw) { return rl::Setup{}.Probe(ctx, addr, pw); };
  f.run = [](const Context& ctx, const IP& addr, std::string_view pw, std::string_view ssid, std::string_view wifi) {
    return rl::Setup{}.Run(ctx, addr, pw, ssid, wifi);
  };
  f.look = [home](const Context& ctx) { return onboard::Find(ctx, home(), kCameraPort, onboard::TCP); };
  f.findUDP = [home](const Context& ctx, std::string_view uid, std::string_view pw) {
    return rl::Setup{}.FindUDP(ctx, uid, home(), pw);
  };
  f.runUDP = [](const Context& ctx, const IP& addr, std::string_view uid, std::string_view pw) {
    return rl::Setup{}.RunUDP(ctx, addr, uid, pw);
  };
  f.save = [bridgeDir](const ReolinkAccount& r) { return putReolink(bridgeDir, r); };
  f.count = [bridgeDir] {
    auto a = accounts::Load(bridgeDir);
    return a ? static_cast<int>(savedList(*a).size()) : 0;
  };
  f.kept = [bridgeDir](const ReolinkAccount& r) { return keptReolink(bridgeDir, r); };
  f.arm = [](const Context& ctx, const ReolinkAccount& r) { return armReolink(ctx, r); };
  f.mail = mailReolinkIn(bridgeDir);
  return f.integration();
}

}  // namespace brivanta::drivers::reolink
