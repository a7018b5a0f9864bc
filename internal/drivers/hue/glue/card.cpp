/*
 * Takes a user from a bridge address to a finished light fade, one form at a time, with every step
 * rebuilt from hue.json and the posted values. Submit picks the step by the key posted, and the
 * form that one step returns posts the key that selects the next. Bridge requests run outside the
 * file lock, so pairing and fade making check the document twice: early, to refuse before asking
 * the bridge, and again inside hueUpdate, where the document checked is the one saved. Such a
 * change edits a document in memory, which replaces the file only when it passes validation.
 */
#include "internal/drivers/hue/glue/card.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/drivers/hue/config.h"
#include "internal/drivers/hue/light/transport.h"
#include "platform/duration.h"
#include "platform/file.h"
#include "platform/net/interfaces.h"
#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue::glue {

namespace {

namespace hwl = drivers::hue::light;
using platform::Fail;

constexpr std::string_view kHwFile = "hue.json";
constexpr auto kHwBrowse = std::chrono::seconds(4);
constexpr const char* kHwPressPrompt =
    "Press the round button on top of the Hue bridge, then choose Continue within 30 seconds.";

// Given for text that doesn't parse and also for a "lights" or "fades" value that isn't a list, so
// both send the user to the same place.
std::string hwUnreadable() { return fmt::format("{} isn't readable; fix it under Settings, Light fades", kHwFile); }

// The one lock of every read-modify-write of hue.json in the process.
std::mutex& hwLock() {
  // Made on the first call, which C++ keeps to one thread. It isn't recursive: a callback run by
  // hueUpdate or hueLocked must not call either of them again, or it waits for itself.
  static std::mutex mu;
  return mu;
}

// The first posted value of key, and whether the key was posted at all.
std::pair<std::string, bool> hwFirst(const ui::FormValues& posted, const std::string& key) {
  const auto it = posted.find(key);
  if (it == posted.end()) return {"", false};
  // A key posted without values still counts as posted. Submit chooses by presence, so an empty
  // "fade" reaches MakeFade and is told to give a name instead of starting a bridge search.
  return {it->second.empty() ? std::string() : it->second.front(), true};
}

// The pointer goes into obj and is good only while that entry stays in it.
const ui::Node* hwMember(const ui::Object& obj, std::string_view key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

// A missing key and a value of another kind both read as empty, so callers have one case to test.
// The text is a copy and may outlive the document.
std::string hwText(const ui::Object& obj, std::string_view key) {
  const ui::Node* n = hwMember(obj, key);
  return n != nullptr && n->kind == ui::Node::Kind::kString ? n->text : std::string();
}

// Equal under simple case folding: code point by code point, equal when the
// lower-case or the upper-case forms match. Bytes that aren't UTF-8 compare
// as they are.
bool hwEqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Each string has its own index because two forms of one letter can differ in length: the Kelvin
  // sign U+212A takes three bytes and its lower case k takes one.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::uint32_t ca = 0, cb = 0;
    const std::size_t na = platform::DecodeUTF8(a, i, ca);
    const std::size_t nb = platform::DecodeUTF8(b, j, cb);
    // A decode length of 0 marks a byte that isn't UTF-8. It matches only the same raw byte, also
    // undecodable, on the other side, and both indexes then move by one so the loop goes on.
    if (na == 0 || nb == 0) {
      if (na != nb || a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    i += na;
    j += nb;
    if (ca == cb) continue;
    const auto la = utf8proc_tolower(static_cast<utf8proc_int32_t>(ca));
    const auto lb = utf8proc_tolower(static_cast<utf8proc_int32_t>(cb));
    const auto ua = utf8proc_toupper(static_cast<utf8proc_int32_t>(ca));
    const auto ub = utf8proc_toupper(static_cast<utf8proc_int32_t>(cb));
    // Lower case alone would miss pairs that share only the upper form: final sigma and plain
    // sigma stay different in lower case, but both become capital sigma.
    if (la != lb && ua != ub) return false;
  }
  // The loop stops at the shorter end, so "Desk" against "Desk lamp" gets here with one string
  // unfinished and is unequal.
  return i == a.size() && j == b.size();
}

// A whole decimal number, nothing else.
std::optional<long> hwWhole(std::string_view s) {
  long v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it can't use, so the end check is what refuses "75%".
  // Overflow comes back in ec. A minus sign is accepted, which leaves the range to the caller.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

ui::AddField hwSelect(std::string name, std::string label, std::vector<ui::Option> options, std::string value) {
  return {std::move(name), std::move(label), "", "select", std::move(options), std::move(value), false};
}

// The field is optional because an empty address is a valid answer: it makes Look search the
// network.
std::vector<ui::AddField> hwAddressForm() {
  return {{"addr", "The Hue bridge's IP address",
           "Leave it empty and the helper looks for the bridge. In the Hue app it's under Settings, Bridges, then "
           "the bridge",
           "text", {}, "", true}};
}

// The bridge at addr answering /api/config with a bridge ID.
platform::Result<hwl::BridgeConfig> hwIdentity(const hueCard& card, const platform::Context& ctx,
                                              const std::string& addr) {
  // The client gets no ID and no key, since this is the request that learns the ID.
  auto cfg = card.Client(addr, "", "").Config(ctx);
  if (!cfg) return Fail(cfg.error());
  // Another device can answer the same path with readable JSON. The missing ID is what tells it
  // from a bridge.
  if (cfg->BridgeID.empty()) return Fail("no bridge id");
  return cfg;
}

// The fades so far are on another bridge than id.
bool hwOtherBridge(const ui::Object& doc, const std::string& id) {
  // All three conditions must hold: with no saved ID or no fades there is nothing to lose. The ID
  // compare ignores letter case because Pair saves capitals while the file may hold the same ID in
  // small letters.
  const std::string saved = hueSaved(doc).ID;
  return !saved.empty() && !platform::EqualFoldASCII(saved, id) && !hueNames(doc, "fades").empty();
}

const char* const kHwOtherBridge =
    "the fades so far are on another Hue bridge, and changing bridges would take them out of Home; remove them under "
    "Settings, Light fades first";

// The list under key, made when missing; none when it holds something else.
std::vector<ui::Node>* hwList(ui::Object& doc, const std::string& key) {
  auto it = doc.find(key);
  // A JSON null is replaced by an empty list, like a missing key.
  if (it == doc.end() || it->second.kind == ui::Node::Kind::kNull) {
    it = doc.insert_or_assign(key, ui::Node::Array({})).first;
  }
  // The pointer is to the document's own list, so pushing to it edits doc. A value of another kind
  // is left untouched, and the caller has to fail on the null pointer.
  return it->second.kind == ui::Node::Kind::kArray ? &it->second.items : nullptr;
}

}  // namespace

// Takes no lock. A caller outside hueUpdate gets a snapshot that may be out of date by the time it
// acts, which is enough for showing a form but not for writing back.
platform::Result<ui::Object> hueFile(const std::string& dir) {
  auto text = platform::ReadFile((std::filesystem::path(dir) / kHwFile).string());
  if (!text) {
    // Only a missing file becomes an empty document. If other read errors did too, the next update
    // would save over settings that merely couldn't be read.
    if (platform::Is(text.error(), platform::ErrNotExist)) return ui::Object{};
    return Fail(text.error());
  }
  // decodeObject takes blank text and null for an empty object; here
  // anything but an object is unreadable.
  const std::string trimmed = platform::TrimSpace(*text);
  if (trimmed.empty() || trimmed.front() != '{') return Fail(hwUnreadable());
  auto doc = ui::decodeObject(trimmed);
  if (!doc) return Fail(hwUnreadable());
  return doc;
}

platform::Result<void> saveHueFile(const std::string& dir, const ui::Object& doc) {
  const std::string text = ui::marshalSorted(doc) + "\n";
  // Parses the exact text about to be written and uses only the verdict. A fade that names a light
  // absent from "lights" is refused here, while the old file is still in place.
  if (auto c = drivers::hue::Parse(text); !c) return Fail(c.error());
  // Comes after the validation, so a refused document doesn't even create the folder.
  if (auto r = platform::MkdirAllPrivate(dir); !r) return Fail(r.error());
  return platform::WriteFileAtomic((std::filesystem::path(dir) / kHwFile).string(), text,
                                   {.temp_prefix = ".hue.json-"});
}

platform::Result<void> hueLocked(const std::function<platform::Result<void>()>& write) {
  // Held until write has returned, also when it throws.
  std::lock_guard lk(hwLock());
  return write();
}

platform::Result<void> hueUpdate(const std::string& dir,
                                 const std::function<platform::Result<void>(ui::Object&)>& change) {
  // Taken before the read, not just before the save. Two updates that read the same document would
  // each save their own version, and the later one would drop the other's change.
  std::lock_guard lk(hwLock());
  auto doc = hueFile(dir);
  if (!doc) return Fail(doc.error());
  // change runs with the lock held and stalls every other writer meanwhile, so bridge requests
  // belong before hueUpdate. Its edits are to a copy in memory, so an error part way through
  // leaves the file as it was.
  if (auto r = change(*doc); !r) return Fail(r.error());
  return saveHueFile(dir, *doc);
}

hueSavedBridge hueSaved(const ui::Object& doc) {
  const ui::Node* hue = hwMember(doc, "hue");
  // Without a "hue" object all three texts are empty. Callers read an empty Key as not paired.
  if (hue == nullptr || hue->kind != ui::Node::Kind::kObject) return {};
  return {hwText(hue->members, "bridge_ip"), hwText(hue->members, "bridge_id"), hwText(hue->members, "app_key")};
}

// Keeps the list's order. Entries that aren't objects or have no text name are passed over, so the
// result can be shorter than the list.
std::vector<std::string> hueNames(const ui::Object& doc, std::string_view key) {
  std::vector<std::string> out;
  const ui::Node* list = hwMember(doc, key);
  if (list == nullptr || list->kind != ui::Node::Kind::kArray) return out;
  for (const ui::Node& e : list->items) {
    if (e.kind != ui::Node::Kind::kObject) continue;
    const ui::Node* n = hwMember(e.members, "name");
    if (n != nullptr && n->kind == ui::Node::Kind::kString) out.push_back(n->text);
  }
  return out;
}

std::string hueUnique(const std::string& name, const std::vector<std::string>& taken) {
  auto free = [&](const std::string& n) {
    return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return hwEqualFold(t, n); });
  };
  if (free(name)) return name;
  // Ends because taken is finite and each number gives a new candidate. With "Evening" and
  // "EVENING 2" taken, the plain name fails, "Evening 2" equals the second entry without regard to
  // case, and "Evening 3" is returned.
  for (int i = 2;; ++i) {
    std::string n = name + " " + std::to_string(i);
    if (free(n)) return n;
  }
}

