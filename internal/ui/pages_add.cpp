// The add-a-device pages: the list of cards with what a scan found, one
// integration's form, and each posted step run through the flow engine.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "internal/ui/flows.h"
#include "internal/ui/icons.h"
#include "internal/ui/limiter.h"
#include "internal/ui/pages_add.h"
#include "internal/ui/pages_devices.h"
#include "internal/ui/render.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

// An add step's form is small; anything bigger is refused before parsing.
constexpr std::size_t kAddBodyLimit = 64 * 1024;

constexpr std::string_view kTooBig = "That's more than an add step takes.";
constexpr std::string_view kStale = "That took too long, so the helper forgot what you typed. Please start again.";
constexpr std::string_view kGone =
    "The helper doesn't see that device on the network any more. Look for it again, or fill in the form.";

// A text the templates also test as a section: a false flag when empty, since
// an empty text would still open the section.
View textOrOff(std::string s) { return s.empty() ? View(false) : View(std::move(s)); }

const Integration* findIntegration(const std::vector<Integration>& list, std::string_view id) {
  for (const Integration& in : list) {
    if (in.ID == id) return &in;
  }
  return nullptr;
}

bool listed(const Integration& in) { return !in.Shown || in.Shown(); }

// A card without a step can add nothing (the demo site's, a test's), so it
// says so rather than ask for a sign-in that leads nowhere.
bool noStep(const Integration& in) { return !in.Submit; }

std::string formPath(const Integration& in) { return "/add/" + pathEscape(in.ID); }

std::vector<AddField> firstStep(const Integration& in) { return in.Form ? in.Form() : in.Fields; }

// One card of the list.
View cardView(const Integration& in) {
  std::vector<View> starts;
  for (const Start& s : in.Starts) {
    starts.push_back(View()
                         .Set("Label", s.Label)
                         .Set("Href", formPath(in) + "?" + queryEscape(s.Field) + "=" + queryEscape(s.Value)));
  }
  const std::string done = Done(in);
  const std::string icon = cardIconURL(in);
  return View()
      .Set("ID", in.ID)
      .Set("Name", in.Name)
      .Set("About", in.About)
      .Set("HasIcon", !icon.empty())
      .Set("Icon", icon)
      .Set("Done", textOrOff(done))
      .Set("HasStarts", !starts.empty())
      .Set("Starts", View::List(std::move(starts)))
      .Set("Href", formPath(in))
      .Set("Button", Button(in))
      .Set("NoStep", noStep(in));
}

View cardList(const std::vector<const Integration*>& ins) {
  std::vector<View> out;
  out.reserve(ins.size());
  for (const Integration* in : ins) out.push_back(cardView(*in));
  return View::List(std::move(out));
}

// One input of a step. A secret's value is never drawn, whatever the
// integration or the flow holds.
View fieldView(const AddField& f, std::size_t index) {
  const bool secret = secretType(f.Type);
  View v;
  v.Set("Name", f.Name)
      .Set("Label", f.Label)
      .Set("Help", textOrOff(f.Help))
      .Set("Id", fmt::format("add-f{}", index))
      .Set("Required", !f.Optional)
      .Set("Value", secret ? std::string() : f.Value);
  if (f.Type == "checks") {
    std::vector<View> opts;
    for (const Option& o : f.Options) opts.push_back(View().Set("Value", o.Value).Set("Label", o.Label).Set("Checked", o.Checked));
    return v.Set("Checks", true).Set("Options", View::List(std::move(opts)));
  }
  if (f.Type == "select") {
    if (f.Options.size() == 1) {
      return v.Set("Single", true).Set("OnlyValue", f.Options[0].Value).Set("OnlyLabel", f.Options[0].Label);
    }
    std::vector<View> opts;
    for (const Option& o : f.Options) {
      opts.push_back(View().Set("Value", o.Value).Set("Label", o.Label).Set("Selected", o.Value == f.Value));
    }
    return v.Set("Select", true).Set("Options", View::List(std::move(opts)));
  }
  if (f.Type == "password") return v.Set("Password", true);
  if (f.Type == "paste") return v.Set("Paste", true);
  if (f.Type == "code") return v.Set("Code", true);
  const std::string type = f.Type == "email" || f.Type == "number" ? f.Type : std::string("text");
  return v.Set("Plain", true).Set("Type", type);
}

View fieldList(const std::vector<AddField>& fs) {
  std::vector<View> out;
  out.reserve(fs.size());
  for (std::size_t i = 0; i < fs.size(); ++i) out.push_back(fieldView(fs[i], i));
  return View::List(std::move(out));
}

