// The live view: the request, the live-view server's address and its
// checks, the connection, the frames, and the view's three tasks.
#include "internal/drivers/blink/live.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "internal/mpegts/demuxer.h"
#include "internal/transcode/transcode.h"
#include "internal/webtls/tls_conn.h"
#include "platform/buffered_reader.h"
#include "platform/json_record.h"
#include "platform/task.h"

namespace brivanta::drivers::blink {

namespace {

namespace pj = platform::json;
using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::net::IP;
using namespace std::chrono_literals;

constexpr auto kConflictWait = 3s;
constexpr auto kDoneLimit = 10s;
constexpr auto kKeepEvery = 1s;
constexpr int kCounterEvery = 10;
// The cloud's polling interval is taken up to an hour: the number comes
// from the cloud, and one past what the clock can add would overflow the
// wait it becomes.
constexpr std::int64_t kMostPoll = 3600;
constexpr std::size_t kReadBuffer = 64u << 10;
constexpr std::size_t kFrameHeader = 9;
constexpr std::uint8_t kMediaFrame = 0x00;
constexpr std::uint8_t kCounterFrame = 0x0A;
constexpr std::uint8_t kKeepFrame = 0x12;
constexpr std::uint32_t kKeepNumber = 1000;
constexpr std::size_t kKeepPayload = 24;
constexpr std::uint8_t kTSSync = 0x47;
constexpr int kCommandRunning = 908;
constexpr std::uint8_t kNalSPS = 7, kNalPPS = 8;

const Error kNoServer("blink: live view: no server in the reply");
const Error kNotImmis("blink: live view: not an immis address");
const Error kNoClient("blink: live view: no client ID");

void putU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::vector<std::uint8_t> frameBytes(std::uint8_t type, std::uint32_t number, std::size_t length) {
  std::vector<std::uint8_t> b(kFrameHeader + length, 0);
  b[0] = type;
  putU32(&b[1], number);
  putU32(&b[5], static_cast<std::uint32_t>(length));
  return b;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "host:port" (an IPv6 host in brackets) taken apart.
std::optional<std::pair<std::string, std::uint16_t>> hostPort(std::string_view a) {
  std::string_view host, port;
  if (a.starts_with("[")) {
    const std::size_t close = a.find(']');
    if (close == std::string_view::npos || a.substr(close + 1, 1) != ":") return std::nullopt;
    host = a.substr(1, close - 1);
    port = a.substr(close + 2);
  } else {
    const std::size_t colon = a.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  std::uint16_t p = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (host.empty() || port.empty() || ec != std::errc{} || end != port.data() + port.size()) return std::nullopt;
  return std::pair{std::string(host), p};
}

bool inside(const IP& ip, std::initializer_list<std::uint8_t> prefix, int bits) {
  const auto b = ip.Bytes();
  int i = 0;
  for (std::uint8_t want : prefix) {
    const int take = std::min(8, bits - i * 8);
    if (take <= 0) break;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
    if ((b[static_cast<std::size_t>(i)] & mask) != (want & mask)) return false;
    ++i;
  }
  return true;
}

}  // namespace

Result<liveInfo> decodeLiveInfo(std::string_view text) {
  liveInfo l;
  if (auto r = pj::DecodeText(
          text, {{"command_id", &l.CommandID}, {"polling_interval", &l.Poll}, {"server", &l.Server}},
          {.fold = pj::Fold::kExact});
      !r) {
    return Fail(r.error());
  }
  return l;
}

bool publicIP(const IP& given) {
  const IP ip = given.Unmap();
  if (!ip.IsValid() || ip.IsUnspecified() || ip.IsLoopback() || ip.IsMulticast() || ip.IsLinkLocalUnicast()) {
    return false;
  }
  if (ip.Is4()) {
    if (inside(ip, {255, 255, 255, 255}, 32)) return false;
    if (inside(ip, {10}, 8) || inside(ip, {172, 16}, 12) || inside(ip, {192, 168}, 16)) return false;
    if (inside(ip, {100, 64}, 10)) return false;
    return true;
  }
  if (inside(ip, {0xfc}, 7)) return false;
  return true;
}

bool publicHost(std::string_view host) {
  const std::string h = lowerASCII(host);
  if (h.empty() || h == "localhost" || h.ends_with(".localhost") || h.ends_with(".local")) return false;
  if (auto ip = IP::Parse(h)) return publicIP(*ip);
  return h.find('%') == std::string::npos && h.find('/') == std::string::npos;
}

Result<immisAddress> immisTarget(std::string_view server) {
  const std::size_t sep = server.find("://");
  if (sep == std::string_view::npos || lowerASCII(server.substr(0, sep)) != "immis") return Fail(kNotImmis);
  std::string_view rest = server.substr(sep + 3);
  const std::size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  const std::string_view after = authEnd == std::string_view::npos ? std::string_view{} : rest.substr(authEnd);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string host;
  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(kNotImmis);
    host = authority.substr(1, close - 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty() && !tail.starts_with(":")) return Fail(kNotImmis);
    if (!tail.empty()) port = tail.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  std::uint16_t portNumber = 443;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (ec != std::errc{} || end != port.data() + port.size()) return Fail(kNotImmis);
  }
  if (!publicHost(host)) {
    return Fail(Error(fmt::format("blink: live view: \"{}\" isn't a server on the internet", host)));
  }
  const std::string id = queryValue(after, "client_id");
  std::uint32_t client = 0;
  const auto [idEnd, idErr] = std::from_chars(id.data(), id.data() + id.size(), client);
  if (id.empty() || idErr != std::errc{} || idEnd != id.data() + id.size()) return Fail(kNoClient);

  std::string_view path = after.substr(0, after.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  std::string segment = unescapeURL(slash == std::string_view::npos ? path : path.substr(slash + 1), false);
  if (const std::size_t cut = segment.find("__"); cut != std::string::npos) segment.resize(cut);

  immisAddress a;
  a.Host = host;
  a.Dial = platform::net::JoinHostPort(host, portNumber);
  a.ConnectionID = std::move(segment);
  a.ClientID = client;
  return a;
}

std::array<std::uint8_t, kAuthHeaderSize> authHeader(std::string_view serial, std::uint32_t clientID,
                                                     std::string_view connectionID) {
  std::array<std::uint8_t, kAuthHeaderSize> h{};
  putU32(&h[0], 40);
  putU32(&h[4], 16);
  std::copy_n(serial.begin(), std::min<std::size_t>(serial.size(), 16), h.begin() + 8);
  putU32(&h[24], clientID);
  h[28] = 0x01;
  h[29] = 0x08;
  putU32(&h[30], 64);
  putU32(&h[98], 16);
  std::copy_n(connectionID.begin(), std::min<std::size_t>(connectionID.size(), 16), h.begin() + 102);
  putU32(&h[118], 1);
  return h;
}

std::vector<std::uint8_t> counterKeepAlive(std::uint32_t n) { return frameBytes(kCounterFrame, n, 0); }

std::vector<std::uint8_t> keepAlive() { return frameBytes(kKeepFrame, kKeepNumber, kKeepPayload); }

Error readFrames(const Context& ctx, platform::Stream& s,
                 const std::function<void(std::uint8_t, cloudlive::ByteView)>& fn) {
  platform::BufferedReader in(ctx, s, kReadBuffer);
  std::array<std::uint8_t, kFrameHeader> h{};
  std::vector<std::uint8_t> payload;
  for (;;) {
    if (auto r = in.ReadFull(h); !r) return r.error();
    const std::uint32_t length = getU32(&h[5]);
    if (length == 0) continue;
    if (length > kMostFrame) return Error(fmt::format("a {}-byte packet", length));
    payload.resize(length);
    if (auto r = in.ReadFull(payload); !r) {
      return platform::Is(r.error(), platform::ErrEOF) ? platform::ErrUnexpectedEOF : r.error();
    }
    fn(h[0], payload);
  }
}

Dialer immisDialer(immisOptions o) {
  using Opened = Result<std::unique_ptr<platform::net::Conn>>;
  return [o = std::move(o)](const Context& ctx, const std::string& address) -> Opened {
    const auto hp = hostPort(address);
    if (!hp) return Fail(kNotImmis);
    const auto& [host, port] = *hp;
    auto ips = o.Lookup ? o.Lookup(ctx, host) : platform::net::LookupIP(ctx, host);
    if (!ips) return Fail(Error::Wrapping(fmt::format("blink: live view: {}", ips.error().Text()), ips.error()));
    std::optional<Error> last;
    bool any = false;
    for (const IP& ip : *ips) {
      // The address itself is checked, not only the name: a public-looking
      // name may resolve into the home network.
      if (!(o.Allowed ? o.Allowed(ip) : publicIP(ip))) continue;
      any = true;
      auto tcp = platform::net::DialTCP(ctx, ip.String(), port);
      if (!tcp) {
        last = tcp.error();
        continue;
      }
      auto tls = webtls::ClientTLS(ctx, std::move(*tcp), host, o.RootsPEM);
      if (!tls) return Fail(Error::Wrapping(fmt::format("blink: live view: {}", tls.error().Text()), tls.error()));
      return std::move(*tls);
    }
    if (!any) return Fail(Error(fmt::format("blink: live view: \"{}\" isn't a server on the internet", host)));
    return Fail(Error::Wrapping(fmt::format("blink: live view: {}", last->Text()), *last));
  };
}

Dialer dialImmis(const std::string& rootsPEM) { return immisDialer({.RootsPEM = rootsPEM}); }

Result<liveInfo> startLive(const Context& ctx, Client& c, const Camera& cam, platform::Clock& clock) {
  static const std::string kBody = R"({"intent":"liveview","motion_event_start_time":null})";
  const std::string url = c.actionURL("liveview", cam);
  auto body = c.call(ctx, "POST", url, "live view", kBody);
  if (!body) {
    const StatusError* se = platform::As<StatusError>(body.error());
    if (se == nullptr || se->Code != 409) return Fail(body.error());
    if (auto slept = clock.Sleep(ctx, kConflictWait); !slept) return Fail(body.error());
    body = c.call(ctx, "POST", url, "live view", kBody);
    if (!body) return Fail(body.error());
  }
  auto info = decodeLiveInfo(*body);
  if (!info) return Fail(Error::Wrapping(fmt::format("blink: live view: {}", info.error().Text()), info.error()));
  if (info->Server.empty() || info->CommandID == 0) return Fail(kNoServer);
  return info;
}

// ---- the running view ----

liveStream::liveStream(std::shared_ptr<Client> c, Camera cam, liveInfo info, std::unique_ptr<platform::net::Conn> conn,
                       hapcam::Sink sink, platform::LogFunc logf, platform::Clock& clock, bool useFF)
    : c_(std::move(c)),
      cam_(std::move(cam)),
      name_("blink camera " + (cam_.Name.empty() ? fmt::format("{}", cam_.ID) : cam_.Name)),
      info_(std::move(info)),
      conn_(std::move(conn)),
      logf_(std::move(logf)),
      clock_(clock),
      feed_(std::move(sink), name_, logf_, useFF),
      ctx_(Context::Background()),
      done_(Context::Background()) {
  std::tie(ctx_, cancel_) = platform::WithCancel(Context::Background());
  std::tie(done_, setDone_) = platform::WithCancel(Context::Background());
  // The keep-alive and the watch end with ctx_, which Close cancels; the
  // reader with the connection, which Close closes.
  const bool started = tasks_.Go(name_ + " keep-alive", [this] { keep(); }) &&
                       tasks_.Go(name_ + " command watch", [this] { watch(); }) &&
                       tasks_.Go(name_ + " live view", [this] { run(); });
  if (!started) {
    Close();
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kDoneLimit);
    (void)c_->commandDone(ctx, cam_.NetworkID, info_.CommandID);
    cancel();
    setDone_();
  }
}

liveStream::~liveStream() { Close(); }

void liveStream::log(const std::string& line) const {
  if (logf_) logf_(line);
}

void liveStream::Close() {
  if (!feed_.Close()) return;
  cancel_();
  (void)conn_->Close();  // ends the reader
}

void liveStream::run() {
  mpegts::Demuxer d;
  d.OnFrame = [this](bool video, bool key, std::uint32_t pts, mpegts::ByteView data) { frame(video, key, pts, data); };
  const Error end = readFrames(ctx_, *conn_, [&d](std::uint8_t type, cloudlive::ByteView payload) {

    if (type == kMediaFrame && payload[0] == kTSSync) d.Write(payload);
  });
  ended(end);
  Close();
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), kDoneLimit);
  (void)c_->commandDone(ctx, cam_.NetworkID, info_.CommandID);
  cancel();
  setDone_();
}

