#pragma once
// The RTP packet the depacketizer and the reorder buffer read.
#include "platform/rtp/packet.h"

namespace brivanta::fmp4 {

using RtpPacket = ::platform::rtp::RtpPacket;

}  // namespace brivanta::fmp4