std::string hueLength(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto count = [](long long n, const char* unit) {
    return n == 1 ? fmt::format("1 {}", unit) : fmt::format("{} {}s", n, unit);
  };
  // Whole hours come first, so 60 minutes reads "1 hour". Anything else is cut down to whole
  // minutes: 90 minutes stays "90 minutes" and 90 seconds becomes "1 minute".
  if (d % hours(1) == nanoseconds(0)) return count(duration_cast<hours>(d).count(), "hour");
  return count(duration_cast<minutes>(d).count(), "minute");
}

bool hueAddressOK(std::string_view addr) {
  if (addr.empty()) return false;
  // A percent sign, as in an IPv6 address with a zone, skips the address test. The name test below
  // then refuses it too, because it isn't a letter, digit or hyphen.
  if (addr.find_first_of("%") == std::string_view::npos && platform::net::IP::Parse(addr)) return true;
  std::string_view host = addr;
  // One final dot marks a full DNS name, so "Bridge." is checked as "Bridge". A lone dot leaves
  // nothing and is refused on the next line.
  if (host.back() == '.') host.remove_suffix(1);
  // 253 characters for a name and 63 for a label are the DNS limits.
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // The bound includes host.size() so that a dot left at the end gives one more, empty label and
  // fails. For "a..b" the first dot is at 1, the search goes on from 2, finds a dot there at once,
  // and the empty label is refused.
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = dot + 1;
  }
  // A top-level label is never all digits: 192.168.1.300 is a mistyped
  // address, not a name to look up.
  const std::string_view top = host.substr(host.find_last_of('.') + 1);
  return top.find_first_not_of("0123456789") != std::string_view::npos;
}

