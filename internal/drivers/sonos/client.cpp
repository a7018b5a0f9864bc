/*
 * SOAP actions go through Client::call, which builds the body with envelope, posts it to a control
 * path and flattens the XML answer with leaves into a map from element name to text, from which
 * each method picks the key it needs. Groups hands one such text, itself an XML document, to
 * ParseGroups; Discover then joins those groups with what Describe fetches from each player.
 * Failures travel back as Result errors, and a fault number sent by the player stays readable
 * through AsUPnPError, which Pause depends on. No state is kept between calls.
 */
#include "internal/drivers/sonos/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::sonos {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::size_t kBodyMax = 1u << 20;
constexpr const char* kTopology = "/ZoneGroupTopology/Control";
constexpr const char* kTransport = "/MediaRenderer/AVTransport/Control";
constexpr const char* kRendering = "/MediaRenderer/RenderingControl/Control";

// The result is used twice in call, as the namespace of the action element and before the "#" in
// the SOAPACTION header, so both agree: "AVTransport" gives
// "urn:schemas-upnp-org:service:AVTransport:1".
std::string service(std::string_view name) { return fmt::format("urn:schemas-upnp-org:service:{}:1", name); }

// One pass over the input, so the "&" of an entity just written is not escaped again. Bytes of
// multi-byte UTF-8 characters match no case and pass through unchanged.
std::string escapeValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// Cuts up to the first colon, "b:x" to "x", so the map keys don't depend on the namespace prefixes
// a player chooses.
std::string localName(const char* name) {
  std::string_view n(name);
  if (const auto colon = n.find(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
  return std::string(n);
}

// Depth first in document order, which is what lets a later leaf replace an earlier one of the
// same name. An element holding another element is not recorded, even if it also has text; an
// empty element is recorded as "".
void walk(const pugi::xml_node& node, std::map<std::string, std::string>& out) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    bool leaf = true;
    std::string text;
    for (const pugi::xml_node& g : child.children()) {
      if (g.type() == pugi::node_element) leaf = false;
      if (g.type() == pugi::node_pcdata || g.type() == pugi::node_cdata) text += g.value();
    }
    if (leaf) out[localName(child.name())] = text;
    walk(child, out);
  }
}

// The host of a Location address, without port or brackets.
std::string hostOfLocation(std::string_view location) {
  std::string_view s = location;
  const auto scheme = s.find("://");
  if (scheme == std::string_view::npos) return "";
  s.remove_prefix(scheme + 3);
  // With no separator find_first_of gives npos and substr keeps the whole rest.
  s = s.substr(0, s.find_first_of("/?#"));
  // Brackets are dealt with before the cut at the first colon, because an IPv6 address has colons
  // of its own: "[fe80::1]:1400" gives "fe80::1".
  if (s.starts_with('[')) {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return "";
    return std::string(s.substr(1, close - 1));
  }
  return std::string(s.substr(0, s.find(':')));
}

// The whole text as a decimal whole number with at most one sign: "+-5",
// "5x" and " 5" are none.
std::optional<std::int64_t> decimal(std::string_view t) {
  // std::from_chars accepts a minus but no plus, so one plus is taken off here. "+-5" keeps its
  // plus and "++5" still has one left, so from_chars refuses both.
  if (t.starts_with('+') && !t.substr(1).starts_with('-')) t.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The end check turns away trailing text such as "5x"; ec also covers numbers too large for 64
  // bits.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

const platform::http::Client& ownHTTP() { return platform::http::LocalClient(kDefaultTimeout); }

}  // namespace

std::string UPnPError::Text() const { return fmt::format("sonos: upnp error {}", Code); }

// Finds the value that call attached with WithValue. Other errors, such as a failed connection or
// a bare HTTP status, give nullopt.
std::optional<UPnPError> AsUPnPError(const platform::Error& err) {
  if (const UPnPError* e = platform::As<UPnPError>(err)) return *e;
  return std::nullopt;
}

