// The simplisafe command and the add card's steps.
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/driver/commands.h"
#include "internal/drivers/simplisafe/glue.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/term.h"

namespace brivanta::drivers::simplisafe {

namespace {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

constexpr auto kLinkLimit = 60s;

Result<void> write(std::FILE* out, std::string_view text) {
  // What the cloud or the camera named is printed without its control characters.
  const std::string s = platform::Printable(text, platform::LineEnds::kKeep);
  if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out) != s.size()) return Fail("write: short write");
  if (std::fflush(out) != 0) return Fail("write: the output refused it");
  return {};
}

// The longest pasted line read: the address is a few hundred bytes, and
// what a browser's console line wraps it in no more than a few more.
constexpr std::size_t kPastedMax = 64u << 10;

// One line of in, without its line end; text that ends without one counts.
Result<std::string> readLine(std::FILE* in) {
  auto line = platform::ReadLine(in, kPastedMax);
  if (!line) return Fail(line.error());
  if (!*line) return Fail("no address pasted");
  return std::move(**line);
}

std::string shown(const std::string& control) { return control.empty() ? "control" : control; }

std::string firstValue(const ui::FormValues& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() || it->second.empty() ? std::string() : it->second.front();
}

Result<void> add(std::FILE* in, std::FILE* out, const std::string& bridgeDir, const std::string& control,
                 const Endpoints& cloud) {
  std::string mode;
  if (!control.empty()) {
    auto m = ControlMode(control);
    if (!m) return Fail(m.error());
    mode = *m;
  }
  auto s = startSimplisafeSignIn(cloud);
  if (!s) return Fail(s.error());
  if (auto w = write(out, fmt::format("Open this in Chrome, Edge or Firefox on a computer and sign in:\n\n{}\n\n"
                                      "Then paste the com.simplisafe.mobile:// address (Firefox's address bar, or the "
                                      "\"Failed to launch\" line in Chrome's console): ",
                                      s->url));
      !w) {
    return w;
  }
  auto line = readLine(in);
  if (!line) return Fail(line.error());
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kLinkLimit);
  linked l = linkSimplisafe(ctx, bridgeDir, *line, s->verifier, mode, cloud);
  cancel();
  std::string text;
  for (const std::string& x : l.lines) text += x + "\n";
  if (auto w = write(out, text); !w) return w;
  if (l.err) return Fail(*l.err);
  return write(out,
               fmt::format("saved {} SimpliSafe systems ({}); {}\n", l.entry.Systems.size(),
                           shown(l.entry.control()), driver::restartHint(bridgeDir, "show them in Home")));
}

Result<void> list(std::FILE* out, const std::string& bridgeDir) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  std::string text;
  for (const SimpliSafeAccount& e : savedList(*a)) {
    text += fmt::format("user {} ({})\n", e.UserID, shown(e.control()));
    for (const SavedSystem& s : e.systems()) {
      text += fmt::format("  {}  {}\n", s.Name, s.Serial);
      for (const Sensor& x : s.Sensors) {
        text += fmt::format("    {}  {}  {}\n", x.Name.empty() ? "-" : x.Name, Kind(x.Type), x.Serial);
      }
    }
  }
  return write(out, text);
}

}  // namespace

Result<void> runSimplisafe(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                           const Endpoints& cloud) {
  if (args.empty()) return Fail("simplisafe add or simplisafe list");
  const std::string& verb = args[0];
  platform::FlagSet fs("simplisafe " + verb, platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& control =
      own.String("add", "control", "", "what Home may do: control (default), arm-only or read-only");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);
  if (verb == "add") return add(in, out, bridgeDir, control, cloud);
  if (verb == "list") return list(out, bridgeDir);
  return Fail(Errorf("unknown command simplisafe {}: add, list", verb));
}

driver::addStep simplisafeSubmit(const std::string& bridgeDir, const Endpoints& cloud) {
  return [bridgeDir, cloud](const Context& ctx, int step, const ui::FormValues& form,
                            std::map<std::string, std::string>& state) -> Result<ui::Result> {
    if (step == 0) {
      auto mode = ControlMode(firstValue(form, "control"));
      if (!mode) return Fail("pick what the Home app may do");
      auto s = startSimplisafeSignIn(cloud);
      if (!s) return Fail(s.error());
      state["control"] = *mode;
      state["verifier"] = s->verifier;
      ui::Result r;
      r.Prompt =
          "SimpliSafe only lets other programs in through its own sign-in page. Use a computer with Chrome, Edge or "
          "Firefox for this, not a phone (a phone's SimpliSafe app takes the sign-in over). Open the button below, "
          "sign in and approve the email or text SimpliSafe sends. The page then looks stuck: that's expected. In "
          "Firefox, copy the whole address from the address bar. In Chrome or Edge, press Ctrl+Shift+J "
          "(Cmd+Option+J on a Mac) and copy the red line that starts with \u201cFailed to launch\u201d. Paste it "
          "here.";
      r.Fields = std::vector<ui::AddField>{driver::cardField("pasted", "What you copied", "paste")};
      r.Link = s->url;
      r.LinkLabel = "Sign in to SimpliSafe";
      return r;
    }
    linked l = linkSimplisafe(ctx, bridgeDir, firstValue(form, "pasted"), state["verifier"], state["control"], cloud);
    if (l.err) return Fail(*l.err);
    ui::Result r;
    for (const SavedSystem& s : l.entry.systems()) {
      r.Found.push_back(s.Name + " (alarm)");
      for (const Sensor& x : s.Sensors) {
        r.Found.push_back(fmt::format("{} ({})", x.Name.empty() ? Kind(x.Type) : x.Name, Kind(x.Type)));
      }
    }
    return r;
  };
}

}  // namespace brivanta::drivers::simplisafe