// What the form page shows of the integration itself.
View intView(const Integration& in) {
  std::vector<View> steps;
  for (const std::string& s : in.Steps) steps.push_back(View(s));
  const std::string icon = cardIconURL(in);
  return View()
      .Set("ID", in.ID)
      .Set("Name", in.Name)
      .Set("About", in.About)
      .Set("HasIcon", !icon.empty())
      .Set("Icon", icon)
      .Set("HasSteps", !in.Steps.empty())
      .Set("Steps", View::List(std::move(steps)))
      .Set("Done", textOrOff(Done(in)))
      .Set("Removes", in.Removes)
      .Set("Action", formPath(in))
      .Set("Busy", !in.Local)
      .Set("Creates", !in.Creates.empty())
      .Set("Setup", in.Kind == "setup" && !in.Local)
      .Set("Maker", !in.Local && in.Kind != "setup");
}

}  // namespace

View addPages::addData(const stepView& v, bool notHome) const {
  const Integration& in = *v.Int;
  View d;
  d.Set("Int", intView(in)).Set("NotHome", notHome);
  if (noStep(in)) return d.Set("NotHome", false).Set("Step", false).Set("NoStep", true);
  if (v.Result) {
    const ui::Result& r = *v.Result;
    const closing c = doneText(in, r, v.BridgeOn, v.BridgeFailed, v.Restarting);
    const bool own = !r.Headline.empty();
    std::vector<View> found;
    for (const std::string& f : r.Found) found.push_back(View(f));
    std::string intro;
    if (!own) {
      // A device on the home network has no account to be found on.
      intro = in.Kind == "setup"       ? "Setup summary:"
              : !in.Creates.empty()    ? "Created:"
              : in.Local               ? "Found on the network:"
                                       : "Found on the account:";
    }
    const bool cams = !r.Pair.empty();
    View end;
    end.Set("Headline", c.Headline)
        .Set("HasFound", !found.empty())
        .Set("Found", View::List(std::move(found)))
        .Set("Intro", textOrOff(intro))
        .Set("NoDevices", r.Found.empty() && !own)
        .Set("Note", textOrOff(r.Note))
        .Set("Home", textOrOff(c.Note))
        .Set("OneCamera", r.Pair.size() == 1)
        .Set("Cameras", r.Pair.size() > 1)
        .Set("Code", textOrOff(cams ? v.Code : std::string()))
        .Set("Restarting", v.Restarting)
        .Set("RestartQuery", restartQuery(v.Boot, "/add", true, cams))
        .Set("Already", cams)
        .Set("PairHint", !cams && !own)
        .Set("BridgeOn", v.BridgeOn);
    d.Set("End", std::move(end));
    return d;
  }
  if (notHome) return d.Set("Step", false);
  View step;
  step.Set("Token", textOrOff(v.Token))
      .Set("From", textOrOff(v.From))
      .Set("Prompt", v.Prompt)
      .Set("First", v.Prompt.empty())
      .Set("HasLink", !v.Link.first.empty())
      .Set("LinkHref", safeURL(v.Link.first))
      .Set("LinkLabel", v.Link.second)
      .Set("Fields", fieldList(v.Fields))
      .Set("Button", v.Step > 0 ? std::string("Continue") : StartButton(in));
  if (!v.QR.empty()) {
    if (auto img = qr(v.QR); img) {
      step.Set("QRDataURL", std::move(*img));
    } else {
      cfg_.Logf(fmt::format("ui: adding {}: the step's QR code: {}", in.ID, img.error().Text()));
    }
  }
  return d.Set("Step", std::move(step));
}

View addPages::addList(const Request& req, bool pageLoad) const {
  const std::string q = platform::TrimSpace(req.Query("q"));
  std::vector<const Integration*> manage, makers, removing;
  for (const Integration& in : cfg_.Integrations) {
    if (!listed(in)) continue;
    if (in.Removes) {
      removing.push_back(&in);
    } else if (in.Manage) {
      manage.push_back(&in);
    } else if (matches(in, q)) {
      makers.push_back(&in);
    }
  }
  std::optional<Discovery> disc;
  if (pageLoad) {
    disc = core_.devices().discovery();
  } else if (cfg_.Discovered) {
    disc = cfg_.Discovered();
  }
  const std::optional<discView> dv = core_.devices().discViewOf(disc);
  View d;
  d.Set("Q", q)
      .Set("HasManage", !manage.empty())
      .Set("Manage", cardList(manage))
      .Set("HasMakers", !makers.empty())
      .Set("Makers", cardList(makers))
      .Set("HasRemoving", !removing.empty())
      .Set("Removing", cardList(removing))
      .Set("Disc", static_cast<bool>(dv))
      .Set("Running", dv && dv->Disc.Running);
  std::vector<View> found, direct;
  if (dv) {
    for (const foundDevice& f : dv->Found) {
      const discover::Entry& e = f.Entry;
      const std::string name = !e.Name.empty() ? e.Name : !e.Model.empty() ? e.Model : e.Brand;
      const std::string icon = cardIconURL(*f.Int);
      found.push_back(View()
                          .Set("Name", name)
                          .Set("Brand", e.Brand)
                          .Set("Model", e.Model)
                          .Set("Key", e.Key)
                          .Set("HasIcon", !icon.empty())
                          .Set("Icon", icon)
                          .Set("Action", formPath(*f.Int)));
    }
    for (const discover::Entry& e : dv->Direct) {
      direct.push_back(View()
                           .Set("Device", !e.Name.empty() ? e.Name : e.Model)
                           .Set("Maker", e.Brand)
                           .Set("Model", e.Model)
                           .Set("Status", devicesPages::statusText(e.Status)));
    }
  }
  d.Set("HasFound", !found.empty())
      .Set("Found", View::List(std::move(found)))
      .Set("HasDirect", !direct.empty())
      .Set("Direct", View::List(std::move(direct)));
  return d;
}

