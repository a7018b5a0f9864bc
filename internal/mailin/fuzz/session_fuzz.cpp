// Feeds arbitrary bytes to one mail session, as any host on the network may
// send them, cut into reads at places the input picks. Beyond "no crash, no
// read out of bounds": everything the server writes is whole reply lines,
// each a three-digit code, a blank or a dash, and CR LF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/mailin/server.h"

namespace {

class Feed final : public platform::net::Conn {
 public:
  Feed(std::span<const std::uint8_t> in, std::string& out) : in_(in), out_(out) {}
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (in_.empty()) return platform::Fail(platform::ErrEOF);
    // The first byte of what is left says how much of it this read gives.
    const std::size_t n = std::min({buf.size(), in_.size(), std::size_t(in_[0]) * 32 + 1});
    std::copy_n(in_.begin(), n, buf.begin());
    in_ = in_.subspan(n);
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> data) override {
    out_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }
  platform::net::Addr LocalAddr() const override { return {}; }
  platform::net::Addr RemoteAddr() const override { return {platform::net::IP::V4(192, 0, 2, 1), 1234}; }

 private:
  std::span<const std::uint8_t> in_;
  std::string& out_;
};

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string out;
  brivanta::mailin::Server s;
  s.Domain = "cams.example";
  s.Password = "pw";
  s.MaxSize = 2048;
  s.Known = [](std::string_view box) { return box.starts_with("cam"); };
  s.Deliver = [](const brivanta::mailin::Mail& m) {
    if (m.To.empty() || m.To.size() > 16) std::abort();
  };
  s.ServeConn(std::make_unique<Feed>(std::span(data, size), out));
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    if (end == std::string_view::npos || end < 4) std::abort();
    const std::string_view line = rest.substr(0, end);
    if (!Digit(line[0]) || !Digit(line[1]) || !Digit(line[2]) || (line[3] != ' ' && line[3] != '-')) std::abort();
    rest.remove_prefix(end + 2);
  }
  return 0;
}