hwl::Hue hueCard::Client(const std::string& addr, const std::string& bridgeID, const std::string& key) const {
  hwl::Hue h;
  h.BridgeIP = addr;
  h.BridgeID = bridgeID;
  h.AppKey = key;
  // Limits each request by itself. Form adds a deadline over all of its requests together.
  h.Timeout = Net.RequestLimit;
  // Without an ID nothing is pinned; with one, the pin is the fades' own.
  if (!bridgeID.empty()) h.PinFile = hwl::PinFileIn(Dir);
  if (Net.Transport) h.Transport = Net.Transport(addr, bridgeID);
  return h;
}

platform::Result<std::vector<hueBridgeFound>> hueCard::Find(const platform::Context& ctx) const {
  const std::vector<tandrel::mdns::Name> types = {tandrel::mdns::Name{{"_hue", "_tcp", "local"}}};
  platform::Result<std::vector<tandrel::mdns::Instance>> found = std::vector<tandrel::mdns::Instance>{};
  if (Net.Browse) {
    found = Net.Browse(ctx, kHwBrowse, types);
  } else {
    tandrel::mdns::Browser b;
    if (!Net.Interface.empty()) {
      // A name that no longer matches an interface isn't an error: the browser then makes its own
      // choice.
      if (auto ifi = platform::net::InterfaceByName(Net.Interface)) b.Interface = std::move(*ifi);
    }
    found = b.Browse(ctx, kHwBrowse, types);
  }
  if (!found) return Fail(found.error());
  std::vector<hueBridgeFound> out;
  for (const auto& in : *found) {
    // Only the first IPv4 address of an instance is offered, and an instance with none is skipped.
    const auto v4 = std::find_if(in.Addrs.begin(), in.Addrs.end(), [](const auto& ip) { return ip.Is4(); });
    if (v4 == in.Addrs.end()) continue;
    const std::string addr = v4->String();
    // The same address can be announced under several names. The first one found keeps its place
    // and its name.
    if (std::any_of(out.begin(), out.end(), [&](const hueBridgeFound& b) { return b.Addr == addr; })) continue;
    // The first label of a DNS-SD instance name is the part meant for people; the labels after it
    // are the service type and domain.
    std::string name = in.Name.labels.empty() ? std::string() : in.Name.labels.front();
    out.push_back({addr, name.empty() ? "Hue Bridge" : std::move(name)});
  }
  return out;
}

