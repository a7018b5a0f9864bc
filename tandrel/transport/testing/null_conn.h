#pragma once
// NullConn is a socket for nodes that are never served (fuzz targets, tests
// that feed the receive path directly): writes vanish, reads never come.
//
// Thread-safety: stateless.
#include "platform/net/udp.h"

namespace tandrel::transport::testing {

class NullConn final : public platform::net::PacketConn {
 public:
  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context&, std::span<std::uint8_t>,
                                                     platform::net::Deadline) override {
    return platform::Fail("null: no reads");
  }
  platform::Result<void> WriteTo(const platform::Context&, std::span<const std::uint8_t>, const platform::net::Addr&,
                                 platform::net::Deadline) override {
    return {};
  }
  platform::Result<void> Close() override { return {}; }
  platform::net::Addr LocalAddr() const override { return {}; }
};

}  // namespace tandrel::transport::testing
