#include "internal/drivers/reolink/cli.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/driver/commands.h"
#include "internal/drivers/reolink/cli_flags.h"
#include "internal/drivers/reolink/dump.h"
#include "internal/drivers/reolink/flow.h"
#include "internal/drivers/reolink/settings_page.h"
#include "internal/drivers/reolink/sharper.h"
#include "internal/reolink/udp_wire.h"
#include "internal/ui/settings.h"
#include "platform/duration.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/task_group.h"
#include "platform/term.h"

namespace brivanta::drivers::reolink {

using platform::Errorf;
using platform::Fail;
using platform::Result;

const std::string_view kReolinkUsage =
    "reolink probe -addr IP [-udp] [-password] [-webhook] [-settings] [-video [-trace] [-sharper FILE]]\n"
    "reolink secure-video -camera NAME on|off [-dir DIR]\n"
    "reolink dump -camera NAME [-dir DIR] [-cmd N,N...]\n"
    "reolink settings -camera NAME [-dir DIR] [KEY=VALUE...]\n"
    "reolink bluetooth -ssid NAME [-uid UID] [-country US] [-v], or -scan [-uid UID]";

namespace {

constexpr std::string_view kCameraHelp = "the camera's name in Home, its UID or its serial number";

// The state's words, by rl::State.
constexpr std::string_view kStateText[] = {
    "new or reset: admin has no password",
    "the password worked",
    "has a password (not the one tried)",
    "signs in through a Reolink account only",
};

// Reads the UID typed after the prompt, without the white space around it.
// A line longer than any UID fails whole: cut, its rest would be read as the
// password asked for next.
Result<std::string> readUID(std::FILE* in) {
  auto line = platform::ReadLine(in, 64);
  if (!line && platform::Is(line.error(), platform::ErrLineTooLong)) {
    return Fail("reolink: the UID typed is longer than 64 bytes");
  }
  if (!line) return Fail(line.error());
  return platform::TrimSpace(line->value_or(""));
}

// The output shared by the probe and its alarm watch.
class lockedOut {
 public:
  explicit lockedOut(std::FILE* out) : out_(out) {}
  Result<void> put(std::string_view s) {
    std::lock_guard lk(mu_);
    return writeOut(out_, s);
  }

 private:
  std::mutex mu_;
  std::FILE* out_;
};

// The Go-style text of an optional error: its message or "<nil>".
std::string errText(const std::optional<platform::Error>& e) { return e ? e->Text() : "<nil>"; }

// A context limited to d, cancelled when the guard goes.
struct limited {
  explicit limited(std::chrono::nanoseconds d) {
    auto [c, cancel] = platform::WithTimeout(platform::Context::Background(), d);
    ctx = std::move(c);
    stop = std::move(cancel);
  }
  ~limited() { stop(); }
  limited(const limited&) = delete;
  limited& operator=(const limited&) = delete;
  platform::Context ctx = platform::Context::Background();
  platform::CancelFunc stop;
};

}  // namespace

Result<void> writeOut(std::FILE* out, std::string_view text) {
  // What the cloud or the camera named is printed without its control characters.
  const std::string s = platform::Printable(text, platform::LineEnds::kKeep);
  if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out) != s.size()) return Fail("write: short write");
  if (std::fflush(out) != 0) return Fail("write: the output refused it");
  return {};
}

Result<bool> parseFlags(platform::FlagSet& fs, const std::vector<std::string>& args) {
  // The sets are named after their command.
  if (fs.UsageHead().empty()) fs.SetCommandUsage(fs.Name());
  if (auto r = fs.Parse(args); !r) {
    if (platform::Is(r.error(), platform::ErrHelp)) return true;
    return Fail(r.error());
  }
  return false;
}

Result<std::chrono::nanoseconds> durationFlag(platform::FlagSet& fs, std::string_view name, const std::string& text,
                                              std::FILE* out) {
  auto d = platform::ParseDuration(text);
  if (d) return *d;
  auto err = Errorf("invalid value {} for flag -{}: parse error", platform::Quote(text), name);
  (void)writeOut(out, err.Text() + "\n");
  fs.PrintUsage();
  return Fail(std::move(err));
}

std::optional<std::size_t> findReolink(const std::vector<ReolinkAccount>& list, std::string_view value) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ReolinkAccount& r = list[i];
    if (platform::EqualFoldASCII(r.Name, value) || platform::EqualFoldASCII(r.UID, value) || r.Serial == value) {
      return i;
    }
  }
  return std::nullopt;
}