platform::Result<std::vector<ui::AddField>> hueCard::FadeFields(const platform::Context& ctx, const hwl::Hue& bridge,
                                                                const ui::Object& doc) const {
  // Both lists are needed, so a failure of either gives no fields at all. AllZones returns rooms
  // as well as zones.
  auto zones = bridge.AllZones(ctx);
  if (!zones) return Fail(zones.error());
  auto lights = bridge.Lights(ctx);
  if (!lights) return Fail(lights.error());
  std::vector<ui::Option> which;
  for (const auto& z : *zones) {
    // A zone or room without lamps would be a choice that does nothing.
    if (z.Name.empty() || z.LightIDs.empty()) continue;
    // The value joins kind and ID with a colon, and MakeFade splits it there. The ID is posted and
    // not the name, because two lamps may share a name.
    which.push_back({"zone:" + z.ID, z.Name + ", all its lights", false});
  }
  auto where = [](const hwl::Resource& r) {
    return r.Room.empty() ? r.Metadata.Name : r.Room + " / " + r.Metadata.Name;
  };
  // Lamps of one room end up together, in byte order of "Room / Name"; a lamp without a room sorts
  // by its own name. Equal texts keep the bridge's order.
  std::stable_sort(lights->begin(), lights->end(),
                   [&](const hwl::Resource& a, const hwl::Resource& b) { return where(a) < where(b); });
  for (const auto& l : *lights) {
    which.push_back({"light:" + l.ID, l.Room.empty() ? l.Metadata.Name : l.Metadata.Name + ", in " + l.Room, false});
  }
  // Also guards the front() call below.
  if (which.empty()) return Fail("the Hue bridge has no lights yet; add them in the Hue app first");

  ui::AddField name{"fade", "Name", "The switch's name in Home and in Brivanta's Start a fade", "text", {},
                    hueUnique("Evening", hueNames(doc, "fades")), false};
  // Copied before which is moved into the select, since the moved-from list can't be relied on to
  // have a first entry.
  std::string first = which.front().Value;
  // The posted values have to be ones MakeFade reads: the lengths go through ParseDuration, and
  // "off" is the one end value that isn't a number. A start of "100" is accepted there but not
  // written to the fade.
  return std::vector<ui::AddField>{
      std::move(name),
      hwSelect("light", "Which lights", std::move(which), std::move(first)),
      hwSelect("start", "Start at", {{"100", "Full brightness", false}, {"75", "75%", false}, {"50", "50%", false}},
               "100"),
      hwSelect("length", "Fade over",
               {{"15m", "15 minutes", false},
                {"30m", "30 minutes", false},
                {"1h", "1 hour", false},
                {"2h", "2 hours", false},
                {"3h", "3 hours", false},
                {"4h", "4 hours", false}},
               "1h"),
      hwSelect("end", "At the end",
               {{"off", "Turn off", false},
                {"1", "Stay on at 1%", false},
                {"10", "Stay on at 10%", false},
                {"25", "Stay on at 25%", false}},
               "off"),
  };
}

