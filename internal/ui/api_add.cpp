// The companion app's add flow: what can be added, starting a flow, posting
// a step and cancelling, all through the web pages' flow engine. A flow an
// app starts belongs to "app:" and the app's ID, so neither another app nor
// a browser can continue it.
#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/ui/api.h"
#include "internal/ui/api_devices.h"
#include "internal/ui/app_add.h"
#include "internal/ui/flows.h"
#include "internal/ui/icons.h"
#include "internal/ui/limiter.h"
#include "internal/ui/pages_add.h"
#include "internal/ui/pages_devices.h"
#include "internal/ui/store.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/rfc3339.h"

namespace brivanta::ui {

namespace {

using addJSON = platform::json::OrderedJson;

constexpr std::string_view kAddAway =
    "For your safety, devices can only be added from a phone or computer on your home Wi-Fi. Try again from home.";
constexpr std::string_view kAddForgot = "That took too long, so the helper forgot what you typed. Please start again.";

std::string addOwner(const Sender& app) { return "app:" + app.ID; }

// Sets j[key] to text unless it is empty.
void addOpt(addJSON& j, const char* key, const std::string& text) {
  if (!text.empty()) j[key] = text;
}

// With a null in, the entry gets neither icon nor add; the list of direct devices is built that
// way.
addJSON addFound(const discover::Entry& e, const Integration* in) {
  addJSON j = addJSON::object();
  j["key"] = e.Key;
  addOpt(j, "name", e.Name);
  // Never empty: a device with no name but the model X1 gets the suggestedName X1 and no name
  // member, and one without name, model and brand becomes "A device".
  j["suggestedName"] = !e.Name.empty()    ? e.Name
                       : !e.Model.empty() ? e.Model
                       : !e.Brand.empty() ? e.Brand
                                          : std::string("A device");
  addOpt(j, "maker", e.Brand);
  addOpt(j, "model", e.Model);
  if (in != nullptr) {
    addOpt(j, "icon", cardIconURL(*in));
    addOpt(j, "add", in->ID);
  }
  return j;
}

std::string addStatus(const Integration& in) { return in.Status ? in.Status() : std::string(); }

Response addRefused(const Server& s, const Request& req) {
  s.config().Logf(fmt::format("ui: adding refused from {}, outside the home network", clientHost(req.remote.String())));
  return apiError(403, kAddAway);
}

// What a step's page says about what is typed; a local card says nothing.
std::string addNote(const Integration& in) {
  // The order decides: an integration with Creates gets this note even when it is also Local, and
  // a Local one without Creates says nothing even when its Kind is setup.
  if (!in.Creates.empty()) return "The helper saves this device locally. No maker account is needed.";
  if (in.Local) return {};
  if (in.Kind == "setup") {
    return "Setup details stay in the helper's temporary memory. A Wi-Fi code contains your password and is shown only "
           "during this setup.";
  }
  return "The helper keeps what you type only on this computer, to talk to " + in.Name +
         " for you. It never shows it again.";
}

// The app's form of one step, or of the end of a flow.
addJSON stepJSON(const stepView& v) {
  // v.Int must be set. A Result marks the end of the flow: the answer then takes the done branch
  // and returns before any text, field or button is added.
  const Integration& in = *v.Int;
  addJSON j = addJSON::object();
  const bool end = v.Result.has_value();
  if (!end) addOpt(j, "flow", v.Token);
  // Step counts from 0 and the ID from 1, so for an integration abc the first step is abc/1 and
  // the end is abc/done. The token is sent only before the end, while there is still a step to
  // post.
  j["id"] = end ? in.ID + "/done" : fmt::format("{}/{}", in.ID, v.Step + 1);
  j["maker"] = in.ID;
  j["title"] = addTitle(in);
  addOpt(j, "icon", cardIconURL(in));
  addOpt(j, "from", v.From);
  if (end) {
    addOpt(j, "error", v.Err);
    const ui::Result& r = *v.Result;
    const closing c = doneText(in, r, v.BridgeOn, v.BridgeFailed, v.Restarting);
    addJSON done = addJSON::object();
    done["headline"] = c.Headline;
    done["added"] = r.Found;
    addOpt(done, "note", r.Note);
    addOpt(done, "home", c.Note);
    // True when there are names to pair. Otherwise the result's own Restart counts only if it has
    // a headline or the integration is of kind setup; for other results the answer is true. So a
    // headline with Restart false gives false, while no headline with Restart false gives true,
    // outside setup.
    done["restart"] = !r.Pair.empty() ? true : (!r.Headline.empty() || in.Kind == "setup") ? r.Restart : true;
    done["restarting"] = v.Restarting;
    addOpt(done, "boot", v.Boot);
    if (v.BridgeOn) done["bridgeOn"] = true;
    if (!r.Pair.empty()) {
      addJSON pair = {{"names", r.Pair}};
      addOpt(pair, "code", v.Code);
      done["pair"] = std::move(pair);
    }
    // toHome is sent even when it is empty, so the app finds a list either way; bridgeOn and pair
    // appear only when they apply.
    addJSON toHome = addJSON::array();
    for (const apiToHome& t : v.ToHome) toHome.push_back({{"id", t.ID}, {"kind", t.Kind}, {"name", t.Name}});
    done["toHome"] = std::move(toHome);
    j["done"] = std::move(done);
    return j;
  }
  // The first step shows the integration's own introduction unless the flow brings a prompt. Later
  // steps use the prompt alone, and an empty one leaves text out.
  if (v.Step > 0 || !v.Prompt.empty()) {
    addOpt(j, "text", v.Prompt);
  } else {
    addOpt(j, "text", in.About);
    if (!in.Steps.empty()) j["list"] = in.Steps;
    addOpt(j, "status", addStatus(in));
  }
  if (!v.Link.first.empty()) j["link"] = {{"url", v.Link.first}, {"label", v.Link.second}};
  addOpt(j, "qr", v.QR);
  if (!v.Fields.empty()) {
    addJSON fields = addJSON::array();
    for (const AddField& f : v.Fields) {
      addJSON fj = {{"name", f.Name}, {"label", f.Label}};
      addOpt(fj, "help", f.Help);
      fj["type"] = f.Type == "select" ? std::string("choice") : f.Type;
      if (!f.Options.empty()) fj["options"] = apiOptions(f.Options);
      // A secret field goes out without its value even when the flow holds one, so what was typed
      // there is not sent back to the app.
      if (!secretType(f.Type)) addOpt(fj, "value", f.Value);
      if (f.Optional) fj["optional"] = true;
      fields.push_back(std::move(fj));
    }
    j["fields"] = std::move(fields);
  }
  j["button"] = v.Step == 0 ? StartButton(in) : std::string("Continue");
  if (!in.Local) {
    j["busy"] = "Talking to " + in.Name + ". This can take up to a minute while a device wakes up, so keep this screen open.";
  }
  addOpt(j, "note", addNote(in));
  addOpt(j, "error", v.Err);
  return j;
}

// Reads the "start" member of a request (null: nothing) into prefill: an
// object whose members are all texts.
bool addPrefill(const addJSON& start, FormValues& prefill) {
  namespace pj = platform::json;
  // A member such as {"port":80} is refused and not converted to text. Members before it may
  // already be in prefill by then, so a caller must drop prefill when the result is false, as
  // apiAddStart does.
  auto text = [](std::vector<std::string>& value) {
    return pj::Target(pj::Custom{[&value](const pj::Scalar& s) -> platform::Result<bool> {
      if (s.kind != pj::Kind::kString) return false;
      value = {std::string(s.text)};
      return true;
    }});
  };
  return pj::DecodeValue(start, {"start", pj::MapOf(prefill, text, pj::NullItem::kRefuse)}).has_value();
}

// Adds one posted value to form as the flow's steps read a form: text as it
// is, a number as it was written (text), true as "1", a list as its texts
// (anything else in it ignored); null and false leave the field out, as an
// unticked box. False for an object.
bool addPosted(const std::string& name, std::string_view text, const platform::json::Json& v, FormValues& form) {
  namespace pj = platform::json;
  if (pj::KindOf(v) == pj::Kind::kArray) {
    // Indexing creates the entry before any item is read, so an empty list still posts the field,
    // with no texts, where null leaves it out.
    auto& list = form[name];
    const pj::Binding b{name, std::make_shared<const pj::Each>(pj::Each{
                                  pj::Each::Shape::kList,
                                  [&list](std::string_view, std::size_t) -> std::optional<pj::Target> {
                                    return pj::Custom{[&list](const pj::Scalar& s) -> platform::Result<bool> {
                                      if (s.kind == pj::Kind::kString) list.emplace_back(s.text);
                                      return true;
                                    }};
                                  },
                                  {},
                                  pj::NullItem::kSkip})};
    return pj::DecodeValue(v, b).has_value();
  }
  const pj::Binding b{name, pj::Custom{[&](const pj::Scalar& s) -> platform::Result<bool> {
                        switch (s.kind) {
                          case pj::Kind::kBool:
                            if (s.boolean) form[name] = {"1"};
                            return true;
                          // Taken from the posted text and not from the parsed number, so 1.50
                          // stays 1.50 and a long number loses no digits.
                          case pj::Kind::kNumber: form[name] = {std::string(text)}; return true;
                          case pj::Kind::kString: form[name] = {std::string(s.text)}; return true;
                          default: return false;
                        }
                      }}};
  return pj::DecodeValue(v, b).has_value();
}

}  // namespace

// Looking is allowed from anywhere: atHome is only reported here, while apiAddStart and apiAddStep
// refuse a request from outside the home.
Response appAdd::apiAddList(const Request& req, const PathValues&, const Sender&) {
  addJSON reply = addJSON::object();
  reply["atHome"] = atHome(req.remote.String());
  const std::optional<Discovery> disc = core_.devices().discovery();
  // The view is made from the same discovery that gives the scan time, so the two can't describe
  // different scans. Without a view, found and direct are still sent, as empty lists.
  const std::optional<discView> dv = core_.devices().discViewOf(disc);
  if (disc) reply["scan"] = {{"at", platform::FormatRFC3339(disc->At)}, {"running", disc->Running}};
  addJSON found = addJSON::array(), direct = addJSON::array(), makers = addJSON::array();
  if (dv) {
    for (const foundDevice& f : dv->Found) found.push_back(addFound(f.Entry, f.Int));
    for (const discover::Entry& e : dv->Direct) direct.push_back(addFound(e, nullptr));
  }
  reply["found"] = std::move(found);
  // Must be read before the move below: a moved-from JSON value is null and counts as empty, so
  // directText would be left out every time.
  const bool anyDirect = !direct.empty();
  reply["direct"] = std::move(direct);
  if (anyDirect) {
    reply["directText"] =
        "These work with Apple Home on their own. In the Home app, tap +, then Add Accessory, and scan the setup code "
        "on the device, its box or its manual.";
  }
  for (const Integration& in : cfg_.Integrations) {
    if (in.Shown && !in.Shown()) continue;
    addJSON m = {{"id", in.ID}, {"name", in.Name}, {"about", in.About}};
    addOpt(m, "icon", cardIconURL(in));
    m["button"] = Button(in);
    addOpt(m, "status", addStatus(in));
    // Removes wins over a Section of its own, and "maker" is the default.
    m["section"] = in.Removes ? "remove" : !in.Section.empty() ? in.Section : "maker";
    m["local"] = in.Local;
    if (!in.Starts.empty()) {
      addJSON starts = addJSON::array();
      // Each start is an object with one member, such as {"mode":"a"}. That is the form addPrefill
      // reads, so the app can post it back unchanged as "start".
      for (const Start& s : in.Starts) starts.push_back({{"label", s.Label}, {"start", {{s.Field, s.Value}}}});
      m["starts"] = std::move(starts);
    }
    makers.push_back(std::move(m));
  }
  reply["makers"] = std::move(makers);
  return writeAPI(200, reply);
}

Response appAdd::apiAddStart(const Request& req, const PathValues&, const Sender& app) {
  std::string found, maker;
  addJSON start;
  if (auto bad = readJSON(req, {{"found", &found}, {"maker", &maker}, {"start", &start}})) return std::move(*bad);
  // "start" prefills the flow: an object of texts, each one a field's value.
  FormValues prefill;
  if (!addPrefill(start, prefill)) return apiError(400, "couldn't read the body");
  if (!atHome(req.remote.String())) return addRefused(core_, req);
  const Integration* in = nullptr;
  pendingAdd flow;
  // found wins when both are sent. By now start has been checked in either case, but only the
  // maker path hands it to the flow.
  if (!found.empty()) {
    auto ff = core_.adds().foundFlow(found, addOwner(app));
    if (!ff) {
      return apiError(404,
                      "The helper doesn't see that device on the network any more. Look for it again, or pick its "
                      "maker.");
    }
    in = ff->first;
    flow = std::move(ff->second);
  } else if (maker.empty()) {
    return apiError(400, "send \"found\" or \"maker\"");
  } else {
    const auto it = std::find_if(cfg_.Integrations.begin(), cfg_.Integrations.end(),
                                 [&](const Integration& i) { return i.ID == maker; });
    if (it == cfg_.Integrations.end()) {
      return apiError(404, "This helper can't add that maker's devices. Update the helper, or pick another.");
    }
    in = &*it;
    flow = newFlow(*in, addOwner(app), &prefill, "");
  }
  const stepView v =
      core_.adds().startFlow(req.ctx, *in, std::move(flow), clientHost(req.remote.String()), core_.now());
  return writeAPI(200, stepJSON(v));
}

Response appAdd::apiAddStep(const Request& req, const PathValues& values, const Sender& app) {
  // The body is kept as text because addPosted needs each number as it was written; the readJSON
  // with bindings would give only decoded values.
  std::string raw;
  if (auto bad = readJSON(req, raw)) return std::move(*bad);
  const auto posted = apiValues(raw);
  if (!posted) return apiError(400, "couldn't read the body");
  if (!atHome(req.remote.String())) return addRefused(core_, req);

  // All values are checked before take is called, so a wrong one answers 400 without touching the
  // flow, and the app can correct it and post the step again.
  FormValues form;
  for (const auto& [name, text] : *posted) {
    auto v = platform::json::Parse(text);
    if (!v) return apiError(400, "couldn't read the body");
    if (!addPosted(name, text, *v, form)) {
      return apiError(400, fmt::format("{}: send text, a number, true or false, or a list of values", name));
    }
  }

  const auto token = values.find("flow");
  // The owner goes in together with the token, and a missing path value goes in as an empty token.
  // When take gives nothing, the answer is the same 410 whatever the cause.
  std::optional<pendingAdd> flow =
      core_.adds().adding.take(token == values.end() ? std::string_view() : std::string_view(token->second),
                               addOwner(app), core_.now());
  if (!flow) return apiError(410, kAddForgot);
  const auto it = std::find_if(cfg_.Integrations.begin(), cfg_.Integrations.end(),
                               [&](const Integration& i) { return i.ID == flow->id; });
  if (it == cfg_.Integrations.end()) {
    // No step will use this flow any more, so the typed values are wiped before it is destroyed.
    // The app sees the same 410 as for a flow that was not found.
    wipeVals(flow->vals);
    return apiError(410, kAddForgot);
  }
  const stepView v =
      core_.adds().advance(req.ctx, *it, std::move(*flow), &form, clientHost(req.remote.String()), core_.now());
  return writeAPI(200, stepJSON(v));
}

// Answers 204 whether or not there was a flow to forget, so cancelling twice gives the same
// answer. A flow can be cancelled from outside the home too.
Response appAdd::apiAddCancel(const Request&, const PathValues& values, const Sender& app) {
  if (const auto token = values.find("flow"); token != values.end()) {
    core_.adds().adding.forget(token->second, addOwner(app));
  }
  Response resp;
  resp.status = 204;
  return resp;
}

void appAdd::Routes(Router& r) {
  r.App("GET /v1/home/add", handle(this, &appAdd::apiAddList));
  r.App("POST /v1/home/add", handle(this, &appAdd::apiAddStart));
  // The name in {flow} is the key that apiAddStep and apiAddCancel look up in their path values,
  // so the routes and the handlers must change together.
  r.App("POST /v1/home/add/{flow}", handle(this, &appAdd::apiAddStep));
  r.App("DELETE /v1/home/add/{flow}", handle(this, &appAdd::apiAddCancel));
}

}  // namespace brivanta::ui
