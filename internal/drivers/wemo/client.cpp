/*
 * Talks to a Wemo over plain HTTP: one GET for its description and SOAP POSTs to read or set its
 * switch. Client::Do carries every request, with its time limit, size limit and status check, and
 * hands back the body. ParseSetup and parseState then decode the XML by local element names, so
 * namespace prefixes don't matter. No state is kept between calls.
 */
#include "internal/drivers/wemo/client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/http/client.h"
#include "platform/strings.h"

namespace brivanta::drivers::wemo {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(5);
constexpr std::size_t kAnswerLimit = 1 << 20;
constexpr int kDefaultPort = 49153;
// Used both in the SOAPACTION header and as the namespace of the body's action element, so that
// the two agree.
constexpr std::string_view kService = "urn:Belkin:service:basicevent:1";
constexpr std::string_view kControl = "/upnp/control/basicevent1";

// Whether host names its port: "host:port" with one colon, or "[v6]:port".
bool hasPort(std::string_view host) {
  // The port's colon must follow the bracket directly: "[fe80::1]:80" has a port.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    return close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':';
  }
  const auto colon = host.find(':');
  return colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos;
}

// An element's name without its namespace prefix.
std::string_view localName(const pugi::xml_node& n) {
  // The view points into the document's own memory, so it must not outlive the document.
  std::string_view name = n.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character data directly inside an element.
std::string textOf(const pugi::xml_node& n) {
  std::string out;
  // Text inside nested elements is left out: "<a>1<b>2</b>3</a>" gives "13".
  for (const pugi::xml_node& c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// The whole document, or the parser's complaint. Entities other than the
// predefined five are left as they stand, and no DOCTYPE is read.
Result<void> parseXML(pugi::xml_document& doc, std::string_view body) {
  const pugi::xml_parse_result r =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
  if (!r) return Fail(Errorf("{} at byte {}", r.description(), r.offset));
  // Both decoders start from the root element, so a document without one is a failure too.
  if (!doc.document_element()) return Fail("no root element");
  return {};
}

}  // namespace

bool Known(std::string_view kind) {
  return kind == "controllee" || kind == "insight" || kind == "lightswitch" || kind == "dimmer";
}

Kind Setup::Kind() const {
  // The device type is stored untrimmed, so it is trimmed here. The parts below are views into
  // this string, which has to live until the return.
  const std::string type = platform::TrimSpace(DeviceType);
  std::vector<std::string_view> parts;
  std::string_view rest = type;
  for (;;) {
    const auto colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // The count is checked first, which makes the indexing valid. "urn:Belkin:device:Insight:1" has
  // five parts and gives "insight"; without the version there are four, and the kind is empty.
  if (parts.size() != 5 || parts[0] != "urn" || parts[1] != "Belkin" || parts[2] != "device") return {};
  return platform::ToLowerASCII(parts[3]);
}

Result<Setup> ParseSetup(std::string_view body) {
  pugi::xml_document doc;
  if (auto r = parseXML(doc, body); !r) {
    return Fail(platform::Wrapf(r.error(), "wemo: setup.xml isn't a Wemo's: {}", r.error().Text()));
  }
  Setup s;
  // Maps each element name to the member it fills, so a new field needs only a new pair here.
  // Elements not listed are skipped, and of a repeated element the last one wins.
  const std::pair<std::string_view, std::string Setup::*> fields[] = {
      {"deviceType", &Setup::DeviceType}, {"friendlyName", &Setup::FriendlyName},
      {"manufacturer", &Setup::Manufacturer}, {"modelName", &Setup::ModelName},
      {"serialNumber", &Setup::SerialNumber}, {"UDN", &Setup::UDN},
      {"macAddress", &Setup::MAC}, {"firmwareVersion", &Setup::Firmware}};
  // Looks only at devices directly under the root and at their direct children, so devices nested
  // deeper can't overwrite the fields.
  for (const pugi::xml_node& device : doc.document_element().children()) {
    if (device.type() != pugi::node_element || localName(device) != "device") continue;
    for (const pugi::xml_node& e : device.children()) {
      if (e.type() != pugi::node_element) continue;
      for (const auto& [name, member] : fields) {
        if (localName(e) == name) s.*member = textOf(e);
      }
    }
  }
  s.SerialNumber = platform::TrimSpace(s.SerialNumber);
  // A serial number and a Belkin device type are both required; the other fields may stay empty.
  // Only the prefix is tested, so a description can pass here and still have an empty Kind().
  if (s.SerialNumber.empty() || !platform::TrimSpace(s.DeviceType).starts_with("urn:Belkin:device:")) {
    return Fail("wemo: setup.xml isn't a Wemo's");
  }
  return s;
}

Result<bool> ParseBinaryState(std::string_view text) {
  std::string t = platform::TrimSpace(text);
  // Keeps what stands before the first bar: "8|1500|0" becomes "8", which is on.
  if (const auto bar = t.find('|'); bar != std::string::npos) t.resize(bar);
  if (t == "0") return false;
  if (t == "1" || t == "8") return true;
  return Fail(Errorf("wemo: unknown state {}", platform::Quote(t)));
}

Result<State> parseState(std::string_view body) {
  pugi::xml_document doc;
  if (auto r = parseXML(doc, body); !r) {
    return Fail(platform::Wrapf(r.error(), "wemo: reply isn't SOAP: {}", r.error().Text()));
  }
  bool seen = false;
  State st;
  // Every element in document order, without recursion: a deep answer costs
  // no stack.
  pugi::xml_node n = doc.document_element();
  while (n) {
    if (n.type() == pugi::node_element) {
      if (localName(n) == "BinaryState") {
        // An unknown state fails the whole reply instead of passing for off. If several
        // BinaryState elements occur, the last one counts.
        auto on = ParseBinaryState(textOf(n));
        if (!on) return Fail(on.error());
        st.On = *on;
        seen = true;
      } else if (localName(n) == "brightness") {
        const std::string t = platform::TrimSpace(textOf(n));
        std::int64_t v = 0;
        // std::from_chars takes no leading plus, so one is skipped: "+40" reads as 40. In "+-5"
        // the plus stays, which makes the number invalid.
        const char* first = t.data() + (t.starts_with('+') && !t.starts_with("+-") ? 1 : 0);
        const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
        // Not a number (or beyond 64 bits): ignored.
        if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) {
          st.Brightness = std::clamp<std::int64_t>(v, 0, 100);
        }
      }
    }
    // Goes to the first child if there is one, else to the next sibling, else up to the nearest
    // ancestor that has one. Climbing past the root ends in a null node, which stops the loop.
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  // Without this check, a well-formed reply that lacks the element would read as a switch that is
  // off.
  if (!seen) return Fail("wemo: reply has no state");
  return st;
}

// The arguments are inserted as ready-made XML, without escaping, so the caller must pass
// well-formed elements or an empty string.
std::string soapBody(std::string_view action, std::string_view args) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/")"
      R"( s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
      R"(<u:{0} xmlns:u="{1}">{2}</u:{0}></s:Body></s:Envelope>)",
      action, kService, args);
}

std::string Client::addr() const {
  if (hasPort(Host)) return Host;
  // A colon left at this point belongs to an IPv6 address, whose brackets keep it apart from the
  // port: "fe80::1" becomes "[fe80::1]:49153".
  if (Host.find(':') != std::string::npos) return fmt::format("[{}]:{}", Host, kDefaultPort);
  return fmt::format("{}:{}", Host, kDefaultPort);
}

Result<std::string> Client::Do(const platform::Context& ctx, std::string_view method, std::string_view path,
                               std::string_view action, std::string_view body) const {
  if (Host.empty()) return Fail("wemo: no address");
  // The caller's context still applies; this only adds an upper bound to it.
  auto [c, cancel] = platform::WithTimeout(ctx, kRequestLimit);
  platform::http::Request req;
  req.method = std::string(method);
  req.url = fmt::format("http://{}{}", addr(), path);
  // SOAP 1.1 wants the action in double quotes, service and action joined by "#". The GET of the
  // description has no action and sends neither header.
  if (!action.empty()) {
    req.headers = {{"SOAPACTION", fmt::format("\"{}#{}\"", kService, action)},
                   {"Content-Type", "text/xml; charset=\"utf-8\""}};
  }
  req.body = std::string(body);
  req.body_limit = kAnswerLimit;
  auto resp = (HTTP != nullptr ? *HTTP : platform::http::LocalClient(kRequestLimit)).Do(c, req);
  cancel();
  if (!resp) return Fail(resp.error());
  // Any other status fails, other 2xx codes included, and the body is then dropped unparsed.
  if (resp->status != 200) return Fail(Errorf("wemo: {} {}: {}", method, path, resp->Status()));
  return std::move(resp->body);
}

Result<Setup> Client::Setup(const platform::Context& ctx) const {
  auto body = Do(ctx, "GET", "/setup.xml");
  if (!body) return Fail(body.error());
  return ParseSetup(*body);
}

Result<State> Client::State(const platform::Context& ctx) const {
  // The action is named twice, for the header and for the envelope, and both must be the same.
  auto body = Do(ctx, "POST", kControl, "GetBinaryState", soapBody("GetBinaryState", ""));
  if (!body) return Fail(body.error());
  return parseState(*body);
}

Result<void> Client::Set(const platform::Context& ctx, bool on, std::int64_t brightness) const {
  std::string args = on ? "<BinaryState>1</BinaryState>" : "<BinaryState>0</BinaryState>";
  // Brightness is sent only when switching on and above 0; otherwise the element is left out and
  // the request carries the switch state alone. 140 is sent as 100.
  if (on && brightness > 0) args += fmt::format("<brightness>{}</brightness>", std::min<std::int64_t>(brightness, 100));
  // Success means the device answered with status 200. The reply's body isn't read, so the new
  // state has to come from a later State call.
  auto r = Do(ctx, "POST", kControl, "SetBinaryState", soapBody("SetBinaryState", args));
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace brivanta::drivers::wemo