Result<Player> Player::fromJSON(const json::OrderedJson& j) {
  Player p;
  if (auto r = json::Decode(j, {{"id", &p.ID}, {"room", &p.Room}, {"model", &p.Model}, {"firmware", &p.Firmware},
                                {"host", &p.Host}});
      !r) {
    return Fail(r.error());
  }
  return p;
}

// "id" is written even when empty. The keys must stay the same as those in fromJSON, or saved
// players lose fields on reading.
json::OrderedJson Player::toJSON() const {
  json::OrderedJson j = {{"id", ID}};
  if (!Room.empty()) j["room"] = Room;
  if (!Model.empty()) j["model"] = Model;
  if (!Firmware.empty()) j["firmware"] = Firmware;
  if (!Host.empty()) j["host"] = Host;
  return j;
}

std::pair<std::map<std::string, std::string>, std::optional<platform::Error>> leaves(std::string_view body) {
  std::map<std::string, std::string> out;
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  // Walked before the parse result is looked at: pugixml keeps the nodes built up to a fault, so
  // the caller gets those leaves along with the error.
  walk(doc, out);
  // An answer with no element at all (an empty body) is read to its end
  // without a fault: it simply holds no leaves.
  if (!r && r.status != pugi::status_no_document_element) {
    return {out, platform::Error(fmt::format("sonos: bad reply: {}", r.description()))};
  }
  return {out, std::nullopt};
}

// args is a flat list of name, value, name, value, written in the order given. Values are escaped
// but names go in as they are, so names must be valid XML element names.
std::string envelope(std::string_view serviceType, std::string_view action, const std::vector<std::string>& args) {
  std::string b = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
  b += fmt::format("<u:{} xmlns:u=\"{}\">", action, serviceType);
  // Written as i + 1 < size() because size() - 1 would wrap to a huge number for the empty list
  // Groups passes. A last name without a value is dropped.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    b += fmt::format("<{}>{}</{}>", args[i], escapeValue(args[i + 1]), args[i]);
  }
  b += fmt::format("</u:{}></s:Body></s:Envelope>", action);
  return b;
}

// Stricter than leaves: a text without a root element is an error here. A well-formed document
// with no groups gives an empty list, not an error.
Result<std::vector<Group>> ParseGroups(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r || !doc.document_element()) {
    return Fail(Errorf("sonos: zone groups: {}", r ? "no document" : r.description()));
  }
  const pugi::xml_node root = doc.document_element();
  auto groupsOf = [](const pugi::xml_node& parent) {
    std::vector<Group> out;
    for (const pugi::xml_node& g : parent.children("ZoneGroup")) {
      Group grp{.Coordinator = g.attribute("Coordinator").value(), .Members = {}};
      for (const pugi::xml_node& m : g.children("ZoneGroupMember")) {
        // A missing attribute reads as "" in pugixml, so a member without a UUID gets an empty ID,
        // which Discover skips.
        grp.Members.push_back({.ID = m.attribute("UUID").value(),
                               .Host = hostOfLocation(m.attribute("Location").value()),
                               .Room = m.attribute("ZoneName").value(),
                               .Hidden = std::string_view(m.attribute("Invisible").value()) == "1" ||
                                         std::string_view(m.attribute("IsZoneBridge").value()) == "1"});
      }
      out.push_back(std::move(grp));
    }
    return out;
  };
  // Groups may sit under a ZoneGroups element or directly under the root. If ZoneGroups is absent,
  // child returns a null node with no children, and the root is tried next.
  std::vector<Group> groups = groupsOf(root.child("ZoneGroups"));
  if (groups.empty()) groups = groupsOf(root);
  return groups;
}

// 7 is the length of "RINCON_" and 12 that of the digits, so "RINCON_347E5C0A1B2C01400" gives
// "34:7e:5c:0a:1b:2c" and what follows the digits is ignored.
std::string MACOf(std::string_view id) {
  if (!id.starts_with("RINCON_") || id.size() < 7 + 12) return "";
  std::string hex(id.substr(7, 12));
  for (char& c : hex) {
    c = platform::ToLowerASCII(c);
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
  }
  std::string mac;
  for (int i = 0; i < 6; ++i) mac += (i ? ":" : "") + hex.substr(2 * i, 2);
  return mac;
}

