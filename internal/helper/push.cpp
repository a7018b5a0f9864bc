// The push-service client: phones' subscriptions, messages, and the
// schedules the service sends on its own, with the home's topic in push.json.
#include "internal/helper/push.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/helper/localtime.h"
#include "internal/helper/outbound.h"
#include "platform/file.h"
#include "platform/json.h"

namespace brivanta::helper {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;
using OJ = nlohmann::ordered_json;

// Keeps one topic with its key and schedules, and turns the public methods into HTTP requests to
// the push service. Arguments are checked first, then load gives the topic, and call sends the
// request and sorts the answer into a body, ErrKeyRefused or a PushStatus. A refused key makes
// Subscribe, Send and Schedule drop the topic through forget. The topic lives in s_ and in
// push.json, and save and forget change both. Subscribe, Unsubscribe and Schedule hold mu during
// their requests, while Send posts without it and takes it only to handle a refused key.
constexpr auto kRequestTime = 15s;
constexpr std::size_t kAnswerBytes = 65536;
// Counted in bytes, not characters: 256 ASCII letters fit, 129 two-byte characters do not. Send
// and PushSchedule::normal share this limit.
constexpr std::size_t kPushMessageBytes = 256;
constexpr std::size_t kMostSchedules = 50;
// The order matters twice: scheduled indexes this table with weekdayOf, so Sunday must stay first,
// and normal puts days into this order.
constexpr const char* kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

bool lowerAlnum(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}
// The length limits count what follows the prefix: "app_" with ten characters after it passes,
// with nine it fails. starts_with is tested first because substr throws when the prefix is longer
// than s.
bool prefixed(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) && lowerAlnum(s.substr(prefix.size()), 10, 64);
}
bool isDevice(std::string_view s) { return prefixed(s, "dev_"); }
// Compares character ranges instead of calling isalnum, so the locale has no say and bytes beyond
// ASCII are refused.
bool nameChars(std::string_view s, std::size_t max, std::string_view extra) {
  if (s.empty() || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [extra](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}
bool isCollapse(std::string_view s) { return nameChars(s, 64, "_.:-"); }
// HH:MM, 00:00 to 23:59.
bool isTimeOfDay(std::string_view s) {
  // The size is checked first so that the fixed indices below exist. With digits ensured, the last
  // line compares characters: "23:59" passes, "24:00" fails on its second digit and "12:60" on the
  // first digit of the minutes.
  if (s.size() != 5 || s[2] != ':') return false;
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return (s[0] < '2' || (s[0] == '2' && s[1] <= '3')) && s[3] <= '5';
}

std::string trimSlashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

// An empty day list means every day and is left out. strings reads the missing member back as an
// empty list, so a schedule still compares equal after a reload.
OJ scheduleJSON(const PushSchedule& s) {
  OJ o{{"name", s.Name}, {"message", s.Message}};
  if (!s.Days.empty()) o["days"] = s.Days;
  o["times"] = s.Times;
  o["zone"] = s.Zone;
  return o;
}

// The strings of a list member; nothing for a member of another kind.
std::optional<std::vector<std::string>> strings(const J& j, std::string_view key) {
  std::vector<std::string> out;
  const J* m = platform::json::Find(j, key);
  // Missing and null give an empty list rather than nullopt, so a caller can tell "not there" from
  // "wrong kind"; load gives up on the file for the latter.
  if (m == nullptr || m->is_null()) return out;
  if (!m->is_array()) return std::nullopt;
  for (const J& v : *m) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Follows the same rule as strings: missing or null is an empty text, another kind is nullopt. An
// absent topic part thus reaches valid as an empty string and is refused there.
std::optional<std::string> text(const J& j, std::string_view key) {
  const J* m = platform::json::Find(j, key);
  if (m == nullptr || m->is_null()) return std::string();
  if (!m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace

// call gives this for a 401. The public methods turn it into something else before they return: a
// forgotten topic, ErrNotTopic, or success when unsubscribing.
const platform::Error ErrKeyRefused = platform::Error::Sentinel("push: the topic key was refused");
const platform::Error ErrNoTopic = platform::Error::Sentinel("push: the home has no topic yet");
const platform::Error ErrNotDevice = platform::Error::Sentinel("push: not a device ID");
const platform::Error ErrNotTopic = platform::Error::Sentinel("push: not a topic");
const platform::Error ErrNotMessage = platform::Error::Sentinel("push: not a message");
const platform::Error ErrNotSchedule = platform::Error::Sentinel("push: not a schedule");

// Held through a shared_ptr so that copies of a Push use the same locks and topic. Neither mutex
// is recursive: load, save and forget lock smu themselves and must not be called with it held. An
// empty saved means "not loaded" as well as "no topic", so load then looks at the file.
struct Push::shared {
  std::mutex mu;   // one change of the service's view at a time
  std::mutex smu;  // after mu
  // Guarded by smu.
  std::optional<pushTopic> saved;
};

Push::Push(std::string url, std::string file, platform::Location location,
           std::shared_ptr<const platform::http::Client> client)
    : URL(std::move(url)),
      File(std::move(file)),
      Location(std::move(location)),
      Client(std::move(client)),
      s_(std::make_shared<shared>()) {}

// Covers the three identifying parts only; the schedules read from the file are not checked here,
// which is why scheduled tests their times again.
bool Push::pushTopic::valid() const {
  return prefixed(app, "app_") && prefixed(topic, "~") && prefixed(key, kTopicKeyPrefix);
}

platform::Result<PushSchedule> PushSchedule::normal() const {
  // Works on a copy, so the caller's schedule stays as it was. The limit of 96 times applies
  // before duplicates are removed.
  PushSchedule out = *this;
  if (!nameChars(Name, 128, "_.-") || Message.empty() || Message.size() > kPushMessageBytes || Zone.empty() ||
      Zone == "Local" || Zone.size() > 64 || Times.empty() || Times.size() > 96) {
    return platform::Fail(ErrNotSchedule);
  }
  out.Days.clear();
  // Walking the week instead of Days sorts and removes duplicates in one go: fri, mon, fri becomes
  // mon, fri. Unknown names are passed over here, so the next loop has to look for them.
  for (const char* day : kWeekdays) {
    if (std::find(Days.begin(), Days.end(), day) != Days.end()) out.Days.push_back(day);
  }
  for (const std::string& d : Days) {
    if (std::find(std::begin(kWeekdays), std::end(kWeekdays), d) == std::end(kWeekdays)) {
      return platform::Fail(ErrNotSchedule);
    }
  }
  // All seven days and no days mean the same. Using one form for both lets equal see them as
  // unchanged, and the request then carries no "days".
  if (out.Days.size() == 7) out.Days.clear();
  for (const std::string& t : Times) {
    if (!isTimeOfDay(t)) return platform::Fail(ErrNotSchedule);
  }
  // The fixed width with leading zeros makes text order the order of the day. unique drops only
  // neighbours, so the sort must come first.
  std::sort(out.Times.begin(), out.Times.end());
  out.Times.erase(std::unique(out.Times.begin(), out.Times.end()), out.Times.end());
  return out;
}

std::string Push::devicePath(const pushTopic& t, const std::string& device) const {
  return "/v1/apps/" + pathEscape(t.app) + "/devices/" + pathEscape(device) + "/topics/" + pathEscape(t.topic);
}

// An empty name gives the path of the whole list, which Schedule reads with GET; a name gives the
// path of one schedule for PUT and DELETE.
std::string Push::schedulePath(const pushTopic& t, const std::string& name) const {
  std::string p = "/v1/apps/" + pathEscape(t.app) + "/schedules";
  if (!name.empty()) p += "/" + pathEscape(name);
  return p;
}

PushStatus readRefusal(int status, std::string_view body) {
  // The standard text is set first and replaced only by a usable one: a 503 with {"error":7} stays
  // "Service Unavailable".
  PushStatus st{status, std::string(platform::http::StatusText(status))};
  if (auto j = platform::json::Parse(body); j && j->is_object()) {
    if (const J* e = platform::json::Find(*j, "error"); e != nullptr && e->is_string()) st.Message = e->get<std::string>();
  }
  return st;
}

// Sends one request and returns the body of a 2xx answer. It neither locks nor changes the saved
// topic; what a refused key means is left to the caller. A null body sends no content and no
// Content-Type.
platform::Result<std::string> Push::call(const platform::Context& ctx, const std::string& method,
                                         const std::string& path, const std::string& key, const std::string* body) {
  platform::http::Request req;
  req.method = method;
  req.url = trimSlashes(URL) + path;
  req.headers = {{"Authorization", "Bearer " + key}};
  if (body != nullptr) {
    req.body = *body;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.body_limit = kAnswerBytes;
  // Declared outside the call so that a client made for this request, when Client is null, lives
  // until Do has returned.
  std::unique_ptr<platform::http::Client> own;
  auto resp = clientOr(Client, own, kRequestTime).Do(ctx, req);
  if (!resp) return platform::Fail(platform::Wrap(transportError(resp.error(), req.url), "push"));
  // Comes before the general refusal so that callers can recognise a bad key with platform::Is
  // instead of looking into a PushStatus.
  if (resp->status == 401) return platform::Fail(ErrKeyRefused);
  if (resp->status >= 200 && resp->status <= 299) return std::move(resp->body);
  PushStatus st = readRefusal(resp->status, resp->body);
  // Formatted before st is moved into the error, since the move may empty its Message.
  const std::string msg = fmt::format("push: {} {}", st.Code, st.Message);
  return platform::Fail(platform::Error::WithValue(msg, std::move(st)));
}

// The result has three outcomes: an error when the file could not be read, an empty optional when
// there is no usable topic, or the topic itself. Callers must test both layers.
platform::Result<std::optional<Push::pushTopic>> Push::load() {
  std::lock_guard lock(s_->smu);
  // Once a topic is in memory the file is not read again, so later changes to it from outside go
  // unnoticed until a new Push is constructed.
  if (s_->saved) return s_->saved;
  auto data = platform::ReadFile(File);
  if (!data) {
    if (platform::Is(data.error(), platform::ErrNotExist)) return std::optional<pushTopic>{};
    return platform::Fail(data.error());
  }
  // A damaged file counts as no topic; it stays until a subscription
  // replaces it.
  auto j = platform::json::Parse(*data);
  if (!j || !j->is_object()) return std::optional<pushTopic>{};
  pushTopic t;
  auto app = text(*j, "app"), topic = text(*j, "topic"), key = text(*j, "key");
  if (!app || !topic || !key) return std::optional<pushTopic>{};
  t.app = *app;
  t.topic = *topic;
  t.key = *key;
  if (const J* list = platform::json::Find(*j, "schedules"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) return std::optional<pushTopic>{};
    for (const J& e : *list) {
      if (!e.is_object()) return std::optional<pushTopic>{};
      auto name = text(e, "name"), message = text(e, "message"), zone = text(e, "zone");
      auto days = strings(e, "days"), times = strings(e, "times");
      // One member of the wrong kind in one schedule discards the whole file, topic included;
      // nothing is taken over in part.
      if (!name || !message || !zone || !days || !times) return std::optional<pushTopic>{};
      t.schedules.push_back(PushSchedule{*name, *message, *days, *times, *zone});
    }
  }
  if (!t.valid()) return std::optional<pushTopic>{};
  // Reached only with a valid topic. The "no topic" outcomes above are not remembered, so the next
  // call tries the file again.
  s_->saved = t;
  return s_->saved;
}

platform::Result<void> Push::save(const pushTopic& t) {
  OJ o{{"app", t.app}, {"topic", t.topic}, {"key", t.key}};
  if (!t.schedules.empty()) {
    o["schedules"] = OJ::array();
    for (const PushSchedule& s : t.schedules) o["schedules"].push_back(scheduleJSON(s));
  }
  std::lock_guard lock(s_->smu);
  // The key is a credential: the file is owner-only from its creation on,
  // whatever the old one allowed.
  if (auto r = platform::WriteFileAtomic(File, platform::json::Marshal(o),
                                         {.mode = 0600, .temp_prefix = ".push-", .sync_dir = false});
      !r) {
    return r;
  }
  // Set only after the write succeeded: if it fails, memory still holds what it held before. smu
  // is held across both steps so that load cannot see one without the other.
  s_->saved = t;
  return {};
}

platform::Result<void> Push::forget() {
  std::lock_guard lock(s_->smu);
  // Memory is cleared before the file is removed. Should the removal fail, the caller gets the
  // error and the next load reads the topic from the file again.
  s_->saved.reset();
  std::error_code ec;
  std::filesystem::remove(File, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return platform::Fail(platform::SysError("remove", File, ec.value()));
  }
  return {};
}

// Turns a refused key into a forgotten topic and ErrNoTopic; other errors pass unchanged, and a
// failure to forget takes precedence. Call it with mu held, so that the topic dropped is the one
// whose key was refused.
platform::Error Push::refused(const platform::Error& err) {
  if (!platform::Is(err, ErrKeyRefused)) return err;
  if (auto r = forget(); !r) return r.error();
  return ErrNoTopic;
}

platform::Result<void> Push::Subscribe(const platform::Context& ctx, const std::string& device,
                                       const std::optional<helper::Topic>& topic) {
  if (!isDevice(device)) return platform::Fail(ErrNotDevice);
  std::optional<pushTopic> given;
  if (topic) {
    // A topic's schedules are never taken from the caller.
    given = pushTopic{topic->App, topic->ID, topic->Key, {}};
    if (!given->valid()) return platform::Fail(ErrNotTopic);
  }
  // Held until the return, so two phones subscribing at once cannot both find no topic and save
  // different ones: the second joins what the first saved.
  std::lock_guard lock(s_->mu);
  auto saved = load();
  if (!saved) return platform::Fail(saved.error());
  if (*saved) {
    auto r = call(ctx, "PUT", devicePath(**saved, device), (*saved)->key, nullptr);
    // Success and errors other than a refused key end here, so a passing outage never costs the
    // home its saved topic. Only a refused key leads on to the topic the phone brought.
    if (r || !platform::Is(r.error(), ErrKeyRefused)) {
      if (!r) return platform::Fail(r.error());
      return {};
    }
    if (auto f = forget(); !f) return f;
  }
  if (!given) return platform::Fail(ErrNoTopic);
  auto r = call(ctx, "PUT", devicePath(*given, device), given->key, nullptr);
  // The key refused here is the one just brought, so the caller is told that its topic is wrong.
  // Nothing is saved until the service has accepted it.
  if (!r) return platform::Fail(platform::Is(r.error(), ErrKeyRefused) ? ErrNotTopic : r.error());
  return save(*given);
}

platform::Result<void> Push::Unsubscribe(const platform::Context& ctx, const std::string& device) {
  if (!isDevice(device)) return platform::Fail(ErrNotDevice);
  std::lock_guard lock(s_->mu);
  auto saved = load();
  if (!saved) return platform::Fail(saved.error());
  if (!*saved) return {};
  auto r = call(ctx, "DELETE", devicePath(**saved, device), (*saved)->key, nullptr);
  // With a refused key there is nothing more to undo for this phone. The topic is not forgotten
  // here; that is left to a later Subscribe, Send or Schedule.
  if (r || platform::Is(r.error(), ErrKeyRefused)) return {};
  if (const PushStatus* st = platform::As<PushStatus>(r.error()); st != nullptr && st->Code == 404) return {};
  return platform::Fail(r.error());
}

platform::Result<void> Push::Send(const platform::Context& ctx, const std::string& message,
                                  const std::string& collapse) {
  if (message.empty() || message.size() > kPushMessageBytes || (!collapse.empty() && !isCollapse(collapse))) {
    return platform::Fail(ErrNotMessage);
  }
  auto saved = load();
  if (!saved) return platform::Fail(saved.error());
  if (!*saved) return platform::Fail(ErrNoTopic);
  // A copy of the topic the message goes out with. Its key is compared after the request, because
  // Subscribe may have replaced the topic meanwhile.
  const pushTopic t = **saved;
  OJ o{{"to", {{"topic", t.topic}}}, {"title", "Brivanta"}, {"body", message}, {"sound", "default"}, {"thread", "alerts"}};
  if (!collapse.empty()) o["collapse_id"] = collapse;
  const std::string body = platform::json::Marshal(o);
  auto r = call(ctx, "POST", "/v1/apps/" + pathEscape(t.app) + "/messages", t.key, &body);
  if (r) return {};
  if (!platform::Is(r.error(), ErrKeyRefused)) return platform::Fail(r.error());
  std::lock_guard lock(s_->mu);
  // Loaded again under mu because the request ran without it: another task may already have
  // dropped the topic or saved a new one.
  auto now = load();
  if (!now) return platform::Fail(now.error());
  // Only the key that was refused is forgotten; a newer one stays.
  if (*now && (*now)->key == t.key) return platform::Fail(refused(r.error()));
  return platform::Fail(ErrNoTopic);
}

platform::Result<void> Push::Notify(const platform::Context& parent, const std::string& message) {
  // The deadline is set on the context, so it also holds for a Client given by the owner with
  // longer limits of its own.
  auto [ctx, cancel] = platform::WithTimeout(parent, kRequestTime);
  auto r = Send(ctx, message, "");
  cancel();
  // A home without subscribed phones is normal.
  if (!r && platform::Is(r.error(), ErrNoTopic)) return {};
  return r;
}

platform::Result<void> Push::Schedule(const platform::Context& ctx, const std::vector<PushSchedule>& list) {
  if (list.size() > kMostSchedules) return platform::Fail(ErrNotSchedule);
  // Keyed by name, which exposes duplicates through emplace and makes the PUTs below go out in
  // name order.
  std::map<std::string, PushSchedule> wanted;
  for (const PushSchedule& s : list) {
    auto n = s.normal();
    if (!n) return platform::Fail(n.error());
    if (!wanted.emplace(n->Name, *n).second) return platform::Fail(ErrNotSchedule);
  }
  std::lock_guard lock(s_->mu);
  auto saved = load();
  if (!saved) return platform::Fail(saved.error());
  if (!*saved) return platform::Fail(ErrNoTopic);
  const pushTopic t = **saved;
  auto listed = call(ctx, "GET", schedulePath(t, ""), t.key, nullptr);
  if (!listed) return platform::Fail(refused(listed.error()));
  std::set<std::string> onService;
  {
    auto j = platform::json::ParseFirst(*listed);
    if (!j) return platform::Fail(j.error());
    if (!j->is_object()) return platform::Fail("json: the schedule list is not an object");
    if (const J* l = platform::json::Find(*j, "schedules"); l != nullptr && !l->is_null()) {
      if (!l->is_array()) return platform::Fail("json: schedules is not a list");
      for (const J& e : *l) {
        auto name = e.is_object() ? text(e, "name") : std::nullopt;
        if (!name) return platform::Fail("json: a schedule without a name");
        onService.insert(*name);
      }
    }
  }
  // Only what the service still lists is trusted to be there.
  std::map<std::string, PushSchedule> kept;
  // Keeps what is both saved and listed. If the file has "evening" and "morning" but the service
  // lists only "evening", "morning" drops out and is sent again below.
  for (const PushSchedule& s : t.schedules) {
    if (onService.contains(s.Name)) kept[s.Name] = s;
  }
  std::optional<platform::Error> first;
  for (const auto& [name, s] : wanted) {
    // Both sides are in normal form, so reordered days or times do not count as a change.
    if (auto it = kept.find(name); it != kept.end() && it->second.equal(s)) continue;
    OJ every{{"times", s.Times}, {"zone", s.Zone}};
    if (!s.Days.empty()) every["days"] = s.Days;
    const std::string body = platform::json::Marshal(OJ{{"to", {{"topic", t.topic}}}, {"title", "Brivanta"},
                                                        {"body", s.Message}, {"sound", "default"},
                                                        {"thread", "alerts"}, {"every", every}, {"late", 900}});
    auto r = call(ctx, "PUT", schedulePath(t, name), t.key, &body);
    if (r) {
      kept[name] = s;
      continue;
    }
    if (platform::Is(r.error(), ErrKeyRefused)) return platform::Fail(refused(r.error()));
    // After a failed PUT it is unknown which version the service holds. Dropping the entry makes
    // the next Schedule send it again and keeps scheduled from relying on it.
    kept.erase(name);
    if (!first) first = r.error();
  }
  // Goes by the service's list, not the saved one, so schedules this client has no record of are
  // removed too. A 404 means it is already gone.
  for (const std::string& name : onService) {
    if (wanted.contains(name)) continue;
    auto r = call(ctx, "DELETE", schedulePath(t, name), t.key, nullptr);
    const PushStatus* st = r ? nullptr : platform::As<PushStatus>(r.error());
    if (r || (st != nullptr && st->Code == 404)) {
      kept.erase(name);
      continue;
    }
    if (platform::Is(r.error(), ErrKeyRefused)) return platform::Fail(refused(r.error()));
    if (!first) first = r.error();
  }
  // Saved even when some requests failed, so the next call repeats only what is still open. The
  // first of those errors is returned after the save.
  pushTopic next{t.app, t.topic, t.key, {}};
  for (auto& [name, s] : kept) next.schedules.push_back(s);
  if (auto r = save(next); !r) return r;
  if (first) return platform::Fail(*first);
  return {};
}

bool Push::scheduled(const pushTopic& t, const std::string& message, Time at) const {
  for (const PushSchedule& s : t.schedules) {
    if (s.Message != message) continue;
    platform::Location zone = Location;
    // A zone that cannot be loaded, is empty or is "Local" falls back to Location; the schedule is
    // still considered.
    if (auto z = platform::LoadLocation(s.Zone); z && s.Zone != "Local" && !s.Zone.empty()) zone = *z;
    // The neighbouring days count because the two minutes may cross midnight: an alert at 23:59
    // belongs to the 00:00 of the next day, found with offset 1.
    for (int offset : {-1, 0, 1}) {
      for (const std::string& hhmm : s.Times) {
        // Schedules from the file have not been through normal, and stoi throws on text that is no
        // number.
        if (!isTimeOfDay(hhmm)) continue;
        const Time candidate = atClock(at, offset, std::stoi(hhmm.substr(0, 2)), std::stoi(hhmm.substr(3, 2)), zone);
        // Takes the weekday of the candidate, not of the alert: a Monday schedule at 00:00 matches
        // an alert on Sunday at 23:59.
        if (!s.Days.empty() &&
            std::find(s.Days.begin(), s.Days.end(), kWeekdays[weekdayOf(candidate, zone)]) == s.Days.end()) {
          continue;
        }
        const auto d = candidate > at ? candidate - at : at - candidate;
        // The limit is inclusive and works in both directions: 120 seconds apart matches, 121 does
        // not.
        if (d <= 2min) return true;
      }
    }
  }
  return false;
}

platform::Result<bool> Push::notifyAlert(const platform::Context& ctx, const std::string& message, Time fired) {
  // A failing load is not reported here; Notify loads again through Send and returns that error.
  if (auto t = load(); t && *t && scheduled(**t, message, fired)) return true;
  if (auto r = Notify(ctx, message); !r) return platform::Fail(r.error());
  return false;
}

}  // namespace brivanta::helper
