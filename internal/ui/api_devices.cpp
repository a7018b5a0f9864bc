// The companion app's device routes: the devices list, one device's page and
// settings as JSON, the settings kept in a camera, the HomeKit setup codes
// and a restart asked for by the app.
#include "internal/ui/api_devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/ui/api.h"
#include "internal/ui/app_devices.h"
#include "internal/ui/limiter.h"
#include "internal/ui/pages_camera.h"
#include "internal/ui/pages_device.h"
#include "internal/ui/render.h"
#include "internal/ui/restart.h"
#include "internal/ui/store.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

using devJSON = platform::json::OrderedJson;

// The time limit given to one camera read or write. A battery camera has to wake up within it.
constexpr std::chrono::seconds kAPICameraWait{90};
constexpr std::string_view kNoDevice = "no such device";
constexpr std::string_view kNoChoices = "no such device, or it has no choices";
constexpr std::string_view kNoCamera = "no such camera";

// --- Encoded JSON text, for the replies whose numbers keep their text.

std::string devQuoted(std::string_view s) {
  // AppendQuoted writes the quote marks as well, so an empty s gives two quote marks, not empty
  // text, and devObject keeps the member. devOpt is the one to use for a member that may be
  // absent.
  std::string out;
  platform::json::AppendQuoted(out, s);
  return out;
}

// An object of members already encoded, in the order given; a member whose
// value is empty text is left out.
std::string devObject(const std::vector<std::pair<std::string_view, std::string>>& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    // Empty text means absent, which is how devOpt and the conditional members of deviceJSON leave
    // a member out. An encoded empty value is not empty text: null, [] and a quoted empty string
    // all stay.
    if (v.empty()) continue;
    // out starts as "{", so a size above 1 means that a member is already in. A test on the loop's
    // position would write a stray comma when the first member was left out.
    if (out.size() > 1) out += ',';
    platform::json::AppendQuoted(out, k);
    out += ':';
    out += v;
  }
  out += '}';
  return out;
}

// Empty items aren't skipped here as they are in devObject, so each item must already be an
// encoded value.
std::string devArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  out += ']';
  return out;
}

// A member that is left out when text is empty.
std::string devOpt(std::string_view text) { return text.empty() ? std::string() : devQuoted(text); }