void liveStream::ended(const Error& err) {
  if (feed_.Closed() || platform::Is(err, platform::ErrEOF)) return;
  log(fmt::format("{}: live view ended: {}", name_, err.Text()));
}

void liveStream::keep() {
  std::uint32_t counter = 0;
  auto next = clock_.Now();
  for (int tick = 0;; ++tick) {
    std::vector<std::uint8_t> out;
    if (tick % kCounterEvery == 0) out = counterKeepAlive(++counter);
    const auto k = keepAlive();
    out.insert(out.end(), k.begin(), k.end());
    if (auto w = conn_->Write(ctx_, out); !w) {
      Close();
      return;
    }
    next += kKeepEvery;
    if (!clock_.SleepUntil(ctx_, next)) return;
  }
}

void liveStream::watch() {
  const auto every = std::chrono::seconds(info_.Poll > 0 ? std::min(info_.Poll, kMostPoll) : 1);
  for (;;) {
    // A whole interval after the last check, however long that took: a slow
    // cloud is not asked again at once to catch up.
    if (!clock_.Sleep(ctx_, every)) return;
    auto s = c_->commandStatus(ctx_, cam_.NetworkID, info_.CommandID);
    if (!s) {
      if (!ctx_.Done()) log(fmt::format("{}: live view: {}", name_, s.error().Text()));
      continue;
    }
    bool over = s->Code != kCommandRunning;
    for (const CommandStatus::Step& step : s->Commands) {
      if (step.ID == info_.CommandID && step.State != "new" && step.State != "running") over = true;
    }
    if (over) {
      Close();
      return;
    }
  }
}