std::string Client::url(std::string_view path) const {
  return "http://" + platform::net::JoinHostPort(Host, kPort) + std::string(path);
}

// Shared path of the SOAP actions. control is the path posted to, while svc must be the full URN
// made by service, not the short name.
Result<std::map<std::string, std::string>> Client::call(const platform::Context& ctx, std::string_view control,
                                                         std::string_view svc, std::string_view action,
                                                         const std::vector<std::string>& args) const {
  auto [cctx, cancel] = platform::WithTimeout(ctx, Timeout.count() > 0 ? Timeout : kDefaultTimeout);
  platform::http::Request req;
  req.method = "POST";
  req.url = url(control);
  req.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPACTION", fmt::format("\"{}#{}\"", svc, action)}};
  req.body = envelope(svc, action, args);
  req.body_limit = kBodyMax;
  auto resp = (HTTP != nullptr ? *HTTP : ownHTTP()).Do(cctx, req);
  cancel();
  if (!resp) return Fail(resp.error());
  // The body is parsed before the status is checked, because a fault's errorCode is in the body
  // too. A parse error counts only for status 200; otherwise it is passed over, and without a
  // readable errorCode the status line becomes the error.
  auto [table, err] = leaves(resp->body);
  if (resp->status == 200) {
    if (err) return Fail(*err);
    return table;
  }
  // The whole text is the number: "701abc" is no fault code at all.
  if (const auto code = decimal(table["errorCode"])) {
    const UPnPError e{.Code = *code};
    return Fail(platform::Error::WithValue(e.Text(), e));
  }
  return Fail(Errorf("sonos: {}: {}", action, resp->Status()));
}

Result<std::vector<Group>> Client::Groups(const platform::Context& ctx) const {
  auto t = call(ctx, kTopology, service("ZoneGroupTopology"), "GetZoneGroupState", {});
  if (!t) return Fail(t.error());
  // XML inside XML: leaves has already decoded the entities, so this text is a document again. If
  // the leaf is missing, operator[] gives "" and ParseGroups fails.
  return ParseGroups((*t)["ZoneGroupState"]);
}

Result<bool> Client::Playing(const platform::Context& ctx) const {
  auto t = call(ctx, kTransport, service("AVTransport"), "GetTransportInfo", {"InstanceID", "0"});
  if (!t) return Fail(t.error());
  const std::string& s = (*t)["CurrentTransportState"];
  // TRANSITIONING counts as playing, so a player still starting a track is not reported as
  // stopped. A missing state gives false.
  return s == "PLAYING" || s == "TRANSITIONING";
}

Result<void> Client::Play(const platform::Context& ctx) const {
  auto t = call(ctx, kTransport, service("AVTransport"), "Play", {"InstanceID", "0", "Speed", "1"});
  if (!t) return Fail(t.error());
  return {};
}

// Only fault 701 leads to Stop; other errors are returned as they came. If Stop fails as well, the
// caller sees the error of Stop, not that of the pause.
Result<void> Client::Pause(const platform::Context& ctx) const {
  auto t = call(ctx, kTransport, service("AVTransport"), "Pause", {"InstanceID", "0"});
  if (t) return {};
  // A stream that can't pause (a radio station) can still stop.
  if (auto e = AsUPnPError(t.error()); e && e->Code == 701) {
    auto s = call(ctx, kTransport, service("AVTransport"), "Stop", {"InstanceID", "0"});
    if (!s) return Fail(s.error());
    return {};
  }
  return Fail(t.error());
}

// Text that is no number is an error, but a number out of range is not: "-3" is reported as 0.
Result<std::int64_t> Client::Volume(const platform::Context& ctx) const {
  auto t = call(ctx, kRendering, service("RenderingControl"), "GetVolume", {"InstanceID", "0", "Channel", "Master"});
  if (!t) return Fail(t.error());
  const std::string& v = (*t)["CurrentVolume"];
  const auto n = decimal(v);
  if (!n) return Fail(Errorf("sonos: volume {}", platform::Quote(v)));
  return std::clamp<std::int64_t>(*n, 0, 100);
}