// Has no way to fail: an unreadable file, a missing key, a slow bridge and a bridge without lamps
// all give the address field, from which the user can pair again.
std::vector<ui::AddField> hueCard::Form() const {
  auto doc = hueFile(Dir);
  if (!doc) return hwAddressForm();
  const hueSavedBridge saved = hueSaved(*doc);
  if (saved.Key.empty()) return hwAddressForm();
  // One deadline covers all the requests FadeFields makes, so a bridge that doesn't answer holds
  // the page up for FormWait and not for a RequestLimit per request.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), Net.FormWait);
  auto fields = FadeFields(ctx, Client(saved.IP, saved.ID, saved.Key), *doc);
  cancel();
  return fields ? std::move(*fields) : hwAddressForm();
}

platform::Result<ui::Result> hueCard::Submit(const platform::Context& ctx, const ui::FormValues& posted) const {
  // Tested from the last step back to the first. A post with none of the keys ends in Look with an
  // empty address, which is a network search.
  if (hwFirst(posted, "fade").second) return MakeFade(ctx, posted);
  if (auto [addr, has] = hwFirst(posted, "bridge"); has) return Pair(ctx, addr);
  return Look(ctx, platform::TrimSpace(hwFirst(posted, "addr").first));
}

std::string hueCard::Status() const {
  auto doc = hueFile(Dir);
  if (!doc) return "";
  // Asked before the pairing, so fades are listed even when the key is gone from the file.
  if (const auto fades = hueNames(*doc, "fades"); !fades.empty()) {
    const std::string count = fades.size() == 1 ? "1 fade" : fmt::format("{} fades", fades.size());
    return fmt::format(
        "{} so far: {}. Adding another keeps them; change or remove them under Settings, Light fades.", count,
        fmt::join(fades, ", "));
  }
  if (!hueSaved(*doc).Key.empty()) return "The Hue bridge is paired.";
  return "";
}

