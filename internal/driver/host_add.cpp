#include "internal/driver/host_add.h"

#include <map>
#include <utility>

#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/maker.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"

namespace brivanta::driver {

using platform::Errorf;
using platform::Fail;
using platform::Result;

Result<void> runHostAdd(const hostAdd& c, const std::vector<std::string>& args, std::FILE* out) {
  if (args.empty()) return Fail(Errorf("{} add or {} list", c.Name, c.Name));
  platform::FlagSet fs(c.Name + " " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  commandFlags own(fs, args);
  const auto& host = own.String("add", "host", "", c.HostHelp);
  const std::string none;
  const auto& name = c.NameHelp.empty() ? none : own.String("add", "name", "", c.NameHelp);
  auto parsed = parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "add") {
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), c.Timeout);
    auto saved = c.Link(ctx, bridgeDir, host, name);
    cancel();
    if (!saved) return Fail(saved.error());
    return setupcode::writeAll(out, *saved + "; restart the helper to bring it into Home\n");
  }
  if (args[0] == "list") {
    auto text = c.List(bridgeDir);
    if (!text) return Fail(text.error());
    return setupcode::writeAll(out, *text);
  }
  return Fail(Errorf("{} {}: want add or list", c.Name, args[0]));
}

ui::Integration hostIntegration(const hostCard& c) {
  ui::Integration in;
  in.ID = c.ID;
  in.Name = c.Name;
  in.About = c.About;
  in.Local = true;
  in.Drivers = {c.ID};
  in.Fields = {cardField("host", "IP address", "text")};
  if (c.Named) {
    ui::AddField name = cardField("name", "Name in the Home app", "text");
    name.Optional = true;
    in.Fields.push_back(std::move(name));
  }
  in.Submit = [link = c.Link, named = c.Named](const platform::Context& ctx, int, const ui::FormValues& posted,
                                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto found = link(ctx, postedValue(posted, "host"), named ? postedValue(posted, "name") : std::string());
    if (!found) return Fail(found.error());
    ui::Result r;
    r.Found = std::move(*found);
    return r;
  };
  return in;
}

}  // namespace brivanta::driver
