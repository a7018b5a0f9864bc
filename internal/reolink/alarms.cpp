/*
 * Turns the camera's XML alarm reports, XML battery document and JSON wake posts into Event and
 * Battery values, and implements the Conn operations that ask for them. Alarm XML reaches
 * parseAlarms by two routes: Conn::Alarms passes it each message with command 33 read from the
 * connection, and ParseWebhook passes it the xml member of a post whose cmd is 33. SetWebhook
 * sends the document hookDoc builds, then reads the setting back through Webhook before it reports
 * success. The parsers keep no state between calls.
 */
#include "internal/reolink/alarms.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/reolink/conn.h"
#include "internal/reolink/xml_tokens.h"
#include "internal/reolink/xml_tree.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::reolink {

// A sentinel, so callers can test for it by identity. Webhook returns it bare when a 200 answer
// lacks the element, and wrapped with the status when the camera answers with another code.
const platform::Error ErrNoHaCfg =
    platform::Error::Sentinel("reolink: the camera can't call the helper when it wakes (no HaCfg)");

namespace {

using platform::Errorf;
using platform::Fail;
using platform::Result;

// The whole trimmed text has to be one decimal number: "42" gives 42, while "42%", "+42", an empty
// text and a value too large for long give nullopt.
std::optional<long> toInt(std::string_view t) {
  const std::string s = platform::TrimSpace(t);
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The address goes into the XML unescaped, so the caller must keep markup characters out, as
// SetWebhook does. An empty address writes enable 0, which switches the call off.
std::string hookDoc(std::string_view url) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<HaCfg version=\"1.1\">\n<enable>{}</enable>\n"
      "<url>{}</url>\n<verify_cert>1</verify_cert>\n</HaCfg>\n</body>\n",
      url.empty() ? "0" : "1", url);
}

}  // namespace

namespace detail {

// Folds the AlarmEvent elements for channel 0 into one Alarm. Flags are only ever raised inside
// the loop, so a later element can't undo an earlier one, and broken XML ends the scan but keeps
// what was found before it.
Alarm parseAlarms(std::string_view doc) {
  Alarm a;
  XmlTokenizer tok(doc);
  for (;;) {
    auto t = tok.Next();
    if (!t || !*t) break;
    const Token& k = **t;
    if (k.kind != TokenKind::kStart || k.name != "AlarmEvent" || k.selfClosing) continue;
    // Read the element whole, then decode it on its own.
    int depth = 1;
    std::size_t end = k.end;
    bool whole = false;
    // Depth counts open elements: with one status child it runs 1, 2, 1, 0, and end then stands
    // just past the closing AlarmEvent tag.
    while (depth > 0) {
      auto u = tok.Next();
      if (!u || !*u) break;
      if ((*u)->kind == TokenKind::kStart) ++depth;
      if ((*u)->kind == TokenKind::kEnd) --depth;
      end = (*u)->end;
      whole = depth == 0;
    }
    if (!whole) break;
    // The slice runs from the opening tag to the closing one, so the tree's root is the AlarmEvent
    // itself. An element that won't parse is skipped without ending the scan.
    auto node = parseTree(doc.substr(k.begin, end - k.begin));
    if (!node) continue;
    const Node* ch = node->child("channelId");
    const Node* st = node->child("status");
    const Node* ai = node->child("AItype");
    // A missing channelId counts as channel 0; an unreadable or different one drops the element.
    std::optional<long> channel = ch ? toInt(ch->text) : std::optional<long>(0);
    if (!channel || *channel != 0) continue;
    const std::string status = st ? st->text : "";
    const std::string kind = platform::TrimSpace(ai ? ai->text : "");
    // A substring match, so a status such as "MD,visitor" raises both Motion and Doorbell. Without
    // MD, a detected kind other than "none" still counts as motion.
    if (status.find("MD") != std::string::npos) {
      a.event.Motion = true;
    } else if (!kind.empty() && kind != "none") {
      a.event.Motion = true;
    }
    if (status.find("visitor") != std::string::npos) a.event.Doorbell = true;
    a.present = true;
  }
  // Decided after the loop because a later element may still report motion. A report with only a
  // visitor therefore has both Doorbell and Still set.
  if (a.present && !a.event.Motion) a.event.Still = true;
  return a;
}

Result<reolink::Battery> parseBattery(std::string_view doc) {
  auto root = parseTree(doc);
  if (!root) return Fail(platform::Wrapf(root.error(), "reolink: battery: {}", root.error().Text()));
  const Node* info = root->child("BatteryInfo");
  const Node* pct = info ? info->child("batteryPercent") : nullptr;
  std::optional<long> p;
  // Text that isn't a number gets its own error quoting it; a missing element falls through to the
  // range error below.
  if (pct != nullptr) {
    p = toInt(pct->text);
    if (!p) return Fail(Errorf("reolink: battery: batteryPercent {}", platform::Quote(pct->text)));
  }
  if (!p || *p < 0 || *p > 100) return Fail(Errorf("reolink: battery: no batteryPercent from 0 to 100"));
  reolink::Battery b;
  b.Percent = static_cast<int>(*p);
  // info can't be null here: p holds a value only when batteryPercent was found inside it.
  const Node* charge = info->child("chargeStatus");
  const std::string cs = charge ? charge->text : "";
  b.Charging = cs == "charging";
  b.Full = cs == "chargeComplete";
  const Node* low = info->child("lowPower");
  if (low != nullptr) {
    auto l = toInt(low->text);
    if (!l) return Fail(Errorf("reolink: battery: lowPower {}", platform::Quote(low->text)));
    b.Low = *l != 0;
  }
  return b;
}

}  // namespace detail

