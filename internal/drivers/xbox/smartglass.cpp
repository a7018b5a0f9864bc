/*
 * Builds and reads the console's datagrams and runs the exchanges that carry them. LiveID and
 * Address bring typed text into the form the rest expects; the client then opens a socket per
 * exchange through conn, sends a request and closes the socket. Discover passes each reply from
 * the console to ParseDiscovery and keeps reading until one is accepted or time runs out. The
 * checks against a reply's end sit in one small reader class.
 */
#include "internal/drivers/xbox/smartglass.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::xbox {

using platform::Errorf;
using platform::Fail;
using platform::Result;

// HomeDevice::read recognises this with platform::Is and takes it as "off"; every other error
// there is a failure.
const platform::Error ErrNoAnswer = platform::Error::Sentinel("xbox: no answer");

namespace {

constexpr std::size_t kDatagramLimit = 2048;

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Reads big-endian fields from a datagram; any read past its end fails.
class reader {
 public:
  explicit reader(std::span<const std::uint8_t> d) : d_(d) {}
  bool u16(std::uint16_t& v) {
    if (d_.size() - at_ < 2) return false;
    v = static_cast<std::uint16_t>(d_[at_] << 8 | d_[at_ + 1]);
    at_ += 2;
    return true;
  }
  // All 4 bytes are checked first, so a failed read leaves the position where it was.
  bool u32(std::uint32_t& v) {
    std::uint16_t hi = 0, lo = 0;
    if (d_.size() - at_ < 4 || !u16(hi) || !u16(lo)) return false;
    v = static_cast<std::uint32_t>(hi) << 16 | lo;
    return true;
  }
  bool skip(std::size_t n) {
    if (d_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  // A 2-byte length, that many bytes, and one terminating byte.
  bool text(std::string& s) {
    std::uint16_t n = 0;
    // The sum is made in size_t: a length of 65535 needs 65536 bytes, which 16 bits would wrap to
    // 0. The terminating byte is counted but its value isn't checked.
    if (!u16(n) || d_.size() - at_ < static_cast<std::size_t>(n) + 1) return false;
    s.assign(reinterpret_cast<const char*>(d_.data() + at_), n);
    at_ += static_cast<std::size_t>(n) + 1;
    return true;
  }
  // Only the first n bytes from here on are read.
  bool limit(std::size_t n) {
    if (d_.size() - at_ < n) return false;
    d_ = d_.first(at_ + n);
    return true;
  }

 private:
  std::span<const std::uint8_t> d_;
  // Never passes d_.size(): each method checks before it advances. That keeps the unsigned
  // d_.size() - at_ from wrapping, so a new method must check first too.
  std::size_t at_ = 0;
};

bool alnumUpper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<std::string> LiveID(std::string_view text) {
  const std::string id = platform::ToUpperASCII(platform::TrimSpace(text));
  // The length is tested before the characters, so a 16-character text with a dash gets the second
  // sentence and a shorter one the first.
  if (id.size() != 16) return Fail("the live ID has 16 letters and digits, such as FD00123456789ABC");
  if (!std::all_of(id.begin(), id.end(), alnumUpper)) return Fail("the live ID has only letters and digits");
  return id;
}

// Exactly one colon splits host from port; two or more without brackets mean a bare IPv6 host, so
// "fe80::1" becomes "[fe80::1]:5050". The port's digits and range are checked later, in conn.
Result<std::string> Address(std::string_view text) {
  const std::string t = platform::TrimSpace(text);
  std::string host = t, port = std::to_string(kPort);
  if (t.starts_with('[')) {
    const auto close = t.find(']');
    if (close != std::string::npos && close + 1 < t.size() && t[close + 1] == ':') {
      // For "[fe80::1]:6000" the bracket closes at index 8: the host is the 7 characters from
      // index 1, the port starts at index 10.
      host = t.substr(1, close - 1);
      port = t.substr(close + 2);
    } else if (close == t.size() - 1) {
      host = t.substr(1, close - 1);
    }
  } else if (const auto colon = t.find(':'); colon != std::string::npos && t.find(':', colon + 1) == std::string::npos) {
    host = t.substr(0, colon);
    port = t.substr(colon + 1);
  }
  // An unclosed "[::1" matched neither bracket form and still carries its bracket, so it is
  // refused here.
  if (host.empty() || host.find('/') != std::string::npos || host.find(' ') != std::string::npos ||
      host.find_first_of("[]") != std::string::npos) {
    return Fail(Errorf("{} isn't an address such as 192.168.1.40", platform::Quote(t)));
  }
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : host + ":" + port;
}

std::vector<std::uint8_t> discoveryRequest() {
  std::vector<std::uint8_t> b;
  put16(b, 0xDD00);  // discovery request
  // Counts what follows the version: 4 bytes of flags and three 2-byte fields.
  put16(b, 10);      // payload length
  put16(b, 0);       // version
  put16(b, 0);       // flags, 4 bytes
  put16(b, 0);
  put16(b, 3);  // client type
  put16(b, 0);  // lowest protocol version
  put16(b, 2);  // highest protocol version
  return b;
}

std::vector<std::uint8_t> powerOnRequest(std::string_view liveID) {
  std::vector<std::uint8_t> b;
  const auto n = static_cast<std::uint16_t>(liveID.size());
  put16(b, 0xDD02);  // power on
  // Counts the ID's 2-byte length, the ID and its zero byte, but not the two words in between: 19
  // for an ID of 16, in a datagram of 27 bytes.
  put16(b, static_cast<std::uint16_t>(n + 3));
  put16(b, 0);
  put16(b, 2);
  put16(b, n);
  b.insert(b.end(), liveID.begin(), liveID.end());
  b.push_back(0);
  return b;
}

Result<Discovery> ParseDiscovery(std::span<const std::uint8_t> datagram) {
  const platform::Error shortAnswer("xbox: short discovery response");
  reader r(datagram);
  std::uint16_t type = 0, length = 0, version = 0, device = 0;
  if (!r.u16(type)) return Fail(shortAnswer);
  if (type != 0xDD01) return Fail(Errorf("xbox: message type {:#06x}, not a discovery response", type));
  if (!r.u16(length)) return Fail(shortAnswer);
  // The payload length counts from after the 6 header bytes.
  if (!r.u16(version)) return Fail(shortAnswer);
  // Cuts the view to the payload: a length beyond the datagram fails here, and bytes after the
  // payload can't be taken for fields.
  if (!r.limit(length)) return Fail(shortAnswer);
  if (version != 0 && version != 2) return Fail(Errorf("xbox: discovery version {}", version));
  Discovery d;
  std::uint16_t certificate = 0;
  // The calls run left to right and stop at the first failure, so their order is the order on the
  // wire. The certificate is stepped over, yet it must lie wholly inside the payload.
  if (!r.u32(d.Flags) || !r.u16(device) || !r.text(d.Name) || !r.text(d.UUID) || !r.u32(d.LastError) ||
      !r.u16(certificate) || !r.skip(certificate)) {
    return Fail(shortAnswer);
  }
  return d;
}

std::chrono::milliseconds Client::timeout() const {
  return Timeout.count() > 0 ? Timeout : std::chrono::milliseconds(2000);
}

Result<Dialed> Client::conn(const platform::Context& ctx) const {
  if (Dial) return Dial(ctx, "udp", Addr);
  // host:port as Address wrote it.
  std::string_view host = Addr, port;
  // The last colon is the port's, even in "[fe80::1]:5050"; the brackets left around the host come
  // off before the lookup.
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  unsigned p = 0;
  for (char c : port) {
    // The range is tested after each digit, so p is at most 65535 before the next multiplication
    // and can't overflow however long the text is.
    if (c < '0' || c > '9' || (p = p * 10 + static_cast<unsigned>(c - '0')) > 65535) {
      return Fail(Errorf("dial udp {}: invalid port", Addr));
    }
  }
  if (port.empty() || p == 0) return Fail(Errorf("dial udp {}: missing port in address", Addr));
  auto ips = platform::net::LookupIP(ctx, host);
  if (!ips) return Fail(platform::Wrap(ips.error(), "dial udp"));
  // Unmapping turns an IPv4 address in IPv6 form into plain IPv4, so the socket opened next is of
  // the matching family.
  const platform::net::IP ip = ips->front().Unmap();
  auto c = platform::net::UDPConn::Listen({ip.Is4() ? platform::net::IP::V4Any() : platform::net::IP::V6Any(), 0});
  if (!c) return Fail(c.error());
  const platform::net::Addr peer{ip, static_cast<std::uint16_t>(p)};
  // Tied to the console, so a host that refuses the port says so at once.
  if (auto tied = (*c)->Connect(peer); !tied) return Fail(tied.error());
  return Dialed{std::move(*c), peer};
}

Result<void> Client::PowerOn(const platform::Context& ctx, std::string_view liveID) const {
  auto [c, cancel] = platform::WithTimeout(ctx, timeout());
  auto d = conn(c);
  if (!d) return Fail(d.error());
  const std::vector<std::uint8_t> req = powerOnRequest(liveID);
  Result<void> r;
  // The first failed write ends the loop, and its error is returned after the socket is closed.
  for (int i = 0; i < 3 && r; ++i) r = d->Conn->WriteTo(c, req, d->Peer);
  (void)d->Conn->Close();
  return r;
}

Result<Discovery> Client::Discover(const platform::Context& ctx) const {
  auto [c, cancel] = platform::WithTimeout(ctx, timeout());
  auto d = conn(c);
  if (!d) return Fail(d.error());
  // Closes the socket on every way out of the loop below.
  struct closer {
    platform::net::PacketConn& conn;
    ~closer() { (void)conn.Close(); }
  } close{*d->Conn};
  if (auto w = d->Conn->WriteTo(c, discoveryRequest(), d->Peer); !w) return Fail(w.error());
  std::vector<std::uint8_t> buf(kDatagramLimit);
  for (;;) {
    // All reads share one deadline, so a stream of skipped datagrams can't prolong the exchange.
    auto got = d->Conn->ReadFrom(c, buf);
    if (!got) {
      const platform::Error& e = got.error();
      if (platform::Is(e, platform::net::ErrTimeout) || platform::Is(e, platform::ErrDeadlineExceeded)) {
        // The exchange's deadline (or the caller's, when earlier) passed:
        // the console is silent. A cancel is the caller's own end.
        if (auto end = ctx.Err(); end && platform::Is(*end, platform::ErrCanceled)) return Fail(*end);
        return Fail(ErrNoAnswer);
      }
      // A refused port ends up here, distinct from silence.
      return Fail(e);
    }
    // A socket from Dial need not be tied to the console, so the sender is compared here too.
    if (got->from.ip.Unmap() != d->Peer.ip.Unmap() || got->from.port != d->Peer.port) continue;
    if (auto parsed = ParseDiscovery(std::span<const std::uint8_t>(buf.data(), got->size))) return parsed;
  }
}

}  // namespace brivanta::drivers::xbox