Response addPages::addRender(const Integration& in, View data, std::string error) const {
  page p;
  p.Title = addTitle(in);
  p.Nav = true;
  p.Error = std::move(error);
  p.Data = std::move(data);
  return core_.render("add", std::move(p));
}

Response addPages::addPage(const Request& req) {
  page p;
  p.Title = "Add a device";
  p.Nav = true;
  p.Data = addList(req, true);
  return core_.render("add", std::move(p));
}

Response addPages::addFoundPart(const Request& req) { return core_.part("add-found", addList(req, false)); }

Response addPages::addMakersPart(const Request& req) { return core_.part("add-makers", addList(req, false)); }

Response addPages::addForm(const Request& req, const PathValues& values) {
  const auto id = values.find("id");
  const Integration* in = findIntegration(cfg_.Integrations, id == values.end() ? std::string() : id->second);
  if (in == nullptr) return Response::Text(404, "404 page not found");
  const FormValues query = postedForm(req.raw_query).value_or(FormValues{});
  stepView v;
  v.Int = in;
  v.Fields = keepTyped(firstStep(*in), query, false);
  return addRender(*in, addData(v, !atHome(req.remote.String())), {});
}

Response addPages::addTooBig(const Request&, const PathValues& values) {
  const auto id = values.find("id");
  if (findIntegration(cfg_.Integrations, id == values.end() ? std::string() : id->second) == nullptr) {
    return Response::Text(404, "404 page not found");
  }
  return Response::Text(413, std::string(kTooBig));
}

Response addPages::addPost(const Request& req, const PathValues& values) {
  const auto id = values.find("id");
  const Integration* in = findIntegration(cfg_.Integrations, id == values.end() ? std::string() : id->second);
  if (in == nullptr) return Response::Text(404, "404 page not found");
  std::optional<FormValues> posted;
  if (req.body.size() <= kAddBodyLimit) posted = postedForm(req.body);
  if (!posted) return addTooBig(req, values);
  const Clock::time_point t = core_.now();
  const std::string peer = clientHost(req.remote.String());

  stepView fresh;
  fresh.Int = in;
  fresh.Fields = firstStep(*in);
  if (!atHome(req.remote.String())) {
    cfg_.Logf(fmt::format("ui: adding {} refused from {}, outside the home network", in->ID, peer));
    return addRender(*in, addData(fresh, true), {});
  }
  auto first = [](const FormValues& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() || it->second.empty() ? std::string() : it->second.front();
  };
  const std::string token = first(*posted, "token");
  const std::string found = first(*posted, "found");
  stepView v;
  if (!token.empty()) {
    std::optional<pendingAdd> f = adding.take(token, "", t);
    if (!f || f->id != in->ID) {
      // A flow of another card is of no use here, and what it kept goes.
      if (f) wipeVals(f->vals);
      return addRender(*in, addData(fresh, false), std::string(kStale));
    }
    v = advance(req.ctx, *in, std::move(*f), &*posted, peer, t);
  } else if (found.empty()) {
    v = advance(req.ctx, *in, newFlow(*in, "", nullptr, ""), &*posted, peer, t);
  } else {
    auto ff = foundFlow(found, "");
    if (!ff || ff->first != in) return addRender(*in, addData(fresh, false), std::string(kGone));
    v = startFlow(req.ctx, *in, std::move(ff->second), peer, t);
  }
  return addRender(*in, addData(v, false), v.Err);
}

void addPages::Routes(Router& r) {
  r.Add("GET /add", Access::kSession, handle(this, &addPages::addPage));
  r.Add("GET /add/{id}", Access::kSession, handle(this, &addPages::addForm));
  r.Add("POST /add/{id}", Access::kSession, handle(this, &addPages::addPost), handle(this, &addPages::addTooBig));
  r.Add("GET /part/add-found", Access::kSession, handle(this, &addPages::addFoundPart));
  r.Add("GET /part/add-makers", Access::kSession, handle(this, &addPages::addMakersPart));
}

}  // namespace brivanta::ui