Result<Event> ParseWebhook(std::string_view body, std::string_view uid) {
  namespace json = platform::json;
  auto j = json::Parse(body);
  if (!j) return Fail(Errorf("reolink: a webhook post that isn't JSON: invalid JSON"));
  std::string postUID, xml, event, reason;
  long cmd = 0;
  // Runs while json::Decode reads the post. Returning false, as for 33.5 or a text, makes the
  // binding's own message the error.
  auto whole = json::Custom{[&cmd](const json::Scalar& v) -> Result<bool> {
    if (v.kind != json::Kind::kNumber || v.fraction) return false;
    cmd = v.int64 ? static_cast<long>(*v.int64) : static_cast<long>(*v.uint64);
    return true;
  }};
  auto data = [&] { return json::Bindings{{"event", &event}, {"reason", &reason}}; };
  const json::Bindings fields = {
      {"uid", &postUID},
      {"xml", &xml},
      {"cmd", whole, {}, json::Null::kKeep, "reolink: a webhook post that isn't JSON: cmd is not a whole number"},
      {"data", json::Nested{json::Nested::Shape::kOne, {}, data, {},
                            "reolink: a webhook post that isn't JSON: data is not an object"}},
  };
  // The first member found wrong, in the post's order, is the one named.
  if (auto r = json::Decode(*j, fields,
                            {.fold = json::Fold::kASCII,
                             .report = json::Report::kFirstMember,
                             .mismatch = "reolink: a webhook post that isn't JSON: {member} is not a string",
                             .not_object = "reolink: a webhook post that isn't JSON: not an object"});
      !r) {
    return Fail(r.error());
  }
  // Compared only when both sides give a uid, ignoring ASCII case.
  if (!postUID.empty() && !uid.empty() && !platform::EqualFoldASCII(postUID, uid)) {
    return Fail(Errorf("reolink: a webhook post from another camera"));
  }
  // An alarm post is judged by its XML alone and data is ignored. A report with no element for
  // channel 0 gives an Event with no flag set, not an error.
  if (cmd == 33 && !xml.empty()) return detail::parseAlarms(xml).event;
  Event e;
  if (event == "wake") {
    e.Awake = true;
    if (reason == "pir") e.Motion = true;
    if (reason == "doorbell") e.Doorbell = true;
  } else if (event == "sleep") {
    e.Asleep = true;
  }
  return e;
}

// Blocks until a read fails, so it has no successful return. The first call of f reports Awake, as
// soon as the camera accepts the request; after that f runs once per report that concerns channel
// 0, and other commands are dropped.
Result<void> Conn::Alarms(std::chrono::steady_clock::duration d, const std::function<void(const Event&)>& f) {
  auto m = sendOn(detail::kAlarmChannel, 31, {}, false, detail::kClassModern);
  if (!m) return Fail(m.error());
  if (m->status == 401) return Fail(ErrRefused);
  if (m->status != 0 && m->status != 200) return Fail(Errorf("reolink: the camera won't send its alarms ({})", m->status));
  Event awake;
  awake.Awake = true;
  f(awake);
  for (;;) {
    auto r = read(d);
    if (!r) return Fail(r.error());
    if (r->cmd != 33) continue;
    auto a = detail::parseAlarms(detail::asText(r->body));
    if (a.present) f(a.event);
  }
}

Result<reolink::Webhook> Conn::Webhook() {
  auto m = send(806, {}, false, detail::kClassModern);
  if (!m) return Fail(m.error());
  if (m->status == 401) return Fail(ErrRefused);
  if (m->status != 200) return Fail(platform::Wrapf(ErrNoHaCfg, "{} ({})", ErrNoHaCfg.Text(), m->status));
  if (detail::asText(m->body).find("<HaCfg") == std::string_view::npos) return Fail(ErrNoHaCfg);
  reolink::Webhook w;
  w.Enable = detail::xmlText(m->body, "enable") == "1";
  w.URL = detail::xmlText(m->body, "url");
  return w;
}

Result<void> Conn::SetWebhook(std::string_view url) {
  // hookDoc writes the address into XML as it is, so these characters would break the document.
  if (url.find_first_of("<>&\"' \n") != std::string_view::npos) {
    return Fail(Errorf("reolink: a web address with characters the camera can't take"));
  }
  if (auto r = command(807, hookDoc(url)); !r) return Fail(r.error());
  auto w = Webhook();
  if (!w) return Fail(w.error());
  // An accepted command is not taken as proof: the address read back must match, and Enable must
  // be true for an address and false for an empty one.
  if (w->URL != url || w->Enable != !url.empty()) {
    return Fail(Errorf("reolink: the camera didn't keep the helper's web address"));
  }
  return {};
}

Result<reolink::Battery> Conn::Battery() {
  auto r = chanCmd(253, {});
  if (!r) return Fail(r.error());
  if (r->status != 200) return Fail(Errorf("reolink: battery: status {}", r->status));
  return detail::parseBattery(r->xml);
}

}  // namespace brivanta::reolink
