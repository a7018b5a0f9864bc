// Feeds arbitrary bytes to the RTP reader (header, payload and one-byte
// extension elements) and to the RTCP compound reader, as a live view's
// peer sends them. Beyond "no crash": the view and the parse of an RTP
// packet agree, its payload and elements lie inside the datagram, and the
// fixed header written again reads back the same; every RTCP packet the
// program also writes reads back equal once written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/rtp/rtp.h"
#include "platform/testing/fuzz.h"

namespace rtp = platform::rtp;

namespace {

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool sameHeader(const rtp::RtpPacket& a, const rtp::RtpPacket& b) {
  return a.Marker == b.Marker && a.PayloadType == b.PayloadType && a.SequenceNumber == b.SequenceNumber &&
         a.Timestamp == b.Timestamp && a.SSRC == b.SSRC;
}

void checkRTP(std::span<const std::uint8_t> in) {
  auto v = rtp::viewRTP(in);
  auto p = rtp::parseRTP(in);
  if (v.has_value() != p.has_value()) std::abort();
  if (!v) return;
  if (!inside(v->Payload, in) || !inside(v->Extension, in)) std::abort();
  if (!sameHeader(v->Header, *p) || !std::equal(v->Payload.begin(), v->Payload.end(), p->Payload.begin(), p->Payload.end())) {
    std::abort();
  }
  for (std::uint8_t id = 1; id <= 14; ++id) {
    if (auto e = rtp::findExtension(*v, id); e && !inside(*e, v->Extension)) std::abort();
  }
  std::vector<std::uint8_t> again;
  rtp::marshalRTP(v->Header, v->Payload, again);
  auto back = rtp::parseRTP(again);
  if (!back || !sameHeader(*back, *p) || back->Payload != p->Payload) std::abort();
}

void checkRTCP(std::span<const std::uint8_t> in) {
  auto pkts = rtp::parseRTCP(in);
  if (!pkts) return;
  for (const rtp::RTCPPacket& pkt : *pkts) {
    std::visit(
        [](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, rtp::Nack>) (void)rtp::nackedSequences(x);
          if constexpr (std::is_same_v<T, rtp::SenderReport> || std::is_same_v<T, rtp::ReceiverReport> ||
                        std::is_same_v<T, rtp::PictureLoss> || std::is_same_v<T, rtp::Nack>) {
            auto back = rtp::parseRTCP(rtp::marshal(x));
            if (!back || back->size() != 1 || !std::holds_alternative<T>(back->front()) ||
                std::get<T>(back->front()) != x) {
              std::abort();
            }
          }
        },
        pkt);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto in = platform::testing::fuzzBytes(data, size);
  (void)rtp::isRTCP(in);
  checkRTP(in);
  checkRTCP(in);
  return 0;
}
