#include "internal/driver/hub.h"

#include <map>
#include <utility>

#include "internal/driver/builtin.h"
#include "internal/driver/maker.h"

namespace brivanta::driver {

ui::Integration hubIntegration(const hubCard& c) {
  ui::Integration in;
  in.ID = c.ID;
  in.Name = c.Name;
  in.About = c.About;
  in.Steps = c.Steps;
  in.Local = true;
  in.Fields = {cardField("ip", c.IPLabel, "text", c.IPHelp)};
  if (!c.TokenField.empty()) in.Fields.push_back(cardField(c.TokenField, "Token", "password", c.TokenHelp));
  // The page would otherwise ask for each.
  for (ui::AddField& f : in.Fields) f.Optional = true;
  in.Submit = [link = c.Link, tokenField = c.TokenField](const platform::Context& ctx, int,
                                                         const ui::FormValues& posted,
                                                         std::map<std::string, std::string>&)
      -> platform::Result<ui::Result> {
    auto found = link(ctx, postedValue(posted, "ip"), tokenField.empty() ? "" : postedValue(posted, tokenField));
    if (!found) return platform::Fail(found.error());
    ui::Result r;
    r.Found = std::move(*found);
    return r;
  };
  return in;
}

}  // namespace brivanta::driver