// Writes nothing. A typed address and a search both end in the same "bridge" select, whose value
// Pair receives.
platform::Result<ui::Result> hueCard::Look(const platform::Context& ctx, const std::string& typed) const {
  std::vector<hueBridgeFound> found;
  if (!typed.empty()) {
    // The address goes into the bridge's URL and into hue.json: a host and
    // nothing else.
    if (!hueAddressOK(typed)) {
      return Fail(fmt::format("{} isn't an IP address or a host name; check the address", typed));
    }
    // A typed address is asked for its ID at once, so a typing error shows on this step. Bridges
    // found by browsing are asked only when Pair gets the chosen one.
    auto cfg = hwIdentity(*this, ctx, typed);
    if (!cfg) return Fail(fmt::format("no Hue bridge answered at {}; check the address", typed));
    found.push_back({typed, cfg->Name.empty() ? "Hue Bridge" : cfg->Name});
  } else {
    auto bridges = Find(ctx);
    if (!bridges) {
      return Fail(fmt::format("couldn't look for the Hue bridge ({}); type its address instead",
                              bridges.error().Text()));
    }
    if (bridges->empty()) return Fail("no Hue bridge answered on this network; check it's on, or type its address");
    found = std::move(*bridges);
  }
  // found has at least one entry here: the typed branch adds one, and the search branch fails on
  // an empty list.
  std::vector<ui::Option> options;
  for (const auto& b : found) options.push_back({b.Addr, b.Name + " (" + b.Addr + ")", false});
  ui::Result r;
  r.Prompt = kHwPressPrompt;
  const std::string first = options.front().Value;
  r.Fields = std::vector<ui::AddField>{hwSelect("bridge", "Bridge", std::move(options), first)};
  return r;
}

platform::Result<ui::Result> hueCard::Pair(const platform::Context& ctx, const std::string& addr) const {
  // This first read is for refusing early: pairing creates a key on the bridge, so an unreadable
  // file or fades on another bridge should stop the step before that.
  auto doc = hueFile(Dir);
  if (!doc) return Fail(doc.error());
  // The chosen value comes back from the browser: check it like a typed one.
  if (!hueAddressOK(addr)) {
    return Fail(fmt::format("{} isn't an IP address or a host name; check the address", addr));
  }
  auto cfg = hwIdentity(*this, ctx, addr);
  if (!cfg) return Fail(fmt::format("the Hue bridge at {} didn't answer; check it's on", addr));
  // Saved in one spelling, whatever letter case the bridge answers in.
  const std::string id = platform::ToUpperASCII(cfg->BridgeID);
  if (hwOtherBridge(*doc, id)) return Fail(kHwOtherBridge);

  // Unlike the identity request, this client carries the ID just learned, so the connection that
  // brings the key is tied to that bridge.
  auto key = Client(addr, id, "").Pair(ctx, "brivanta#helper");
  if (!key) {
    // The unpressed button is recognised only by these words in the client's error text. If that
    // wording changes, the user gets the general message below.
    if (key.error().Text().find("link button") != std::string::npos) {
      return Fail(
          "the bridge's button wasn't pressed: press the round button on top of it, then choose Continue within 30 "
          "seconds");
    }
    return Fail("the Hue bridge didn't pair; try again");
  }
  // Receives a copy of the changed document, so the fields can be built after the lock is released
  // without reading the file again.
  ui::Object saved;
  auto w = hueUpdate(Dir, [&](ui::Object& d) -> platform::Result<void> {
    // Another page may have added a fade since the first read.
    if (hwOtherBridge(d, id)) return Fail(kHwOtherBridge);
    auto it = d.find("hue");
    // Only a missing or non-object "hue" is replaced. An existing object keeps its other keys,
    // such as "timeout".
    if (it == d.end() || it->second.kind != ui::Node::Kind::kObject) {
      it = d.insert_or_assign("hue", ui::Node::Obj({})).first;
    }
    ui::Object& hue = it->second.members;
    hue.insert_or_assign("bridge_ip", ui::Node::String(addr));
    hue.insert_or_assign("bridge_id", ui::Node::String(id));
    hue.insert_or_assign("app_key", ui::Node::String(*key));
    saved = d;
    return {};
  });
  if (!w) return Fail(w.error());
  // The pairing is already on disk here. A failure costs the user only this answer, as the next
  // Form starts from the saved key.
  auto fields = FadeFields(ctx, Client(addr, id, *key), saved);
  if (!fields) return Fail(fields.error());
  ui::Result r;
  r.Prompt = "The bridge is paired. Now the fade:";
  r.Fields = std::move(*fields);
  return r;
}

