/*
 * Turns the web page's listen address into what the companion app needs to find it: a DNS-SD
 * record, and a function that reports host, addresses, port and certificate pin. Both start from
 * the same split into host and port. They differ for a loopback address, which gets no record but
 * is still reported by whereFunc.
 */
#include "internal/helper/web_where.h"

#include <unistd.h>

#include <cctype>
#include <climits>

#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::helper {
namespace {

constexpr const char* kDisplayName = "Brivanta Helper";
// In bytes: a DNS label, which the instance name is, holds no more.
constexpr std::size_t kMaxInstance = 63;

// Splits "host:port" or "[v6]:port"; false when it doesn't split.
bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
  if (!addr.empty() && addr[0] == '[') {
    const auto close = addr.find("]:");
    if (close == std::string::npos) return false;
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
    return port.find(':') == std::string::npos;
  }
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  return host.find(':') == std::string::npos;  // a bare IPv6 address needs brackets
}

int portNumber(const std::string& p) {
  // Five digits at most keep n below 100 000, so it can't overflow. The range of ports is left to
  // the caller.
  if (p.empty() || p.size() > 5) return -1;
  int n = 0;
  for (char c : p) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string withoutLocal(std::string h) {
  // Cuts the six characters of ".local": "den-pc.local" becomes "den-pc".
  if (h.size() > 5 && h.ends_with(".local")) h.resize(h.size() - 6);
  return h;
}

std::string systemHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is held back, so the text ends in a zero even if the name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return withoutLocal(buf);
}

}  // namespace

std::vector<tandrel::mdns::Service> webService(const std::string& webAddr, const std::string& hostName,
                                               const std::string& version) {
  std::string host, port;
  if (!splitHostPort(webAddr, host, port)) return {};
  const int p = portNumber(port);
  if (p < 1 || p > 65535) return {};
  if (host == "localhost") return {};
  if (auto ip = platform::net::IP::Parse(host); ip && ip->IsLoopback()) return {};
  const std::string name = withoutLocal(platform::TrimSpace(hostName));
  std::string instance = name.empty() ? kDisplayName : std::string(kDisplayName) + " on " + name;
  // Cuts between characters, so the name stays valid UTF-8.
  instance = std::string(platform::CutUTF8(instance, kMaxInstance));
  return {tandrel::mdns::Service{instance, tandrel::mdns::Name{{"_brivanta", "_tcp", "local"}},
                                 static_cast<std::uint16_t>(p), {"v=" + version}}};
}

std::function<Where()> whereFunc(const std::string& webAddr, const std::string& pin) {
  std::string host, port;
  int webPort = 0;
  if (splitHostPort(webAddr, host, port)) {
    webPort = std::max(portNumber(port), 0);
  } else {
    // A failed split may have left part of the address here.
    host.clear();
  }
  // Holds copies, so it outlives the arguments; host name and interfaces are read anew at each
  // call.
  return [host, webPort, pin] {
    Where w;
    w.Host = systemHostName();
    auto ip = platform::net::IP::Parse(host);
    if (ip && !ip->IsUnspecified()) {
      w.Addresses = {ip->String()};
    } else if (host.empty() || ip) {
      w.Addresses = networkAddresses(platform::net::Interfaces);
    } else {
      w.Addresses = {host};
    }
    w.WebPort = webPort;
    w.WebCert = pin;
    return w;
  };
}

std::vector<std::string> networkAddresses(
    const std::function<platform::Result<std::vector<platform::net::Interface>>()>& list) {
  auto all = list();
  if (!all) return {};
  std::vector<std::string> out;
  for (const auto& ifi : *all) {
    if (!ifi.up || ifi.loopback) continue;
    for (const auto& a : ifi.addrs) {
      const platform::net::IP ip = a.ip.Unmap();
      if (ip.Is4() && !ip.IsLoopback() && !ip.IsLinkLocalUnicast()) out.push_back(ip.String());
    }
  }
  return out;
}

}  // namespace brivanta::helper