Result<void> Client::SetVolume(const platform::Context& ctx, std::int64_t level) const {
  auto t = call(ctx, kRendering, service("RenderingControl"), "SetVolume",
                {"InstanceID", "0", "Channel", "Master", "DesiredVolume", std::to_string(std::clamp<std::int64_t>(level, 0, 100))});
  if (!t) return Fail(t.error());
  return {};
}

Result<bool> Client::Muted(const platform::Context& ctx) const {
  auto t = call(ctx, kRendering, service("RenderingControl"), "GetMute", {"InstanceID", "0", "Channel", "Master"});
  if (!t) return Fail(t.error());
  return (*t)["CurrentMute"] == "1";
}

Result<void> Client::SetMute(const platform::Context& ctx, bool mute) const {
  auto t = call(ctx, kRendering, service("RenderingControl"), "SetMute",
                {"InstanceID", "0", "Channel", "Master", "DesiredMute", mute ? "1" : "0"});
  if (!t) return Fail(t.error());
  return {};
}

// A plain GET, not a SOAP action, so it does its own timeout, status and parse checks.
Result<Description> Client::Describe(const platform::Context& ctx) const {
  auto [cctx, cancel] = platform::WithTimeout(ctx, Timeout.count() > 0 ? Timeout : kDefaultTimeout);
  auto resp = (HTTP != nullptr ? *HTTP : ownHTTP()).Get(cctx, url("/xml/device_description.xml"), kBodyMax);
  cancel();
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("sonos: device description: {}", resp->Status()));
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(resp->body.data(), resp->body.size());
  if (!r) return Fail(Errorf("sonos: device description: {}", r.description()));
  // A missing element gives "" at each step, so XML of another shape ends at the "not a Sonos
  // player" error below.
  const pugi::xml_node dev = doc.document_element().child("device");
  std::string id = dev.child_value("UDN");
  // Without its "uuid:" prefix the ID has the form the topology uses, which Discover compares it
  // with.
  if (id.starts_with("uuid:")) id.erase(0, 5);
  if (!id.starts_with("RINCON_")) return Fail("sonos: not a Sonos player");
  Description d;
  d.ID = id;
  d.Room = dev.child_value("roomName");
  d.Model = dev.child_value("displayName");
  if (d.Model.empty()) d.Model = dev.child_value("modelName");
  d.Firmware = dev.child_value("softwareVersion");
  d.MAC = platform::ToLowerASCII(dev.child_value("MACAddress"));
  if (d.MAC.empty()) d.MAC = MACOf(id);
  return d;
}

// Asks one player for the topology, then each visible member in turn for its description. The
// requests run one after another, so unreachable players add up their timeouts.
Result<std::vector<Player>> Discover(const platform::Context& ctx, const std::string& host,
                                     const platform::http::Client* http) {
  auto groups = Client{.Host = host, .HTTP = http}.Groups(ctx);
  if (!groups) return Fail(groups.error());
  std::vector<Player> out;
  for (const Group& g : *groups) {
    for (const Member& m : g.Members) {
      if (m.Hidden || m.ID.empty()) continue;
      Player p{.ID = m.ID, .Room = m.Room, .Model = "Sonos", .Firmware = {}, .Host = m.Host};
      // The description is optional: if it fails, or a different player answers at that address,
      // the topology's room and the model "Sonos" stay.
      if (auto d = Client{.Host = m.Host, .HTTP = http}.Describe(ctx); d && d->ID == m.ID) {
        p.Model = d->Model;
        p.Firmware = d->Firmware;
        if (!d->Room.empty()) p.Room = d->Room;
      }
      out.push_back(std::move(p));
    }
  }
  if (out.empty()) return Fail("sonos: no players in the topology");
  return out;
}

}  // namespace brivanta::drivers::sonos