platform::Result<ui::Result> hueCard::MakeFade(const platform::Context& ctx, const ui::FormValues& posted) const {
  auto doc = hueFile(Dir);
  if (!doc) return Fail(doc.error());
  const char* const notPaired = "the Hue bridge isn't paired any more; start again";
  const hueSavedBridge bridge = hueSaved(*doc);
  if (bridge.Key.empty()) return Fail(notPaired);
  // Trimmed before it is compared or stored, so "  Night " is checked and saved as "Night".
  const std::string name = platform::TrimSpace(hwFirst(posted, "fade").first);
  if (name.empty()) return Fail("give the fade a name");
  // Takes the document as a parameter because the same test runs twice: on the first read, and on
  // the one made under the lock.
  auto taken = [&](const ui::Object& d) {
    const auto fades = hueNames(d, "fades");
    return std::any_of(fades.begin(), fades.end(), [&](const std::string& f) { return hwEqualFold(f, name); });
  };
  const std::string nameTaken = fmt::format("there's already a fade called {}; pick another name", name);
  if (taken(*doc)) return Fail(nameTaken);
  // Any positive duration is accepted, not just those the form offers.
  auto length = platform::ParseDuration(hwFirst(posted, "length").first);
  if (!length || *length <= std::chrono::nanoseconds(0)) return Fail("choose how long the fade takes");
  const std::string which = hwFirst(posted, "light").first;
  // "l1" has no colon, so it becomes the kind with an empty ID and is refused; "light:" has the
  // right kind and fails on the empty ID.
  const auto colon = which.find(':');
  const std::string kind = colon == std::string::npos ? which : which.substr(0, colon);
  const std::string id = colon == std::string::npos ? "" : which.substr(colon + 1);
  if ((kind != "zone" && kind != "light") || id.empty()) return Fail("choose which lights");
  const std::string idKey = kind == "zone" ? "zone_id" : "light_id";

  // The bridge's own name for the lamp or zone; a bridge failure counts as
  // not found.
  std::string bridgeName;
  const hwl::Hue client = Client(bridge.IP, bridge.ID, bridge.Key);
  if (kind == "zone") {
    if (auto zones = client.AllZones(ctx)) {
      for (const auto& z : *zones) {
        if (z.ID == id) bridgeName = z.Name;
      }
    }
  } else if (auto lights = client.Lights(ctx)) {
    for (const auto& l : *lights) {
      if (l.ID == id) bridgeName = l.Metadata.Name;
    }
  }
  // A name is needed from here on, because it may become the name and label of a new "lights"
  // entry.
  if (bridgeName.empty()) return Fail("the Hue bridge doesn't have those lights any more; start again");

  // Built before the lock is taken. Only "light" is missing, since the name to refer to depends on
  // the document read under the lock.
  ui::Object fade;
  fade["name"] = ui::Node::String(name);
  // Stored in the formatter's spelling and not as posted: "1h" becomes "1h0m0s" and "90s" becomes
  // "1m30s".
  fade["fade"] = ui::Node::String(platform::FormatDuration(*length));
  // Outside 1 to 99, or when it isn't a number, the start is left out instead of refused, which is
  // how "100" leaves no key.
  if (const auto start = hwWhole(hwFirst(posted, "start").first); start && *start >= 1 && *start <= 99) {
    fade["start_brightness"] = ui::Node::Number(std::to_string(*start));
  }
  const std::string end = hwFirst(posted, "end").first;
  // A fade gets either off_at_end or end_brightness, not both. "0" and "101" fall through to the
  // error.
  if (end == "off") {
    fade["off_at_end"] = ui::Node::Bool(true);
  } else if (const auto pct = hwWhole(end); pct && *pct >= 1 && *pct <= 100) {
    fade["end_brightness"] = ui::Node::Number(std::to_string(*pct));
  } else {
    return Fail("choose how the fade ends");
  }

  auto w = hueUpdate(Dir, [&](ui::Object& d) -> platform::Result<void> {
    // Read again under the lock: the checks hold for what is written. The
    // lamp or zone id is the asked bridge's: another bridge paired meanwhile
    // doesn't have it.
    const hueSavedBridge now = hueSaved(d);
    if (now.Key.empty() || !platform::EqualFoldASCII(now.ID, bridge.ID)) return Fail(notPaired);
    if (taken(d)) return Fail(nameTaken);
    std::vector<ui::Node>* lights = hwList(d, "lights");
    if (lights == nullptr) return Fail(hwUnreadable());
    std::string lightName;
    // An entry for this lamp or zone is used again under the name it has in the file, so a lamp
    // entered as "My desk" keeps that name and isn't listed twice. idKey keeps lamp and zone IDs
    // apart.
    for (const ui::Node& l : *lights) {
      if (l.kind != ui::Node::Kind::kObject) continue;
      const ui::Node* n = hwMember(l.members, "name");
      if (hwText(l.members, idKey) == id && n != nullptr && n->kind == ui::Node::Kind::kString) {
        lightName = n->text;
        break;
      }
    }
    if (lightName.empty()) {
      // Fades refer to lights by name, so the new name must be unique: a lamp Floor beside an
      // entry named Floor becomes "Floor 2", while the label keeps the bridge's "Floor".
      lightName = hueUnique(bridgeName, hueNames(d, "lights"));
      ui::Object entry;
      entry["name"] = ui::Node::String(lightName);
      entry["label"] = ui::Node::String(bridgeName);
      entry[idKey] = ui::Node::String(id);
      lights->push_back(ui::Node::Obj(std::move(entry)));
    }
    std::vector<ui::Node>* fades = hwList(d, "fades");
    // Failing here also drops a light added just above, as nothing has been saved yet.
    if (fades == nullptr) return Fail(hwUnreadable());
    ui::Object made = fade;
    made["light"] = ui::Node::String(lightName);
    fades->push_back(ui::Node::Obj(std::move(made)));
    return {};
  });
  if (!w) return Fail(w.error());

  ui::Result r;
  r.Headline = name + " is made";
  // Shows the bridge's name for the lamp, which can differ from the "light" name written to the
  // file.
  r.Found = {fmt::format("{}: {}, over {}", name, bridgeName, hueLength(*length))};
  r.Note =
      "After the restart it's a switch in Home. In Brivanta, a rule starts it with Start a fade; in the Home app, an "
      "automation turns its switch on.";
  r.Restart = true;
  return r;
}

}  // namespace brivanta::drivers::hue::glue