std::string bridgeOf(const std::string& dir) { return (std::filesystem::path(dir) / "bridge").string(); }

Result<ReolinkAccount> savedReolink(const std::string& bridgeDir, std::string_view value) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  const std::vector<ReolinkAccount> list = savedList(*a);
  auto i = findReolink(list, value);
  if (!i) return Fail(Errorf("no Reolink camera {} in accounts.json", platform::Quote(value)));
  return list[*i];
}

Result<void> withConn(const platform::Context& ctx, const Dialer& dial,
                      const std::function<Result<void>(rl::Conn&)>& fn) {
  auto c = dial(ctx);
  if (!c) return Fail(c.error());
  // The camera's requests watch no context, only their own time-outs:
  // closing the connection when ctx ends is what holds them to it.
  std::shared_ptr<rl::Conn> conn = std::move(*c);
  const std::uint64_t watch = ctx.OnDone([conn] { (void)conn->Close(); });
  auto r = fn(*conn);
  ctx.StopCallback(watch);
  if (!r && ctx.Done()) r = Fail(*ctx.Err());
  conn->Logout();
  (void)conn->Close();
  return r;
}

Result<void> runReolink(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  if (args.empty()) return Fail(std::string(kReolinkUsage));
  if (driver::eachUsage(args, {"probe", "secure-video", "dump", "settings", "bluetooth"},
                        [&](const auto& a) { (void)runReolink(a, in, out); })) {
    return {};
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& word = args[0];
  if (word == "secure-video") return detail::runSecureVideo(rest, out);
  if (word == "dump") return runReolinkDump(rest, out);
  if (word == "settings") return runReolinkSettings(rest, out);
  if (word == "bluetooth") return detail::runReolinkBLE(rest, in, out);
  if (word == "probe") return detail::runProbe(rest, in, out, {});
  return Fail(std::string(kReolinkUsage));
}

namespace detail {

std::string hookTarget(std::string_view url) {
  if (url.empty()) return "nowhere";
  const std::size_t colon = url.find("://");
  bool scheme = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  for (std::size_t i = 0; scheme && i < colon; ++i) {
    const char c = url[i];
    scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme) return "an address that isn't a web one";
  std::string_view host = url.substr(colon + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty()) return "an address that isn't a web one";
  return fmt::format("{}://{}", url.substr(0, colon), host);
}

std::string videoLine(std::string_view stream, const rl::VideoInfo& v) {
  std::string line = fmt::format("{}: {} {}x{} at {} fps, {} frames ({} key) {} bytes in 5s, audio {}", stream,
                                 v.Codec, v.Width, v.Height, v.FPS, v.Frames, v.KeyFrames, v.Bytes,
                                 platform::Quote(v.Audio));
  if (v.AudioFrames > 0) line += fmt::format(" ({} packets, starting {:02x})", v.AudioFrames, fmt::join(v.AudioHead, " "));
  if (v.VideoErr) line += fmt::format(", video error: {}", v.VideoErr->Text());
  line += fmt::format("; picture {} bytes", v.PictureBytes);
  if (v.PictureErr) line += fmt::format(" (error: {})", v.PictureErr->Text());
  return line + "\n";
}

std::string alarmLine(std::chrono::nanoseconds since, const rl::Event& e) {
  const auto tenths = static_cast<std::int64_t>(std::llround(static_cast<double>(since.count()) / 1e8));
  return fmt::format("alarm at {}: {{Motion:{} Still:{} Doorbell:{} Awake:{} Asleep:{}}}\n",
                     platform::FormatDuration(std::chrono::milliseconds(tenths * 100)), e.Motion, e.Still, e.Doorbell,
                     e.Awake, e.Asleep);
}

Result<void> runProbe(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const probeDeps& deps) {
  platform::FlagSet fs("reolink probe", platform::FileWriter(out));
  const auto& addrText = fs.String("addr", "", "the camera's IP address");
  const auto& udp = fs.Bool(
      "udp", false,
      "a battery camera (Argus and the like): Reolink's UDP protocol, asked for the UID on the camera's label");
  const auto& askPassword = fs.Bool("password", false, "also try a password, asked for");
  const auto& timeoutText = fs.String("timeout", "20s", "how long to wait for the camera");
  const auto& video = fs.Bool("video", false,
                              "also watch each stream for 5 seconds and take a picture, to see what the camera sends "
                              "(needs the camera's password, or none on a new camera)");
  const auto& trace =
      fs.Bool("trace", false, "with -video, print each video message's command, number, sizes and first bytes");
  const auto& alarmsText = fs.String(
      "alarms", "0s",
      "also listen this long for the camera's motion alarms, keeping it awake; with -video, while the video is watched");
  const auto& sharper = fs.String("sharper", "",
                                  "with -video, also run a 10-second live view the way Home gets one, the big stream "
                                  "made into H.264 by ffmpeg, and write it to this file");
  const auto& settings = fs.Bool(
      "settings", false,
      "also print the camera's video settings and the choices it offers, read-only (needs the camera's password)");
  const auto& webhook = fs.Bool("webhook", false,
                                "also say whether the camera can call the helper when it wakes for motion (HaCfg), "
                                "and where it calls now (needs the camera's password)");
  auto help = parseFlags(fs, args);
  if (!help) return Fail(help.error());
  if (*help) return {};
  auto timeout = durationFlag(fs, "timeout", timeoutText, out);
  if (!timeout) return Fail(timeout.error());
  auto alarms = durationFlag(fs, "alarms", alarmsText, out);
  if (!alarms) return Fail(alarms.error());
  if (!fs.Args().empty()) return Fail(Errorf("unexpected arguments: [{}]", fmt::join(fs.Args(), " ")));

  auto ip = platform::net::IP::Parse(addrText);
  if (!ip || !rl::detail::onHomeNetwork(*ip)) return Fail("-addr is the camera's address on the home network");

  std::string uid;
  if (udp) {
    if (auto r = writeOut(out, "Camera UID (on its label): "); !r) return r;
    auto typed = readUID(in);
    if (!typed) return Fail(typed.error());
    uid = std::move(*typed);
    if (auto r = rl::CheckUID(uid); !r) return r;
  }
  std::string typed;
  if (askPassword) {
    auto pw = driver::readPassword(in, out, "Camera password to try: ");
    if (!pw) return Fail(pw.error());
    typed = std::move(*pw);
  }

  rl::Setup setup = deps.setup;
  lockedOut w(out);
  if (video && trace) setup.Trace = [&w](std::string_view line) { (void)w.put(fmt::format("  {}\n", line)); };

  rl::Found found;
  {
    limited l(*timeout);
    auto f = udp ? setup.ProbeUDP(l.ctx, *ip, uid, typed) : setup.Probe(l.ctx, *ip, typed);
    if (!f) return Fail(f.error());
    found = std::move(*f);
  }
  const int state = static_cast<int>(found.State);
  if (auto r = w.put(fmt::format("Reolink at {}: {}\nname {}, model {}, serial {}, firmware {}\n", ip->String(),
                                 kStateText[std::clamp(state, 0, 3)], platform::Quote(found.Name),
                                 platform::Quote(found.Model), platform::Quote(found.Serial),
                                 platform::Quote(found.Firmware)));
      !r) {
    return r;
  }
  // The password the later checks sign in with.
  const bool usable = state <= 1;
  const std::string password = found.State == rl::State::kPasswordWorked ? typed : "";

  if (webhook) {
    if (!usable) return Fail("-webhook needs the camera's password");
    limited l(*timeout);
    auto h = setup.ReadWebhook(l.ctx, uid, *ip, password);
    if (!h && platform::Is(h.error(), rl::ErrNoHaCfg)) {
      (void)w.put(fmt::format("webhook: not supported ({})\n", h.error().Text()));
    } else if (!h) {
      return Fail(h.error());
    } else {
      (void)w.put(fmt::format("webhook: supported, on {}, calls {}\n", h->Enable, hookTarget(h->URL)));
    }
  }

  if (settings) {
    if (!usable) return Fail("-settings needs the camera's password");
    limited l(*timeout);
    auto e = setup.ReadEncoding(l.ctx, uid, *ip, password);
    (void)w.put(fmt::format("video settings:\n{}\nvideo choices:\n{}\n", e ? e->settings : "", e ? e->choices : ""));
    if (!e) (void)w.put(fmt::format("settings error: {}\n", e.error().Text()));
  }

  if (!video && alarms->count() == 0) return {};
  if (!usable) return Fail("-video and -alarms need the camera's password");

  platform::Clock& clock = deps.clock != nullptr ? *deps.clock : platform::SystemClock();
  std::optional<platform::Error> watchErr;
  platform::TaskGroup watch;
  bool watching = false;
  if (alarms->count() > 0) {
    const platform::Clock::Time began = clock.Now();
    watching = watch.Go("reolink probe alarms", [&, began, total = *alarms + *timeout] {
      limited l(total);
      auto r = setup.WatchAlarms(l.ctx, uid, *ip, password, *alarms, [&](const rl::Event& e) {
        (void)w.put(alarmLine(clock.Now() - began, e));
      });
      if (!r) watchErr = r.error();
    });
  }
  // However the probe ends from here, a started watch is waited for and its
  // end reported.
  struct watchEnd {
    platform::TaskGroup& g;
    bool on;
    std::optional<platform::Error>& err;
    lockedOut& w;
    ~watchEnd() {
      if (!on) return;
      g.Wait();
      (void)w.put(fmt::format("alarms: done ({})\n", errText(err)));
    }
  } end{watch, watching, watchErr, w};
  if (!video) return {};

  if (watching) {
    if (auto r = clock.Sleep(platform::Context::Background(), std::chrono::seconds(3)); !r) return r;
  }
  for (const std::string_view stream : {"subStream", "mainStream"}) {
    limited l(*timeout + std::chrono::seconds(10));
    auto v = setup.Watch(l.ctx, uid, *ip, password, stream, std::chrono::seconds(5));
    if (!v) return Fail(v.error());
    (void)w.put(videoLine(stream, *v));
  }
  if (!sharper.empty()) {
    // The sharper view writes straight to the output under a lock of its own:
    // the alarm lines may meet its lines, never cut into one.
    return deps.sharper ? deps.sharper(*ip, uid, password, sharper, out)
                        : reolink::probeSharper(*ip, uid, password, sharper, out);
  }
  return {};
}

Result<void> runSecureVideo(const std::vector<std::string>& args, std::FILE* out) {
  platform::FlagSet fs("reolink secure-video", platform::FileWriter(out));
  fs.SetCommandUsage("reolink secure-video", "on|off");
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  const auto& camera = fs.String("camera", "", std::string(kCameraHelp));
  auto help = parseFlags(fs, args);
  if (!help) return Fail(help.error());
  if (*help) return {};
  const auto& words = fs.Args();
  if (words.size() != 1 || (words[0] != "on" && words[0] != "off") || camera.empty()) {
    return Fail("reolink secure-video -camera NAME on|off");
  }
  const std::string word = words[0];
  const bool want = word == "on";
  const std::string bridgeDir = bridgeOf(dir);

  auto lock = accounts::Lock::Take(bridgeDir);
  if (!lock) return Fail(lock.error());
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  auto list = accounts::DriverList<ReolinkAccount>(*a, "reolink");
  if (!list) return Fail(list.error());
  auto i = findReolink(*list, camera);
  if (!i) return Fail(Errorf("no Reolink camera {} in accounts.json", platform::Quote(camera)));
  ReolinkAccount& r = (*list)[*i];
  if (r.SecureVideo == want) return writeOut(out, fmt::format("{}: secure video is already {}\n", r.Name, word));
  r.SecureVideo = want;
  if (auto s = accounts::SetDriverList(*a, "reolink", *list); !s) return s;
  if (auto s = accounts::Save(bridgeDir, *a); !s) return s;
  return writeOut(out, fmt::format("{}: secure video {}. Restart the helper, then remove the camera from Home and add "
                                   "it again.\n",
                                   r.Name, word));
}

Result<void> runReolinkBLE(const std::vector<std::string>& args, std::FILE*, std::FILE* out) {
  platform::FlagSet fs("reolink bluetooth", platform::FileWriter(out));
  (void)fs.Bool("scan", false, "only list the Reolink cameras heard over Bluetooth, and the name each UID gives");
  (void)fs.String("uid", "", "the camera's UID, on its label");
  (void)fs.String("ssid", "", "the Wi-Fi name");
  (void)fs.String("country", wifiCountry(), "the two-letter country for the Wi-Fi's channels");
  (void)fs.Bool("v", false, "print each step");
  auto help = parseFlags(fs, args);
  if (!help) return Fail(help.error());
  if (*help) return {};
  return Fail("Bluetooth setup needs the helper on Linux, with BlueZ");
}

}  // namespace detail
}  // namespace brivanta::drivers::reolink
