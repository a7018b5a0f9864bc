/*
 * Sends one search datagram and turns the answers into Found records. Discover checks the
 * destination, then lets Gather hand over each datagram; ParseReply reads it, and a bulb is kept
 * when its ID is new. ParseReply takes lines from nextLine, collects the headers in a map, then
 * gets the host through hostOf and the ID through NormalID, and a bad host or ID rejects the whole
 * datagram. findYeelight runs the same search on a socket it opens and closes itself.
 */
#include "internal/drivers/yeelight/discover.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/net/gather.h"
#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::drivers::yeelight {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::net::Addr;

namespace {

// Datagrams are read up to this size.
constexpr std::size_t kDatagram = 4096;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The next line of s without its line end, s moved past it; nullopt at the end.
std::optional<std::string_view> nextLine(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  const std::size_t nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  // For npos, nl + 1 would wrap to 0 and leave s as it was, so a caller's loop would not end; the
  // whole rest is taken off instead.
  s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The host of "host:port", "[host]:port" or, when it does not split so, all of it.
std::string_view hostOf(std::string_view hostport) {
  if (!hostport.empty() && hostport.front() == '[') {
    // In "[fe80::1]:55443" the "]:" is at 8, so the 7 characters from 1 are the host, fe80::1.
    if (const std::size_t close = hostport.find("]:"); close != std::string_view::npos) {
      return hostport.substr(1, close - 1);
    }
    return hostport;
  }
  // Exactly one colon means host and port. A bare IPv6 address such as fe80::1 has more and is
  // returned whole, not cut at its first colon.
  if (std::count(hostport.begin(), hostport.end(), ':') == 1) return hostport.substr(0, hostport.find(':'));
  return hostport;
}

}  // namespace

bool Found::Has(std::string_view method) const {
  return std::find(Support.begin(), Support.end(), method) != Support.end();
}

const std::string& searchMessage() {
  static const std::string m =
      "M-SEARCH * HTTP/1.1\r\n"
      "HOST: 239.255.255.250:1982\r\n"
      "MAN: \"ssdp:discover\"\r\n"
      "ST: wifi_bulb\r\n";
  return m;
}

std::string NormalID(std::string_view id) {
  std::string s = platform::ToLowerASCII(platform::TrimSpace(id));
  // Lower case comes first, so "0X" is dropped too. Leading zeros stay: "0x5f3a" and "0x00005f3a"
  // are two different IDs.
  if (startsWith(s, "0x")) s.erase(0, 2);
  if (s.empty() || s.size() > 32) return "";
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  return s;
}

std::string Key(std::string_view id) {
  const std::string n = NormalID(id);
  return "yeelight:" + (n.empty() ? std::string(id) : n);
}

std::optional<Found> ParseReply(std::span<const std::uint8_t> datagram) {
  return ParseReply(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
}

std::optional<Found> ParseReply(std::string_view text) {
  auto first = nextLine(text);
  if (!first || !(startsWith(*first, "HTTP/1.1 200") || startsWith(*first, "NOTIFY"))) return std::nullopt;
  // Header names in lower case; the first of a repeated header counts. A
  // line that is no header ends the block as its empty line would.
  std::map<std::string, std::string> h;
  while (auto line = nextLine(text)) {
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) break;
    h.emplace(platform::ToLowerASCII(platform::TrimSpace(line->substr(0, colon))),
              platform::TrimSpace(line->substr(colon + 1)));
  }
  if (h.empty()) return std::nullopt;
  auto header = [&](const char* name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
  };
  // A named string, because host below is a view into it and must stay valid until f has its copy.
  const std::string location = header("location");
  constexpr std::string_view kScheme = "yeelight://";
  if (!startsWith(location, kScheme)) return std::nullopt;
  const std::string_view host = hostOf(std::string_view(location).substr(kScheme.size()));
  if (!platform::net::IP::Parse(host)) return std::nullopt;
  Found f{.IP = std::string(host),
          .ID = NormalID(header("id")),
          .Model = header("model"),
          .Firmware = header("fw_ver"),
          .Support = {},
          .Name = header("name")};
  if (f.ID.empty()) return std::nullopt;
  // The count check keeps operator[] from adding an empty entry. The view points into the map,
  // which must not lose that entry while the loop runs.
  std::string_view support = h.count("support") ? std::string_view(h["support"]) : std::string_view();
  while (!support.empty()) {
    const std::size_t start = support.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string_view::npos) break;
    support.remove_prefix(start);
    const std::size_t end = support.find_first_of(" \t\r\n\v\f");
    f.Support.emplace_back(support.substr(0, end));
    support.remove_prefix(end == std::string_view::npos ? support.size() : end);
  }
  return f;
}

Result<std::vector<Found>> Discover(const platform::Context& ctx, platform::net::PacketConn& conn,
                                    std::string_view dest, platform::Clock::Duration wait, platform::Clock* clock) {
  const auto to = Addr::Parse(dest);
  if (!to || !to->ip.Is4()) return Fail(Errorf("yeelight: {} is no IPv4 address and port", dest));
  const std::string& msg = searchMessage();
  std::vector<Found> out;
  std::set<std::string> seen;
  auto r = platform::net::Gather(ctx, conn, std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()),
                                 *to, {.wait = wait, .clock = clock, .buffer = kDatagram},
                                 [&](std::span<const std::uint8_t> datagram, const Addr&) {
                                   auto f = ParseReply(datagram);
                                   // insert reports false for an ID already seen, so a later
                                   // answer changes nothing, even with another address. The set
                                   // copies the ID before f is moved from.
                                   if (f && seen.insert(f->ID).second) out.push_back(std::move(*f));
                                 });
  if (!r) return Fail(r.error());
  return out;
}

Result<std::vector<Found>> findYeelight(const platform::Context& ctx) {
  auto conn = platform::net::UDPConn::Listen(Addr{platform::net::IP::V4Any(), 0});
  if (!conn) return Fail(conn.error());
  auto found = Discover(ctx, **conn, kSearchAddress, kSearchWait);
  (void)(*conn)->Close();
  // The result is held across the close, so the socket is closed after a failed search as well.
  return found;
}

}  // namespace brivanta::drivers::yeelight
