#include "internal/driver/maker.h"

#include <filesystem>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::driver {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Writes the lines at once and flushes them. A line names what a device
// said of itself: a name's control characters, line ends too, are escaped.
Result<void> printLines(std::FILE* out, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += platform::Printable(l) + "\n";
  return setupcode::writeAll(out, text);
}

}  // namespace

Result<void> runAddList(const addListCommand& c, const std::vector<std::string>& args, std::FILE* out) {
  if (args.empty()) return Fail(Errorf("{} add or {} list", c.Name, c.Name));
  auto word = commandWord(c.Name, args, {"add", "list"});
  if (!word) return Fail(word.error());
  // "<maker> -h" shows both commands; each takes only its own options.
  const bool help = platform::IsHelpArg(args[0]);
  const bool add = *word == "add";
  platform::FlagSet fs(c.Name + " " + *word, platform::FileWriter(out));
  fs.SetCommandUsage(c.Name + " " + *word);
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  // The usage of both says which command takes them, where the maker's own
  // help doesn't already.
  const auto withAdd = [help](const std::string& text) {
    return help && !text.starts_with("with ") ? "with add: " + text : text;
  };
  std::string none;
  const auto& ip = add || help ? fs.String("ip", "", withAdd(c.IPHelp)) : none;
  const auto& name = add || help ? fs.String("name", "", withAdd(c.NameHelp)) : none;
  if (help) {
    fs.PrintUsage();
    return {};
  }
  auto parsed = parseCommandFlags(fs, args, dir);
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (add) {
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), c.Timeout);
    auto lines = c.Add(ctx, bridgeDir, name, ip);
    cancel();
    if (!lines) return Fail(lines.error());
    lines->push_back(restartHint(bridgeDir, "show them in Home"));
    return printLines(out, *lines);
  }
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  auto lines = c.List(*a);
  if (!lines) return Fail(lines.error());
  return printLines(out, *lines);
}

ui::Integration addressIntegration(const addressCard& c) {
  ui::Integration in;
  in.ID = c.ID;
  in.Name = c.Name;
  in.About = c.About;
  in.Local = true;
  in.Fields = {cardField("ip", c.IPLabel, "text", c.IPHelp), cardField("name", "Name", "text", c.NameHelp)};
  // The page would otherwise ask for both.
  for (ui::AddField& f : in.Fields) f.Optional = true;
  in.Submit = [link = c.Link](const platform::Context& ctx, int, const ui::FormValues& posted,
                              std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto found = link(ctx, postedValue(posted, "name"), postedValue(posted, "ip"));
    if (!found) return Fail(found.error());
    ui::Result r;
    r.Found = std::move(*found);
    return r;
  };
  return in;
}

std::string postedValue(const ui::FormValues& posted, const std::string& key) {
  auto it = posted.find(key);
  return it == posted.end() || it->second.empty() ? std::string() : it->second.front();
}

Result<std::string> checkIP(std::string_view text) {
  std::string ip = platform::TrimSpace(text);
  // A zone ("%eth0") is no address to save.
  if (ip.find('%') != std::string::npos || !platform::net::IP::Parse(ip)) {
    return Fail(Errorf("{} isn't an IP address like 192.168.1.20", platform::Quote(ip)));
  }
  return ip;
}

Result<void> checkTypedIP(std::string_view text) {
  if (platform::TrimSpace(text).empty()) return {};
  if (auto ip = checkIP(text); !ip) return Fail(ip.error());
  return {};
}

}  // namespace brivanta::driver
