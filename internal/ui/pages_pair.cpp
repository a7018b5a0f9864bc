// The pairing page: how to add the Matter helper, the HomeKit bridge, its
// child bridges and its cameras to a home, each setup code shown only when a
// button asks for it, and a status block that polls which of them a home has.
#include <fmt/format.h>

#include "internal/ui/limiter.h"
#include "internal/ui/pages_pair.h"

namespace brivanta::ui {

struct pairPages::codeData {
  std::string What;  // "HomeKit bridge" or "Matter helper"
  std::string Code;
  std::string Text;  // the QR code's payload
  bool Paired = false;
  std::string Err;  // why no code can be shown
  int Window = 0;   // minutes the reopened window stays open; 0: none opened
  std::string WindowErr;
};

struct pairPages::cameraSheet {
  std::string Code;  // the main bridge's code, which each of them takes
  std::vector<CameraCode> Cameras;
  std::string Err;
};

namespace {

// The minutes a reopened Matter pairing window stays open.
constexpr int kPairWindowMinutes = 15;

// What the status block shows of the bridge's child bridges and cameras.
View pairedLines(const std::vector<std::pair<std::string, bool>>& entries) {
  std::vector<View> rows;
  rows.reserve(entries.size());
  for (const auto& [name, paired] : entries) rows.push_back(View().Set("Name", name).Set("Paired", paired));
  return View::List(std::move(rows));
}

}  // namespace

View pairPages::pairedData(bool wizard) const {
  const Status st = cfg_.Status ? cfg_.Status() : Status{};
  std::vector<View> homes;
  homes.reserve(st.Homes.size());
  for (const Home& h : st.Homes) homes.push_back(View().Set("Line", h.Line()));
  View v;
  v.Set("Homes", View::List(std::move(homes)))
      .Set("HasHomes", !st.Homes.empty())
      .Set("Fabrics", FabricCount(static_cast<std::int64_t>(st.Homes.size())));
  bool camerasWait = false;
  if (st.Bridge) {
    const BridgeStatus& b = *st.Bridge;
    std::vector<std::pair<std::string, bool>> children, cameras;
    for (const Child& c : b.Children) children.emplace_back(c.Name, c.Paired);
    for (const Camera& c : b.Cameras) {
      cameras.emplace_back(c.Name, c.Paired);
      camerasWait = camerasWait || !c.Paired;
    }
    v.Set("Bridge", View()
                        .Set("Paired", b.Paired)
                        .Set("Children", pairedLines(children))
                        .Set("Cameras", pairedLines(cameras)));
  } else {
    v.Set("Bridge", false);
  }
  v.Set("Wizard", wizard)
      .Set("Matter", wizard && st.Homes.empty())
      .Set("HomeKit", wizard && st.Bridge && !st.Bridge->Paired)
      .Set("Cameras", wizard && camerasWait)
      .Set("Poll", wizard ? "/part/paired?wizard=1" : "/part/paired");
  return v;
}

std::optional<pairPages::codeData> pairPages::code(std::string_view which) const {
  // Asked first whatever the name: the answer says who has paired.
  const Status st = cfg_.Status ? cfg_.Status() : Status{};
  codeData d;
  if (which == "bridge") {
    d.What = "HomeKit bridge";
    d.Paired = st.Bridge && st.Bridge->Paired;
    if (!cfg_.BridgeCode) {
      d.Err = "The HomeKit bridge is off.";
      return d;
    }
    auto c = cfg_.BridgeCode();
    if (!c) {
      d.Err = c.error().Text();
      return d;
    }
    d.Code = std::move(c->Code);
    d.Text = std::move(c->QR);
    return d;
  }
  if (which == "matter") {
    d.What = "Matter helper";
    d.Paired = !st.Homes.empty();
    if (!cfg_.MatterCode) {
      d.Err = "Not available.";
      return d;
    }
    auto c = cfg_.MatterCode();
    if (!c) {
      d.Err = c.error().Text();
      return d;
    }
    d.Code = std::move(c->Code);
    d.Text = std::move(c->QR);
    // A paired node is no longer open for commissioning: the reveal opens a
    // window so that another home, or the same one again, can add it.
    if (d.Paired && cfg_.OpenMatterPairing) {
      if (auto r = cfg_.OpenMatterPairing(); r) {
        d.Window = kPairWindowMinutes;
      } else {
        d.WindowErr = "A home is adding it right now. Try again in a minute.";
        cfg_.Logf(fmt::format("ui: pairing window not opened: {}", r.error().Text()));
      }
    }
    return d;
  }
  return std::nullopt;
}

pairPages::cameraSheet pairPages::cameraCodes(bool all) const {
  cameraSheet s;
  constexpr std::string_view kNoCameras = "No cameras on the HomeKit bridge.";
  if (!cfg_.CameraCodes || !cfg_.BridgeCode) {
    s.Err = kNoCameras;
    return s;
  }
  auto c = cfg_.BridgeCode();
  if (!c) {
    s.Err = c.error().Text();
    return s;
  }
  std::vector<CameraCode> codes = cfg_.CameraCodes();
  // A bridge whose provider lists nothing has nothing to pair either; the
  // sheet would otherwise claim every one is paired.
  if (codes.empty()) {
    s.Err = kNoCameras;
    return s;
  }
  s.Code = std::move(c->Code);
  for (CameraCode& cc : codes) {
    if (all || !cc.Paired) s.Cameras.push_back(std::move(cc));
  }
  return s;
}

Response pairPages::pairPage(const Request&) {
  View data = pairedData(false);
  // The cameras' card is titled by what the bridge has, read from the same
  // status the block below draws.
  const View* bridge = data.get("Bridge");
  const bool children = bridge && bridge->get("Children") && !bridge->get("Children")->items().empty();
  const bool cameras = bridge && bridge->get("Cameras") && !bridge->get("Cameras")->items().empty();
  if (children || cameras) {
    std::string title = "Cameras";
    if (children) title = cameras ? "Child bridges and cameras" : "Child bridges";
    data.Set("CameraCard", View().Set("Title", title));
  } else {
    data.Set("CameraCard", false);
  }
  data.Set("Reset", core_.Cmd("-reset"));
  page p;
  p.Title = "Pairing";
  p.Nav = true;
  p.Data = std::move(data);
  return core_.render("pair", std::move(p));
}

Response pairPages::pairedPart(const Request& req) {
  return core_.part("paired", pairedData(!req.Query("wizard").empty()));
}

Response pairPages::pairReveal(const Request& req, const PathValues& values) {
  const auto it = values.find("which");
  const std::string which = it == values.end() ? std::string() : it->second;
  const std::string host = clientHost(req.remote.String());

  if (which == "cameras") {
    cameraSheet s = cameraCodes(!formValue(req, "all").empty());
    View v;
    if (!s.Err.empty()) {
      v.Set("Err", s.Err);
    } else {
      std::vector<View> rows;
      rows.reserve(s.Cameras.size());
      for (const CameraCode& cc : s.Cameras) {
        auto img = qr(cc.Text);
        if (!img) {
          cfg_.Logf(fmt::format("ui: camera-codes: {}", img.error().Text()));
          return Response::Text(500, "the part couldn't be drawn\n");
        }
        rows.push_back(View()
                           .Set("Name", cc.Name)
                           .Set("Bridge", cc.Bridge)
                           .Set("Paired", cc.Paired)
                           .Set("QRDataURL", std::move(*img)));
      }
      v.Set("Code", s.Code).Set("Any", !rows.empty()).Set("Cameras", View::List(std::move(rows)));
    }
    cfg_.Logf(fmt::format("ui: camera setup codes shown to {}", host));
    return core_.part("camera-codes", v);
  }

  const std::optional<codeData> d = code(which);
  if (!d) return Response::Text(404, "404 page not found\n");
  View v;
  v.Set("What", d->What);
  if (!d->Err.empty()) {
    v.Set("Err", d->Err);
  } else {
    auto img = qr(d->Text);
    if (!img) {
      cfg_.Logf(fmt::format("ui: setup-code: {}", img.error().Text()));
      return Response::Text(500, "the part couldn't be drawn\n");
    }
    v.Set("QRDataURL", std::move(*img)).Set("Code", d->Code);
    // One note after the code: the window opened, why it wasn't, or that a
    // paired one must be removed first. A section shows any text, even an
    // empty one, so only the note that applies is set.
    if (d->Window > 0) {
      v.Set("Window", d->Window);
    } else if (!d->WindowErr.empty()) {
      v.Set("WindowErr", d->WindowErr);
    } else if (d->Paired) {
      v.Set("Paired", true);
    }
  }
  cfg_.Logf(fmt::format("ui: {} setup code shown to {}", d->What, host));
  return core_.part("setup-code", v);
}

void pairPages::Routes(Router& r) {
  r.Add("GET /pair", Access::kSession, handle(this, &pairPages::pairPage));
  r.Add("POST /pair/{which}", Access::kSession, handle(this, &pairPages::pairReveal));
  r.Add("GET /part/paired", Access::kSession, handle(this, &pairPages::pairedPart));
}

}  // namespace brivanta::ui
