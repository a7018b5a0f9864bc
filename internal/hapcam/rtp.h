#pragma once
// The RTP, RTCP and SRTP pieces the live view and the WebRTC view share with
// every other media sender, under the names this package uses.
#include "platform/rtp/rtp.h"
#include "platform/rtp/srtp.h"

namespace brivanta::hapcam {

using ::platform::rtp::Crypto;
using ::platform::rtp::FullIntra;
using ::platform::rtp::isRTCP;
using ::platform::rtp::keyLen;
using ::platform::rtp::kProtectRoom;
using ::platform::rtp::kSaltLen;
using ::platform::rtp::kSRTCPTrailer;
using ::platform::rtp::kSRTPTrailer;
using ::platform::rtp::marshal;
using ::platform::rtp::marshalRTP;
using ::platform::rtp::OtherRTCP;
using ::platform::rtp::parseRTCP;
using ::platform::rtp::parseRTP;
using ::platform::rtp::PictureLoss;
using ::platform::rtp::ReceiverReport;
using ::platform::rtp::ReceptionReport;
using ::platform::rtp::RTCPPacket;
using ::platform::rtp::RtpPacket;
using ::platform::rtp::RTPView;
using ::platform::rtp::SenderReport;
using ::platform::rtp::Suite;
using ::platform::rtp::viewRTP;

}  // namespace brivanta::hapcam