std::string devKey(const PathValues& values, std::string_view name) {
  const auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

// --- Pieces of the replies.

struct devPairable {
  // ID is "bridge", or "camera:" or "child:" followed by the name, and Kind is "bridge", "camera"
  // or "childBridge". URI stays empty when the caller didn't ask for codes.
  std::string ID, Kind, Name;
  bool Paired = false;
  std::string URI;
};

// Whether the main bridge is paired with a home.
bool devBridgePaired(const std::optional<Status>& st) { return st && st->Bridge && st->Bridge->Paired; }

// The HomeKit accessories to add to Home: the main bridge, then each camera
// and child bridge. With code, each carries its setup URI (code holds the
// main bridge's).
std::vector<devPairable> pairables(const Config& cfg, bool paired, const CodeAndQR* code) {
  std::vector<devPairable> out;
  // BridgeCode is only tested here, not called. Without it the cameras aren't listed either, even
  // when CameraCodes is set.
  if (!cfg.BridgeCode) return out;
  out.push_back({"bridge", "bridge", cfg.Name.empty() ? std::string("Brivanta Helper") : cfg.Name, paired,
                 code ? code->QR : std::string()});
  if (!cfg.CameraCodes) return out;
  std::map<std::string, int> seen;
  for (const CameraCode& c : cfg.CameraCodes()) {
    std::string id = (c.Bridge ? "child:" : "camera:") + c.Name;
    // Names can repeat: two cameras called Door get "camera:Door" and "camera:Door#2". The count
    // is kept under the text with its prefix, so a child bridge called Door is still "child:Door".
    if (const int n = ++seen[id]; n > 1) id += fmt::format("#{}", n);
    // For these entries code only says whether URIs are wanted; the URI itself is the camera's own
    // Text.
    out.push_back({std::move(id), c.Bridge ? "childBridge" : "camera", c.Name, c.Paired,
                   code ? c.Text : std::string()});
  }
  return out;
}

std::string devOptionsText(const std::vector<Option>& opts) {
  return opts.empty() ? std::string() : platform::json::Marshal(apiOptions(opts));
}

// The encoded apiField records of shown fields; with noValues every value is
// null (the shape of a new row).
std::vector<std::string> apiFieldsOf(const std::vector<formField>& fields, bool noValues) {
  std::vector<std::string> out;
  for (const formField& f : fields) {
    // A secret is left out as a whole, label included, and not sent with an empty value.
    // devSetField refuses the same kind on the way back.
    if (f.Field.Kind == "secret") continue;
    out.push_back(devObject({{"key", devQuoted(f.Field.Key)},
                             {"label", devQuoted(f.Field.Label)},
                             {"help", devOpt(f.Field.Help)},
                             {"type", devQuoted(kindType(f.Field.Kind))},
                             {"value", noValues ? std::string("null") : apiValue(f)},
                             {"options", devOptionsText(f.Field.Options)}}));
  }
  return out;
}

// The link's path, percent-decoded, and its query.
std::pair<std::string, std::string_view> devLinkParts(std::string_view link) {
  // The cuts go from the end: the fragment first, as a '?' behind '#' starts no query, then the
  // query, so that "://" is looked for in the path alone. "/add/lamp%20two?kind=switch#top" gives
  // "/add/lamp two" and "kind=switch". A mark that isn't found gives npos, and substr then takes
  // the whole text.
  link = link.substr(0, link.find('#'));
  const auto q = link.find('?');
  std::string_view path = link.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : link.substr(q + 1);
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    const auto slash = path.find('/', scheme + 3);
    // A link with a host and no slash after it has an empty path, which devAction sends as a web
    // link.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // The path is a new string, but the query is a view into the caller's link and still encoded, so
  // the link's text must outlive the result.
  return {pathUnescape(path), query};
}

std::string devAction(const Config& cfg, const DeviceAction& a) {
  // A link to an add card becomes an action the app can run through the add route, with the card's
  // ID as "maker". The rest of the path must equal an ID exactly: "/add/acme/1" gives "acme/1",
  // which doesn't match a card "acme", and so the link goes out as "web".
  if (const auto [path, query] = devLinkParts(a.Href); path.starts_with("/add/")) {
    const std::string id = path.substr(5);
    const bool known = std::any_of(cfg.Integrations.begin(), cfg.Integrations.end(),
                                   [&](const Integration& in) { return in.ID == id; });
    if (known) {
      // The query's first value of each name, in sorted order.
      devJSON start = devJSON::object();
      // A query that can't be parsed leaves start empty. The "start" member is then left out, but
      // the action is still sent.
      if (auto q = postedForm(query); q) {
        for (const auto& [k, vs] : *q) {
          if (!vs.empty()) start[k] = vs.front();
        }
      }
      const std::string add =
          devObject({{"maker", devQuoted(id)}, {"start", start.empty() ? std::string() : platform::json::Marshal(start)}});
      return devObject({{"id", devQuoted("add")},
                        {"title", devQuoted(a.Title)},
                        {"about", devOpt(a.About)},
                        {"label", devQuoted(a.Label)},
                        {"add", add}});
    }
  }
  return devObject({{"id", devQuoted("web")},
                    {"title", devQuoted(a.Title)},
                    {"about", devOpt(a.About)},
                    {"label", devQuoted(a.Label)},
                    {"web", devOpt(a.Href)}});
}

// What a settings change adds to the detail.
struct devSaved {
  // Empty Saved and Boot are left out of the reply, and Restarting is sent only when it is true.
  std::string Saved;
  bool Restarting = false;
  std::string Boot;
};

// The apiDeviceDetail of a page over values, encoded.
std::string deviceJSON(const Config& cfg, const std::string& key, const Object& values, const DevicePage& page,
                       const devSaved* saved) {
  std::vector<std::string> facts;
  for (const Fact& f : page.Facts) facts.push_back(devObject({{"label", devQuoted(f.Label)}, {"value", devQuoted(f.Value)}}));
  std::vector<std::string> fields;
  if (page.Form) {
    const formView v = page.Form->view(values);
    // Plain fields come first and the lists after them in the same array; the type "list" tells
    // them apart.
    fields = apiFieldsOf(v.Fields, false);
    for (const formList& l : v.Lists) {
      std::vector<std::string> rows;
      const formRow* fresh = nullptr;
      for (const formRow& r : l.Rows) {
        // The New row isn't a stored one. It is kept out of the rows and gives only the shape sent
        // under "fields", where its values are null.
        if (r.New) {
          fresh = &r;
          continue;
        }
        // The keys are views into r.Fields, which v keeps alive until devObject has copied them.
        // The map puts the members in key order.
        std::map<std::string_view, std::string> row;
        for (const formField& f : r.Fields) {
          // The app gets rows without their secrets. When a row comes back at the same place,
          // patchValues builds it on the stored row, so the secret isn't lost.
          if (f.Field.Kind != "secret") row[f.Field.Key] = apiValue(f);
        }
        rows.push_back(devObject({row.begin(), row.end()}));
      }
      std::vector<std::string> shape;
      if (fresh != nullptr) shape = apiFieldsOf(fresh->Fields, true);
      fields.push_back(devObject({{"key", devQuoted(l.List.Key)},
                                  {"label", devQuoted(l.List.Title)},
                                  {"help", devOpt(l.List.Help)},
                                  {"type", devQuoted("list")},
                                  {"value", devArray(rows)},
                                  {"item", devOpt(l.List.Item)},
                                  {"fields", shape.empty() ? std::string() : devArray(shape)}}));
    }
  }
  std::vector<std::string> actions;
  // Offered only when the camera can be both read and written. Building this page doesn't contact
  // the camera; apiCameraRead does that when the app asks.
  if (page.Camera && cfg.Devices && cfg.Devices->CameraRead && cfg.Devices->CameraWrite) {
    actions.push_back(devObject(
        {{"id", devQuoted("camera")},
         {"title", devQuoted("The camera's own settings")},
         {"about", devQuoted("Kept in the camera. Nothing is read until you ask, as reading wakes a battery camera.")},
         {"label", devQuoted("Show its settings")}}));
  }
  for (const DeviceAction& a : page.Actions) actions.push_back(devAction(cfg, a));
  // The arrays are sent even when empty, as devArray gives "[]". The last four members belong to a
  // reply after a save: "restart" says that one is needed, "restarting" that it comes by itself,
  // and neither is ever sent as false.
  return devObject({{"key", devQuoted(key)},
                    {"name", devQuoted(page.Name)},
                    {"maker", devOpt(page.Maker)},
                    {"what", devOpt(page.What)},
                    {"facts", devArray(facts)},
                    {"fields", devArray(fields)},
                    {"actions", devArray(actions)},
                    {"signIn", devOpt(page.Add)},
                    {"saved", saved ? devOpt(saved->Saved) : std::string()},
                    {"restart", saved ? std::string("true") : std::string()},
                    {"restarting", saved && saved->Restarting ? std::string("true") : std::string()},
                    {"boot", saved ? devOpt(saved->Boot) : std::string()}});
}

// A base-10 whole number with an optional sign, as a camera reports one.
std::optional<std::int64_t> devWhole(std::string_view s) {
  // from_chars takes a leading '-' but not a '+', so one plus is removed first. "+12" gives 12,
  // while "++12" is refused on the next line.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it can't use, so "12 dB" would pass as 12 without the
  // test of end. A number too large for 64 bits is refused through ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

devJSON apiCameraSettings(const std::vector<CameraSetting>& settings) {
  devJSON out = devJSON::array();
  for (const CameraSetting& s : settings) {
    devJSON j = devJSON::object();
    j["key"] = s.Key;
    if (!s.Group.empty()) j["group"] = s.Group;
    j["label"] = s.Label;
    if (!s.Help.empty()) j["help"] = s.Help;
    // The camera's "check" goes out as "toggle" and is true just for the value "1". An "action"
    // has nothing to show, so its value is null. Kinds not named in this chain keep their name and
    // their text.
    if (s.Kind == "check") {
      j["type"] = "toggle";
      j["value"] = s.Value == "1";
    } else if (s.Kind == "action") {
      j["type"] = "action";
      j["value"] = nullptr;
    } else if (s.Kind == "number") {
      j["type"] = "number";
      if (auto n = devWhole(s.Value)) {
        j["value"] = *n;
      } else {
        // A report that is no whole number, such as "7.5", goes out as text, so the app still sees
        // what the camera said.
        j["value"] = s.Value;
      }
      j["min"] = s.Min;
      j["max"] = s.Max;
    } else {
      j["type"] = s.Kind;
      j["value"] = s.Value;
    }
    if (s.Kind == "choice" && !s.Choices.empty()) j["options"] = apiOptions(s.Choices);
    out.push_back(std::move(j));
  }
  return out;
}

// The raw value's type name for a kind's error text.
platform::Error devWrongType(const Field& field) {
  return platform::Error(fmt::format("{}: that isn't a {}", field.Label, kindType(field.Kind)));
}

platform::Result<void> devSetField(Object& obj, const Field& field, std::string_view raw) {
  // Refused before raw is looked at, so the error doesn't depend on what was sent.
  if (field.Kind == "secret") return platform::Fail(fmt::format("{} can't be changed here", field.Label));
  auto text = formValue(raw, field);
  if (!text) return platform::Fail(text.error());
  // set reads from posted form values, so the one text is wrapped in a form of its own under the
  // name "v". That name has to match the one given to set and has nothing to do with the field's
  // key.
  const FormValues posted{{"v", {std::move(*text)}}};
  return set(obj, posted, "v", field);
}

// Reads one posted camera setting into texts[key] as the camera takes it:
// true or false as "1" or "0", a number as it was written, a choice's value
// as its text. False for any other value, null included.
bool devCameraText(const std::string& key, std::string_view raw, std::map<std::string, std::string>& texts) {
  namespace pj = platform::json;
  auto v = pj::Parse(raw);
  if (!v) return false;
  const pj::Binding b{key,
                      pj::Custom{[&](const pj::Scalar& s) -> platform::Result<bool> {
                        // texts is written only in the cases that return true, so a refused value
                        // leaves no entry behind.
                        switch (s.kind) {
                          case pj::Kind::kBool: texts[key] = s.boolean ? "1" : "0"; return true;
                          case pj::Kind::kNumber: texts[key] = std::string(raw); return true;
                          case pj::Kind::kString: texts[key] = std::string(s.text); return true;
                          default: return false;
                        }
                      }},
                      {},
                      pj::Null::kRefuse};
  return pj::DecodeValue(*v, b).has_value();
}

}  // namespace

// --- The pure pieces.

apiState driverStatus(const health::Status& s) {
  // The first text of each pair is a word that apiDevices ranks, and "signin" also makes it look
  // for a card to sign in with; the second is for the user. With no default branch, a compiler can
  // warn when a State isn't handled here. A value outside the list ends as "unknown".
  switch (s.State) {
    case health::State::kOK: return {"working", "Working"};
    case health::State::kStarting: return {"starting", "Starting"};
    case health::State::kFailing: return {"trouble", "Having trouble reaching it; trying again"};
    case health::State::kCrashed: return {"stopped", "Stopped by a fault; starting again"};
    case health::State::kStopped: return {"stopped", "Stopped"};
    case health::State::kNoResponse:
      // One state covers two cases, and the driver's error text decides between them: "HTTP 401"
      // gives "signin", "timed out" gives "unreachable".
      if (needsSignIn(s.Err)) return {"signin", "Needs signing in again"};
      return {"unreachable", "Can't reach it; Home shows No Response"};
  }
  return {"unknown", ""};
}

bool needsSignIn(std::string_view err) {
  // These must be in lower case, as err is lowered before the search. A phrase may stand anywhere
  // in the text: "Request Unauthorized" matches "unauthorized".
  static constexpr std::string_view kPhrases[] = {"sign in",         "signin",         "log in",
                                                  "unauthorized",    "401",            "refused the key",
                                                  "refused the password", "refresh token", "password"};
  const std::string lower = platform::ToLowerASCII(err);
  return std::any_of(std::begin(kPhrases), std::end(kPhrases),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

std::string makerID(const std::vector<Integration>& ins, std::string_view maker) {
  for (const Integration& in : ins) {
    // These cards aren't for linking an account, so they are passed over even when the name fits.
    // Among the others the first match by name or ID wins, and an empty result makes apiDevices
    // leave "add" out.
    if (in.Kind == "setup" || in.Manage || in.Removes) continue;
    if (platform::EqualFoldASCII(in.Name, maker) || platform::EqualFoldASCII(in.ID, maker)) return in.ID;
  }
  return {};
}

devJSON apiOptions(const std::vector<Option>& opts) {
  devJSON out = devJSON::array();
  for (const Option& o : opts) {
    devJSON j = {{"value", o.Value}, {"label", o.Label}};
    // Sent only when true; a missing "checked" means false.
    if (o.Checked) j["checked"] = true;
    out.push_back(std::move(j));
  }
  return out;
}

// Values stay raw JSON text, because their type is known only once the field or camera setting is
// found: {"values": {"level": 1.50}} gives level the text 1.50. No result means a refused body, an
// empty map a body that changes nothing. The map sorts by key, so changes are later applied in key
// order, not as sent.
std::optional<std::map<std::string, std::string>> apiValues(std::string_view raw) {
  namespace pj = platform::json;
  // A body of null is no members; any other body that is no object is refused.
  std::map<std::string, std::string> out;
  if (raw == "null") return out;
  const pj::Binding values{"values", pj::MapOf(out, [](std::string& v) { return pj::Target(pj::RawText{&v}); }), {},
                           pj::Null::kReset};
  if (auto r = pj::DecodeText(raw, {values}, {.fold = pj::Fold::kASCII, .null_document = false}); !r) {
    return std::nullopt;
  }
  return out;
}

platform::Result<std::string> formValue(std::string_view raw, const Field& field) {
  namespace pj = platform::json;
  const std::string trimmed = platform::TrimSpace(raw);
  // null clears a field of any kind, as empty text is what an empty form input posts.
  if (trimmed == "null") return std::string();
  auto v = pj::Parse(trimmed);
  if (!v) return platform::Fail(devWrongType(field));
  // A number keeps the text it was sent as; the value's own kind decides
  // the rest, and a value of another kind is refused with the field's label.
  if ((field.Kind == "int" || field.Kind == "number") && v->is_number()) return trimmed;
  std::string out;
  bool on = false;
  std::vector<std::string> lines;
  // Text is the default target; bool and lines point the binding elsewhere before it is used. A
  // null among the lines is refused, not taken as an empty line.
  pj::Binding b{field.Key, &out};
  if (field.Kind == "bool") {
    b.target = &on;
  } else if (field.Kind == "lines") {
    b.target = pj::EachOf(lines, [](std::string& line) { return pj::Target(&line); }, pj::NullItem::kRefuse);
  }
  if (auto r = pj::DecodeValue(*v, b); !r) return platform::Fail(devWrongType(field));
  // Follows the way a checkbox posts: "1" when on, empty text when off.
  if (field.Kind == "bool") return on ? std::string("1") : std::string();
  if (field.Kind != "lines") return out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Applies the changes in the order given and stops at the first that fails, which leaves values
// partly changed; a caller should pass a copy, as apiDevicePatch does. A key is looked for among
// the fields first and then among the lists. A list is replaced as a whole, so stored rows beyond
// those sent are gone.
platform::Result<void> patchValues(const Form& form, Object& values, const std::vector<apiChange>& changes) {
  for (const auto& [key, raw] : changes) {
    const auto field = std::find_if(form.Fields.begin(), form.Fields.end(), [&](const Field& f) { return f.Key == key; });
    if (field != form.Fields.end()) {
      if (auto r = devSetField(values, *field, raw); !r) return r;
      continue;
    }
    const auto list = std::find_if(form.Lists.begin(), form.Lists.end(), [&](const List& l) { return l.Key == key; });
    // An unknown key refuses the change instead of being passed over, so a misspelt one doesn't
    // look saved.
    if (list == form.Lists.end()) return platform::Fail(fmt::format("no choice called {}", platform::Quote(key)));
    // Each row's members with their raw text, in the order sent.
    std::vector<std::vector<apiChange>> items;
    const platform::json::Binding rowsOf{list->Key, platform::json::EachOf(items, [](std::vector<apiChange>& row) {
                                           return platform::json::MembersOf(row, [](std::string& v) {
                                             return platform::json::Target(platform::json::RawText{&v});
                                           });
                                         })};
    if (auto r = platform::json::DecodeTextValue(platform::TrimSpace(raw), rowsOf); !r) {
      return platform::Fail(fmt::format("{}: that isn't a list", list->Title));
    }
    const Node* old = nullptr;
    // A stored value that isn't an array counts as no old rows, and the sent rows then start
    // empty.
    if (const auto it = values.find(list->Key); it != values.end() && it->second.kind == Node::Kind::kArray) {
      old = &it->second;
    }
    std::vector<Node> rows;
    for (std::size_t i = 0; i < items.size(); ++i) {
      Node row = Node::Obj({});
      // Row i starts from the stored row at the same index, so members that weren't sent, secrets
      // among them, keep their stored value. With three rows stored and two sent, rows 0 and 1
      // build on the old ones and the third goes away; a fourth row sent would start empty.
      if (old != nullptr && i < old->items.size() && old->items[i].kind == Node::Kind::kObject) row = old->items[i];
      for (const auto& [memberKey, memberRaw] : items[i]) {
        const auto f = std::find_if(list->Fields.begin(), list->Fields.end(),
                                    [&](const Field& lf) { return lf.Key == memberKey; });
        if (f == list->Fields.end()) {
          // The texts count rows from 1, so a fault in the row at index 0 is reported for row 1.
          return platform::Fail(
              fmt::format("{} {}: no choice called {}", list->Item, i + 1, platform::Quote(memberKey)));
        }
        if (auto r = devSetField(row.members, *f, memberRaw); !r) {
          return platform::Fail(platform::Wrapf(r.error(), "{} {}: {}", list->Item, i + 1, r.error().Text()));
        }
      }
      rows.push_back(std::move(row));
    }
    // An empty list is stored as no member at all, not as an empty array.
    if (rows.empty()) {
      values.erase(list->Key);
    } else {
      values.insert_or_assign(list->Key, Node::Array(std::move(rows)));
    }
  }
  return {};
}

std::string apiValue(const formField& f) {
  const std::string& kind = f.Field.Kind;
  if (kind == "bool") return f.Checked ? "true" : "false";
  // Must come before the lines case, where empty text would turn into a list with one empty line.
  // A bool is answered earlier because its empty text means false, not null.
  if (f.Value.empty()) return "null";
  if (kind == "lines") {
    std::vector<std::string> lines;
    std::string_view rest = f.Value;
    while (true) {
      // Gives one item more than there are line breaks, so text without any is a list of one. The
      // last piece is added before the break, which keeps remove_prefix from running with npos.
      const auto nl = rest.find('\n');
      lines.push_back(devQuoted(rest.substr(0, nl)));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return devArray(lines);
  }
  // A stored text that is no number (a hand-edited file) stays a text, so
  // the reply is still JSON.
  if ((kind == "number" || kind == "int") && jsonNumber(f.Value)) return f.Value;
  return devQuoted(f.Value);
}

// --- The routes.

Response appDevices::apiDevices(const Request&, const PathValues&, const Sender&) {
  struct devLine {
    std::string Key, Name, Maker, Model, Kind, What, Bridge;
    bool InHome = false;
    std::string Status, StatusText;
    bool Settings = false;
    std::string SignIn;
  };
  std::vector<devLine> lines;
  // The place of each keyed device in lines. It holds indexes, not pointers, because lines grows
  // and may move its elements.
  std::map<std::string, std::size_t> at;
  std::optional<Status> st;
  if (cfg_.Status) st = cfg_.Status();
  const bool bridge = st && st->Bridge;

  // One state per driver kind. When several drivers share a kind, the state with the highest rank
  // stands for all of them, and on a tie the first one met stays. A word that stateRanks doesn't
  // have counts as 0.
  std::map<std::string, apiState> folded;
  if (bridge) {
    const auto& ranks = stateRanks();
    auto rank = [&](const std::string& w) {
      const auto it = ranks.find(w);
      return it == ranks.end() ? 0 : it->second;
    };
    for (const health::Status& d : st->Bridge->Drivers) {
      apiState s = driverStatus(d);
      const auto it = folded.find(d.Kind);
      if (it == folded.end()) {
        folded.emplace(d.Kind, std::move(s));
      } else if (rank(s.Word) > rank(it->second.Word)) {
        it->second = std::move(s);
      }
    }
  }
  auto line = [](std::string key, std::string name, std::string maker, std::string model, std::string kind,
                 std::string bridgeName, bool inHome) {
    devLine l;
    l.Key = std::move(key);
    l.Name = std::move(name);
    l.Maker = std::move(maker);
    l.Model = std::move(model);
    l.Kind = std::move(kind);
    l.Bridge = std::move(bridgeName);
    l.InHome = inHome;
    return l;
  };
  auto addLine = [&](devLine l) {
    l.Status = "unknown";
    // The key "lamp:1" has the prefix "lamp", which is compared with the driver kinds and with the
    // cards' IDs. A key without a colon is its own prefix.
    const std::string prefix = l.Key.substr(0, l.Key.find(':'));
    if (l.InHome) {
      std::string kind = prefix;
      // Without a key the maker's name stands in for the driver kind, in lower case and without
      // spaces: "Acme Plugs" looks for "acmeplugs".
      if (l.Key.empty()) {
        for (char c : l.Maker) {
          if (c != ' ') kind += platform::ToLowerASCII(c);
        }
      }
      if (const auto it = folded.find(kind); !kind.empty() && it != folded.end()) {
        l.Status = it->second.Word;
        l.StatusText = it->second.Text;
      }
    } else {
      l.Status = "hidden";
      l.StatusText = "Not shown in the Home app";
    }
    if (l.Status == "signin") {
      for (const Integration& in : cfg_.Integrations) {
        if (in.ID != prefix) continue;
        // The first card with this ID decides. If it is a setup, Manage or Removes card, the loop
        // still ends and the line gets no "signIn".
        if (in.Kind != "setup" && !in.Manage && !in.Removes) l.SignIn = in.ID;
        break;
      }
    }
    // Has to run before push_back, while lines.size() is still the index this line is about to
    // get. Lines without a key are left out of at, so later steps can't mix them up with one
    // another.
    if (!l.Key.empty()) at[l.Key] = lines.size();
    lines.push_back(std::move(l));
  };

  devJSON reply = devJSON::object();
  reply["boot"] = core_.boot();
  // With no bridge status the reply has no "bridge" member, and the lines come from the settings
  // list alone.
  if (bridge) {
    devJSON toHome = devJSON::array();
    // The null code keeps the setup URIs out of this reply; apiPairing is the route that sends
    // them.
    for (const devPairable& p : pairables(cfg_, devBridgePaired(st), nullptr)) {
      if (!p.Paired) toHome.push_back({{"id", p.ID}, {"kind", p.Kind}, {"name", p.Name}});
    }
    reply["bridge"] = {{"paired", st->Bridge->Paired}, {"toHome", std::move(toHome)}};
    for (const Device& d : st->Bridge->Devices) addLine(line(d.Key, d.Name, d.Maker, d.Model, "accessory", "", true));
    for (const Child& c : st->Bridge->Children) {
      for (const Device& d : c.Devices) addLine(line(d.Key, d.Name, d.Maker, d.Model, "accessory", c.Name, true));
    }
    for (const Camera& c : st->Bridge->Cameras) {
      // A camera may already have a line as an accessory, and then only its kind changes. This
      // loop must therefore stay behind the devices and children, or the same camera would be
      // listed twice.
      if (const auto it = at.find(c.Key); !c.Key.empty() && it != at.end()) {
        lines[it->second].Kind = "camera";
      } else {
        addLine(line(c.Key, c.Name, "", "", "camera", "", true));
      }
    }
  }
  if (cfg_.Devices && cfg_.Devices->List) {
    for (const DeviceRef& ref : cfg_.Devices->List()) {
      auto [pg, found] = core_.oneDevice().device(ref.Key);
      auto it = ref.Key.empty() ? at.end() : at.find(ref.Key);
      std::size_t i = 0;
      // A device that the bridge didn't report gets a line of its own, marked as not in Home;
      // otherwise the settings are added to the line it has. lines.size() is read before addLine,
      // as that call appends the line.
      if (it == at.end()) {
        i = lines.size();
        addLine(line(ref.Key, ref.Name, ref.Maker, ref.Model, "accessory", "", false));
      } else {
        i = it->second;
      }
      // The app is told of settings only when the device's page was found, the same lookup that
      // apiDevice answers 404 on.
      lines[i].Settings = found;
      if (found) {
        lines[i].What = pg.What;
        if (pg.Camera) lines[i].Kind = "camera";
      }
    }
  }
  devJSON devices = devJSON::array();
  for (const devLine& l : lines) {
    devJSON j = devJSON::object();
    if (!l.Key.empty()) j["key"] = l.Key;
    j["name"] = l.Name;
    if (!l.Maker.empty()) j["maker"] = l.Maker;
    if (!l.Model.empty()) j["model"] = l.Model;
    j["kind"] = l.Kind;
    if (!l.What.empty()) j["what"] = l.What;
    if (!l.Bridge.empty()) j["bridge"] = l.Bridge;
    j["inHome"] = l.InHome;
    j["status"] = l.Status;
    if (!l.StatusText.empty()) j["statusText"] = l.StatusText;
    j["settings"] = l.Settings;
    if (!l.SignIn.empty()) j["signIn"] = l.SignIn;
    devices.push_back(std::move(j));
  }
  reply["devices"] = std::move(devices);
  devJSON accounts = devJSON::array();
  if (cfg_.Accounts) {
    for (const Account& a : cfg_.Accounts()) {
      devJSON j = {{"maker", a.Kind}, {"name", a.Name}};
      if (!a.Detail.empty()) j["detail"] = a.Detail;
      if (std::string add = makerID(cfg_.Integrations, a.Kind); !add.empty()) j["add"] = std::move(add);
      accounts.push_back(std::move(j));
    }
  }
  reply["accounts"] = std::move(accounts);
  return writeAPI(200, reply);
}

Response appDevices::apiDevice(const Request&, const PathValues& values, const Sender&) {
  const std::string key = devKey(values, "key");
  auto [pg, found] = core_.oneDevice().device(key);
  if (!found) return apiError(404, kNoDevice);
  // A page without stored values is shown over an empty object, so the form still appears. The
  // null stands for no save, which leaves out "saved", "restart" and "boot".
  return writeAPIText(200, deviceJSON(cfg_, key, pg.Values.value_or(Object{}), pg, nullptr));
}

Response appDevices::apiDevicePatch(const Request& req, const PathValues& values, const Sender& app) {
  const std::string key = devKey(values, "key");
  auto [pg, found] = core_.oneDevice().device(key);
  if (!found || !pg.Form || !cfg_.Devices->Save) return apiError(404, kNoChoices);
  std::string raw;
  if (auto bad = readJSON(req, raw)) return std::move(*bad);
  const auto changes = apiValues(raw);
  if (!changes) return apiError(400, "couldn't read the body");
  // The changes go into a copy, and Save gets it only when all of them were taken, so a change
  // refused halfway saves nothing.
  Object copy = pg.Values.value_or(Object{});
  if (auto r = patchValues(*pg.Form, copy, {changes->begin(), changes->end()}); !r) {
    return apiError(400, "Not saved: " + r.error().Text());
  }
  // 422 means that the values could be read but Save turned them down; a value that doesn't fit
  // its field has already been answered with 400.
  if (auto r = cfg_.Devices->Save(key, copy); !r) return apiError(422, "Not saved: " + r.error().Text());
  cfg_.Logf(fmt::format("ui: settings of {} saved by {}", key, platform::Quote(app.Name)));
  devSaved saved;
  // Called only after Save has succeeded. Its answer says whether the helper restarts by itself
  // and so picks between the two texts.
  saved.Restarting = core_.savedForNextStart("Settings of " + pg.Name, fmt::format("settings of {} saved", key));
  saved.Saved = saved.Restarting ? "Saved. The helper restarts by itself to use it, which takes about a minute."
                                 : "Saved. Restart the helper to use it.";
  saved.Boot = core_.boot();
  // The page is looked up again so that the reply shows the device as it stands after the save. If
  // it isn't found any more, the reply is built from the earlier page and the copy that was saved.
  auto [fresh, again] = core_.oneDevice().device(key);
  if (again) return writeAPIText(200, deviceJSON(cfg_, key, fresh.Values.value_or(Object{}), fresh, &saved));
  return writeAPIText(200, deviceJSON(cfg_, key, copy, pg, &saved));
}

Response appDevices::apiCameraRead(const Request& req, const PathValues& values, const Sender&) {
  const auto dev = core_.oneDevice().deviceCamera(values);
  if (!dev) return apiError(404, kNoCamera);
  const std::string& key = dev->first;
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kAPICameraWait);
  auto r = cfg_.Devices->CameraRead(ctx, key);
  // Called before the result is looked at, so the failure path passes it as well as the success
  // path.
  cancel();
  if (!r) {
    cfg_.Logf(fmt::format("ui: {} settings: {}", key, r.error().Text()));
    // 502 tells a camera that failed to answer from one that doesn't exist, which is the 404
    // above.
    return apiError(502, "Couldn't reach the camera: " + r.error().Text());
  }
  devJSON reply = devJSON::object();
  reply["settings"] = apiCameraSettings(*r);
  return writeAPI(200, reply);
}

Response appDevices::apiCameraWrite(const Request& req, const PathValues& values, const Sender&) {
  const auto dev = core_.oneDevice().deviceCamera(values);
  if (!dev) return apiError(404, kNoCamera);
  const std::string& key = dev->first;
  std::string raw;
  if (auto bad = readJSON(req, raw)) return std::move(*bad);
  const auto changes = apiValues(raw);
  if (!changes) return apiError(400, "couldn't read the body");
  std::map<std::string, std::string> texts;
  // All values are turned into texts before the camera is contacted, so one bad value means that
  // nothing is sent to it.
  for (const auto& [k, v] : *changes) {
    if (!devCameraText(k, v, texts)) {
      return apiError(400, fmt::format("{}: send true or false, a number or a choice's value", k));
    }
  }
  auto [ctx, cancel] = platform::WithTimeout(req.ctx, kAPICameraWait);
  auto r = cfg_.Devices->CameraWrite(ctx, key, texts);
  cancel();
  // A failed write goes through cameraWritten too, with no problems and the error, and its Err is
  // the text the app gets.
  if (!r) return apiError(502, cameraWritten(cfg_.Logf, req, key, {}, &r.error()).Err);
  const cameraOutcome o = cameraWritten(cfg_.Logf, req, key, r->second, nullptr);
  devJSON reply = devJSON::object();
  reply["settings"] = apiCameraSettings(r->first);
  // A write that got through answers 200 even when it returned problems, so the app has to look at
  // "saved" and "problems" and not at the status alone.
  reply["problems"] = r->second;
  reply["saved"] = o.OK;
  return writeAPI(200, reply);
}

Response appDevices::apiPairing(const Request& req, const PathValues&, const Sender& app) {
  // Stays false when the body doesn't name it, and then only accessories that aren't paired yet
  // are listed.
  bool all = false;
  if (auto bad = readJSON(req, {{"all", &all}})) return std::move(*bad);
  CodeAndQR code;
  if (cfg_.BridgeCode) {
    // A failure here doesn't end the request. code stays empty and the bridge is listed without
    // "uri", while cameras keep theirs, as pairables takes those from CameraCodes.
    if (auto c = cfg_.BridgeCode(); c) code = std::move(*c);
  }
  std::optional<Status> st;
  if (cfg_.Status) st = cfg_.Status();
  devJSON list = devJSON::array();
  for (const devPairable& p : pairables(cfg_, devBridgePaired(st), &code)) {
    if (p.Paired && !all) continue;
    devJSON j = {{"id", p.ID}, {"kind", p.Kind}, {"name", p.Name}, {"paired", p.Paired}};
    if (!p.URI.empty()) j["uri"] = p.URI;
    list.push_back(std::move(j));
  }
  devJSON reply = devJSON::object();
  if (!list.empty()) {
    // Stands before list is moved into the reply, as its size is needed. The log gets the count
    // and the app's name, not the codes.
    cfg_.Logf(fmt::format("ui: {} setup codes sent to {}", list.size(), platform::Quote(app.Name)));
    if (!code.Code.empty()) reply["code"] = code.Code;
  }
  reply["accessories"] = std::move(list);
  return writeAPI(200, reply);
}

Response appDevices::apiRestart(const Request&, const PathValues&, const Sender& app) {
  if (!cfg_.Restart) return apiError(501, "This helper can't restart itself here. Restart it where it runs.");
  cfg_.Logf(fmt::format("ui: restart asked for by {}", platform::Quote(app.Name)));
  // False means that no restart was begun, so the app gets an error and needn't wait for one.
  if (!core_.restartShortly("ui-app-restart")) {
    return apiError(500, std::string(kRestartNotStarted));
  }
  devJSON reply = {{"boot", core_.boot()}};
  // 202, not 200: the restart has been accepted but is still to come. "boot" is the value for the
  // run that is answering, the same one the devices list carries.
  return writeAPI(202, reply);
}

void appDevices::Routes(Router& r) {
  r.App("GET /v1/home/devices", handle(this, &appDevices::apiDevices));
  r.App("GET /v1/home/devices/{key}", handle(this, &appDevices::apiDevice));
  r.App("PATCH /v1/home/devices/{key}", handle(this, &appDevices::apiDevicePatch));
  // A POST although it only reads, because each call contacts the camera and may wake it, which a
  // GET that a client repeats freely shouldn't do.
  r.App("POST /v1/home/devices/{key}/camera/read", handle(this, &appDevices::apiCameraRead));
  r.App("PATCH /v1/home/devices/{key}/camera", handle(this, &appDevices::apiCameraWrite));
  r.App("POST /v1/home/restart", handle(this, &appDevices::apiRestart));
  r.App("POST /v1/home/pairing", handle(this, &appDevices::apiPairing));
}

}  // namespace brivanta::ui