void liveStream::frame(bool video, bool key, std::uint32_t time, cloudlive::ByteView data) {
  if (video) {
    picture(key, time, data);
  } else if (feed_.WantsSound()) {
    feed_.Sound(data, time);
  }
}

void liveStream::picture(bool key, std::uint32_t time, cloudlive::ByteView au) {
  const std::vector<cloudlive::ByteView> units = mpegts::NALUs(au);
  bool ownSPS = false;
  for (const cloudlive::ByteView u : units) {
    const std::uint8_t type = u[0] & 0x1F;
    if (type == kNalSPS) {
      sps_.assign(u.begin(), u.end());
      ownSPS = true;
    } else if (type == kNalPPS) {
      pps_.assign(u.begin(), u.end());
    }
  }
  if (!started_) {
    if (!key) return;
    started_ = true;
  }
  static const std::vector<cloudlive::Bytes> kNone;
  const bool lend = key && !ownSPS && !sps_.empty() && !pps_.empty();
  feed_.Video(units, key, lend ? std::vector<cloudlive::Bytes>{sps_} : kNone,
              lend ? std::vector<cloudlive::Bytes>{pps_} : kNone, time);
}

Result<std::shared_ptr<hapcam::Stream>> openLive(const Context& ctx, const std::shared_ptr<Client>& c,
                                                 const Dialer& dial, platform::LogFunc logf, const Camera& cam,
                                                 hapcam::Sink sink, platform::Clock& clock) {
  auto info = startLive(ctx, *c, cam, clock);
  if (!info) return Fail(info.error());
  auto connect = [&]() -> Result<std::unique_ptr<platform::net::Conn>> {
    auto target = immisTarget(info->Server);
    if (!target) return Fail(target.error());
    auto conn = dial ? dial(ctx, target->Dial) : dialImmis(c->Cloud().RootsPEM)(ctx, target->Dial);
    if (!conn) return Fail(conn.error());
    const auto header = authHeader(cam.Serial, target->ClientID, target->ConnectionID);
    if (auto w = (*conn)->Write(ctx, header); !w) {
      (void)(*conn)->Close();
      return Fail(w.error());
    }
    return conn;
  };
  auto conn = connect();
  if (!conn) {
    auto [done, cancel] = platform::WithTimeout(Context::Background(), kDoneLimit);
    (void)c->commandDone(done, cam.NetworkID, info->CommandID);
    cancel();
    return Fail(conn.error());
  }
  return std::shared_ptr<hapcam::Stream>(std::make_shared<liveStream>(
      c, cam, std::move(*info), std::move(*conn), std::move(sink), std::move(logf), clock, transcode::Available()));
}

}  // namespace brivanta::drivers::blink
