// Feeds arbitrary bytes to the client as what the server sends. The first
// byte picks the part: odd, the bytes are the whole handshake reply (the
// reply head parser); even, a valid upgrade comes first and the bytes are the
// frames after it, read as messages until an error. Beyond "no crash, no read
// out of bounds" it checks that no message is over the 4 MiB limit and that
// the connection ends with an error rather than looping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/ws/conn.h"

namespace {

using namespace brivanta::ws;

class Replay final : public platform::Stream {
 public:
  Replay(const std::uint8_t* data, std::size_t size, bool upgrade) : upgrade_(upgrade) { in_.assign(data, data + size); }
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (pos_ == in_.size()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min(buf.size(), in_.size() - pos_);
    std::memcpy(buf.data(), in_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> data) override {
    if (!wrote_ && upgrade_) {
      const std::string req(data.begin(), data.end());
      const auto at = req.find("Sec-WebSocket-Key: ") + 19;
      const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: " + Accept(req.substr(at, req.find("\r\n", at) - at)) +
                                "\r\n\r\n";
      in_.insert(in_.begin(), reply.begin(), reply.end());
    }
    wrote_ = true;
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }

 private:
  const bool upgrade_;
  std::string in_;
  std::size_t pos_ = 0;
  bool wrote_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool upgrade = (data[0] & 1) == 0;
  std::unique_ptr<platform::Stream> s = std::make_unique<Replay>(data + 1, size - 1, upgrade);
  auto c = Conn::Client(platform::Context::Background(), s, *ParseURL("ws://h/"));
  if (!c) return 0;
  for (std::size_t i = 0; i <= size; ++i) {
    auto m = (*c)->Read(platform::Context::Background());
    if (!m) return 0;
    if (m->Payload.size() > kMaxMessage || (m->Opcode != kText && m->Opcode != kBinary)) std::abort();
  }
  std::abort();  // every message takes at least two bytes: the input must have run out
}
