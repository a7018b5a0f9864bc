// Feeds arbitrary bytes to the HTTP server's connection code, as any client
// on the network may send them, cut into reads at places the input picks.
// Beyond "no crash, no read out of bounds": whatever the server writes is one
// or more answers, each beginning with a status line.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "platform/http/server.h"

namespace {

class Feed final : public platform::net::Conn {
 public:
  explicit Feed(std::span<const std::uint8_t> in) : in_(in) {}
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (in_.empty()) return platform::Fail(platform::ErrEOF);
    // The first byte of what is left says how much of it this read gives.
    const std::size_t n = std::min({buf.size(), in_.size(), std::size_t(in_[0]) + 1});
    std::copy_n(in_.begin(), n, buf.begin());
    in_ = in_.subspan(n);
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> data) override {
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }
  platform::net::Addr LocalAddr() const override { return {}; }
  platform::net::Addr RemoteAddr() const override { return {platform::net::IP::V4(192, 0, 2, 1), 1234}; }

  std::string out;

 private:
  std::span<const std::uint8_t> in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Feed conn({data, size});
  platform::http::ServerOptions opts;
  opts.max_header_bytes = 2048;
  opts.max_body_bytes = 4096;
  // The header paths a web port takes: a refusal from the header alone, and
  // the sorting into request classes with their deadlines.
  opts.check_header = [](const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (r.path.starts_with("/private") && r.Header("Cookie").empty()) {
      return platform::http::ServerResponse::Text(303, "sign in\n");
    }
    return std::nullopt;
  };
  opts.credential = [](const platform::http::ServerRequest& r) { return !r.Header("Cookie").empty(); };
  opts.without_credential.request_timeout = std::chrono::seconds(10);
  platform::http::ServeConn(platform::Context::Background(), conn, [](const platform::http::ServerRequest& r) {
    platform::http::ServerResponse resp;
    resp.SetHeader("X-Path", r.path);  // what the client sent, back in a header
    resp.body = r.Query("q") + r.body;
    return resp;
  }, opts);
  if (!conn.out.empty() && !conn.out.starts_with("HTTP/1.")) std::abort();
  return 0;
}
