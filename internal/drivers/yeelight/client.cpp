#include "internal/drivers/yeelight/client.h"

#include <algorithm>
#include <charconv>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/json_raw.h"
#include "platform/strings.h"

namespace brivanta::drivers::yeelight {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

const char* const kProps[] = {"power", "bright", "ct", "rgb", "hue", "sat", "color_mode", "name"};
constexpr std::size_t kPropCount = std::size(kProps);

// Reads a connection a line at a time, each line at most kMaxLine bytes.
class lineReader {
 public:
  explicit lineReader(platform::net::Conn& c) : c_(c) {}

  // The next line without its line end; ErrEOF when the connection ends
  // before one.
  Result<std::string> next(const platform::Context& ctx) {
    for (;;) {
      if (const auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = buf_.size();
      if (buf_.size() >= kMaxLine) return Fail(Errorf("yeelight: answer line longer than {} bytes", kMaxLine));
      std::uint8_t chunk[4096];
      const std::size_t room = std::min(sizeof chunk, kMaxLine - buf_.size());
      auto n = c_.Read(ctx, std::span<std::uint8_t>(chunk, room));
      if (!n) return Fail(n.error());
      buf_.append(reinterpret_cast<const char*>(chunk), *n);
    }
  }

 private:
  platform::net::Conn& c_;
  std::string buf_;
  std::size_t scanned_ = 0;  // buf_[0, scanned_) holds no line end
};

std::int64_t number(const std::string& s) {
  std::int64_t v = 0;
  // A decimal integer may carry its sign either way; from_chars takes only
  // the minus.
  const char* first = s.data() + (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : -1;
}

}  // namespace

platform::Error errorOf(deviceError e) {
  std::string text = fmt::format("yeelight: error {}: {}", e.Code, e.Message);
  return platform::Error::WithValue(std::move(text), std::move(e));
}

std::string DialAddress(std::string_view host) {
  // A port is there when the text splits as host:port: "[v6]:port", or one
  // colon only (a bare IPv6 address has several).
  const bool bracketed = !host.empty() && host.front() == '[';
  const std::size_t close = host.find("]:");
  const bool hasPort = bracketed ? close != std::string_view::npos
                                 : std::count(host.begin(), host.end(), ':') == 1;
  if (hasPort) return std::string(host);
  return platform::net::JoinHostPort(host, kPort);
}

std::string requestLine(std::int64_t id, const Command& c) {
  json::OrderedJson j;
  j["id"] = id;
  j["method"] = c.Method;
  json::OrderedJson params = json::OrderedJson::array();
  for (const Param& p : c.Params) std::visit([&](const auto& v) { params.push_back(v); }, p);
  j["params"] = std::move(params);
  return json::Marshal(j) + "\r\n";
}

std::optional<Result<std::vector<std::string>>> answerTo(std::int64_t id, std::string_view line) {
  auto j = json::Parse(line);
  if (!j || !j->is_object()) return std::nullopt;
  const json::Json* got = json::Find(*j, "id");
  if (got == nullptr || !got->is_number_integer() || got->get<std::int64_t>() != id) return std::nullopt;
  if (const json::Json* e = json::Find(*j, "error"); e != nullptr && !e->is_null()) {
    deviceError d;
    if (const json::Json* code = e->is_object() ? json::Find(*e, "code") : nullptr;
        code != nullptr && code->is_number_integer()) {
      d.Code = code->get<std::int64_t>();
    }
    if (const json::Json* msg = e->is_object() ? json::Find(*e, "message") : nullptr;
        msg != nullptr && msg->is_string()) {
      d.Message = msg->get<std::string>();
    }
    return Result<std::vector<std::string>>(Fail(errorOf(std::move(d))));
  }
  std::vector<std::string> out;
  const json::Json* result = json::Find(*j, "result");
  if (result == nullptr || !result->is_array()) return out;
  // The elements' text as the bulb wrote it: the raw members of the line.
  auto members = json::RawMembers(line);
  if (!members) return out;
  std::string_view raw;
  for (const auto& m : *members) {
    if (m.key == "result") raw = m.value;  // the last one wins, as the parser's
  }
  auto elems = json::RawElements(raw);
  if (!elems) return out;
  for (std::string_view e : *elems) {
    if (!e.empty() && e.front() == '"') {
      auto s = json::Parse(e);
      out.push_back(s && s->is_string() ? s->get<std::string>() : std::string());
    } else {
      out.emplace_back(e);
    }
  }
  return out;
}

Result<Props> propsOf(const std::vector<std::string>& v) {
  if (v.size() != kPropCount) return Fail(Errorf("yeelight: get_prop: {} values, want {}", v.size(), kPropCount));
  if (v[0] != "on" && v[0] != "off") return Fail(Errorf("yeelight: get_prop: power {}", platform::Quote(v[0])));
  return Props{.On = v[0] == "on",
               .Bright = number(v[1]),
               .CT = number(v[2]),
               .RGB = number(v[3]),
               .Hue = number(v[4]),
               .Sat = number(v[5]),
               .Mode = number(v[6]),
               .Name = v[7]};
}

Result<std::unique_ptr<platform::net::Conn>> DialTCP(const platform::Context& ctx, std::string_view network,
                                                     std::string_view address) {
  if (network != "tcp") return Fail(Errorf("dial {}: unknown network", network));
  return platform::net::DialTCPAddress(ctx, address);
}

Result<std::vector<std::vector<std::string>>> Client::Do(const platform::Context& parent,
                                                         const std::vector<Command>& cmds) {
  std::lock_guard lk(mu_);
  auto [ctx, cancel] = platform::WithTimeout(parent, Limit);
  struct release {
    platform::CancelFunc& f;
    ~release() { f(); }
  } r{cancel};
  const std::string address = DialAddress(Host);
  auto conn = Dial ? Dial(ctx, "tcp", address) : DialTCP(ctx, "tcp", address);
  if (!conn) return Fail(conn.error());
  // Every read and write below waits on ctx, so its end (the limit or the
  // caller's) returns them at once.
  struct closer {
    platform::net::Conn& c;
    ~closer() { (void)c.Close(); }
  } cl{**conn};
  lineReader lines(**conn);
  std::vector<std::vector<std::string>> results;
  for (const Command& c : cmds) {
    const std::int64_t id = ++next_;
    const std::string req = requestLine(id, c);
    if (auto w = (*conn)->Write(ctx, std::span(reinterpret_cast<const std::uint8_t*>(req.data()), req.size())); !w) {
      return Fail(w.error());
    }
    for (;;) {
      auto line = lines.next(ctx);
      if (!line) {
        if (auto done = ctx.Err(); done) return Fail(platform::Wrapf(*done, "yeelight: {}: {}", c.Method, done->Text()));
        if (platform::Is(line.error(), platform::ErrEOF)) return Fail("yeelight: connection closed");
        return Fail(line.error());
      }
      auto answer = answerTo(id, *line);
      if (!answer) continue;
      if (!*answer) return Fail(answer->error());
      results.push_back(std::move(**answer));
      break;
    }
  }
  return results;
}

Result<Props> Client::State(const platform::Context& ctx) {
  Command c{.Method = "get_prop"};
  for (const char* p : kProps) c.Params.emplace_back(std::string(p));
  auto r = Do(ctx, {c});
  if (!r) return Fail(r.error());
  return propsOf(r->at(0));
}

}  // namespace brivanta::drivers::yeelight
