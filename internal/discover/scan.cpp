/*
 * Searches the local network by SSDP and DNS-SD at the same time and merges the results into one
 * Scan. SSDP sends one search and passes each datagram it receives to ParseSSDP, which either
 * yields an Answer or drops it. Listen runs SSDP in a task while it browses on the calling thread,
 * then waits for that task before it looks at either result. The two sides share only the answers
 * vector and a one-slot channel that carries the search's outcome.
 */
#include "internal/discover/scan.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "platform/chan.h"
#include "platform/net/udp.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::discover {

using platform::net::IP;

std::string_view SSDPSearch() {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n";
}

namespace {

// Empty text is not a number, so a version such as "HTTP/.1" is refused.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line without its "\r\n" or "\n", or nothing at the end of the text.
std::optional<std::string_view> nextLine(std::string_view& rest) {
  const auto nl = rest.find('\n');
  // A last piece without its "\n" is not a line. ParseSSDP relies on this to refuse a head that
  // was cut off in the middle.
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<Answer> ParseSSDP(std::span<const std::uint8_t> datagram, const IP& from) {
  // Only the first 4096 bytes are looked at; a head whose closing empty line lies beyond them is
  // refused.
  std::string_view rest(reinterpret_cast<const char*>(datagram.data()), std::min<std::size_t>(datagram.size(), 4096));
  auto status = nextLine(rest);
  if (!status) return std::nullopt;
  // "HTTP/1.1 200 OK": the version, a blank, a three-digit code.
  const auto sp = status->find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  const std::string_view proto = status->substr(0, sp), code = status->substr(sp + 1, 3);
  if (!proto.starts_with("HTTP/")) return std::nullopt;
  const std::string_view version = proto.substr(5);
  const auto dot = version.find('.');
  if (dot == std::string_view::npos || !digits(version.substr(0, dot)) || !digits(version.substr(dot + 1))) {
    return std::nullopt;
  }
  // substr may give fewer than three characters or take in the blank: "HTTP/1.1 20 OK" yields "20
  // ", which fails the digit test.
  if (!digits(code) || code.size() != 3) return std::nullopt;
  // Refuses a longer code. In "HTTP/1.1 2000 OK" the blank is at 8, the code reads "200", and
  // position 12 holds another "0". A line that ends right after the code is accepted.
  if (status->size() > sp + 4 && (*status)[sp + 4] != ' ') return std::nullopt;
  Answer a;
  a.From = from;
  // Flags, not empty values, mark a header as seen, so the first one counts even when it is empty:
  // "ST:" followed by "ST: x" leaves ST empty.
  bool server = false, st = false, usn = false;
  for (;;) {
    auto line = nextLine(rest);
    if (!line) return std::nullopt;  // the head must end with an empty line
    if (line->empty()) break;
    if (line->front() == ' ' || line->front() == '\t') continue;  // a folded continuation
    const auto colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line->substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    const std::string value(trim(line->substr(colon + 1)));
    if (platform::EqualFoldASCII(name, "server") && !server) {
      a.Server = value;
      server = true;
    } else if (platform::EqualFoldASCII(name, "st") && !st) {
      a.ST = value;
      st = true;
    } else if (platform::EqualFoldASCII(name, "usn") && !usn) {
      a.USN = value;
      usn = true;
    }
  }
  if (code != "200") return std::nullopt;
  return a;
}

std::vector<Neighbor> ARP() { return {}; }

platform::Result<std::vector<Answer>> SSDP(const platform::Context& ctx, std::chrono::steady_clock::duration wait,
                                           const platform::net::Interface* ifi, platform::Clock& clock) {
  using platform::net::Addr;
  IP local = IP::V4Any();
  if (ifi) {
    // Unmap lets an IPv4 address written in its IPv6-mapped form count as IPv4.
    auto v4 = std::find_if(ifi->addrs.begin(), ifi->addrs.end(), [](const auto& a) { return a.ip.Unmap().Is4(); });
    if (v4 == ifi->addrs.end()) return platform::Fail(platform::Errorf("ssdp: interface {} has no IPv4 address", ifi->name));
    local = v4->ip.Unmap();
  }
  // Port 0 lets the system pick a free port; responders send their answers back to it.
  auto conn = platform::net::UDPConn::Listen(Addr{local, 0});
  if (!conn) return platform::Fail(conn.error());
  // The search goes out on the chosen interface, not the default route's.
  if (ifi) {
    if (auto r = (*conn)->SetMulticastInterface(ifi->index); !r) {
      (void)(*conn)->Close();
      return platform::Fail(r.error());
    }
  }
  const std::string_view msg = SSDPSearch();
  const Addr group{IP::V4(239, 255, 255, 250), 1900};
  auto sent = (*conn)->WriteTo(ctx, std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()), group);
  if (!sent) {
    (void)(*conn)->Close();
    return platform::Fail(sent.error());
  }
  // The wait runs on the given clock: its timer ends the search's own
  // context, as the caller's context ending does.
  auto [search, endSearch] = platform::WithCancel(ctx);
  const platform::Clock::Timer waited = clock.AfterFunc(wait, endSearch);
  std::vector<Answer> out;
  std::set<IP> seen;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    // The wait's end or the context's ends the search with what came so far.
    auto got = (*conn)->ReadFrom(search, buf);
    // Any failed read ends the loop without an error, so silence gives an empty list rather than a
    // failure.
    if (!got) break;
    const IP from = got->from.ip.Unmap();
    auto a = ParseSSDP(std::span<const std::uint8_t>(buf.data(), got->size), from);
    // An address is remembered only after a good answer. A host that sends garbage, then a 404,
    // then two good answers is listed once, with the first good one.
    if (!a || seen.count(from)) continue;
    seen.insert(from);
    out.push_back(std::move(*a));
  }
  endSearch();
  (void)(*conn)->Close();
  return out;
}

platform::Result<Scan> Listen(const platform::Context& ctx, const platform::net::Interface& ifi,
                              std::chrono::steady_clock::duration wait, const Tables& tables) {
  Scan scan;
  // The single slot lets the task send its outcome and finish while the browse is still running.
  // It also gives the TrySend below room when no task started and nobody is receiving yet.
  platform::Chan<std::optional<platform::Error>> done(1);
  std::vector<Answer> answers;
  platform::TaskGroup tasks;
  const bool searching = tasks.Go("ssdp", [&] {
    auto r = SSDP(ctx, wait, &ifi);
    std::optional<platform::Error> err;
    if (r) {
      answers = std::move(*r);
    } else {
      err = r.error();
    }
    (void)done.Send(platform::Context::Background(), std::move(err));
  });
  // Without its task the search fails as one that could not be made.
  if (!searching) (void)done.TrySend(platform::Error("ssdp: no task for the search"));
  tandrel::mdns::Browser browser{.Interface = ifi};
  // The browse uses the same wait as the search, so a scan lasts about one wait rather than two.
  auto found = browser.Browse(ctx, wait, tables.ServiceTypes());
  auto ssdp_err = done.Recv(platform::Context::Background());
  // The task refers to locals of this function, so it must be finished before any return below and
  // before answers is moved.
  tasks.Wait();
  if (!found) return platform::Fail(found.error());
  scan.MDNS = std::move(*found);
  scan.SSDP = std::move(answers);
  // The outer optional is the channel's, the inner one the search's error. When the browse found
  // something, a failed search only leaves SSDP empty.
  if (ssdp_err && *ssdp_err && scan.MDNS.empty()) return platform::Fail(**ssdp_err);
  scan.Neighbors = ARP();
  return scan;
}

}  // namespace brivanta::discover
