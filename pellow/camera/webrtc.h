#pragma once
// The TLV8 values of the camera WebRTC service: the offer the camera sends
// when the hub solicits one, and the hub's solicit-offer requests, answers,
// re-offers, session updates (SFrame keys added and removed) and control
// commands, plus the camera's reply to a re-offer. The plain reply of one
// session and one status byte is SessionStatus (secure.h).
//
// Integers are little-endian. A nested record is a whole TLV8 encoding
// carried as one item's value. Parsers take the first item of each type and
// ignore unknown types; where a record repeats (candidates, keys), every item
// of its type is read in order.
//
// Thread-safety: pure functions over plain values; nothing keeps state.
// Errors: the parsers give ErrMalformed ("camera: malformed TLV") for a
// missing required item, a session ID that is not 16 bytes, or an integer
// item that is empty or longer than 8 bytes where one is required; the TLV8
// decoder's error (tlv8::ErrTruncated) comes back unchanged, for the value
// and for every nested record. The first nested record that fails ends the
// parse. On an error nothing partly read is returned. Builders cannot fail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pellow/camera/formats.h"
#include "platform/error.h"

namespace pellow::camera {

// The status byte of an offer.
inline constexpr std::uint8_t kOfferMade = 0, kOfferCameraOff = 1, kOfferUnavailable = 2;
// The status byte of a re-offer answer.
inline constexpr std::uint8_t kReofferAnswered = 0, kReofferNoSession = 1, kReofferFailed = 3;

// One ICE candidate. Record: 1 the line (always written), 2 the mid (written
// when not empty), 3 the m-line index (written as 2 bytes when 0 or more;
// read from 1 to 8 bytes, absent or empty reading -1).
struct Candidate {
  friend bool operator==(const Candidate&, const Candidate&) = default;

  std::string Candidate;    // the candidate line as the WebRTC stack renders it
  std::string Mid;          // media stream identification; empty when none
  std::int64_t MLine = -1;  // m-line index; -1 when none
};

// One SFrame key. Record: 1 the key bytes (any length), 2 the key ID
// (written as 8 bytes; read from 1 to 8).
struct SFrameKey {
  Bytes Key;
  std::uint64_t KID = 0;

  friend bool operator==(const SFrameKey&, const SFrameKey&) = default;
};

// The camera's reply to a solicit-offer request.
struct Offer {
  SessionID Session{};
  std::string SDP;
  std::vector<camera::Candidate> Candidates;
  std::uint8_t Status = kOfferMade;  // kOffer...
  std::optional<SFrameKey> SFrame;

  // 1 the session (only when not all zero), 2 the SDP (only when not
  // empty), one item 3 per candidate with an empty item 0 between two, 4 the
  // status, 5 the SFrame key (only when present).
  [[nodiscard]] Bytes Encode() const;

  friend bool operator==(const Offer&, const Offer&) = default;
};

// A parsed answer: 1 session (required), 2 SDP (required, may be empty), 3
// candidates.
struct Answer {
  SessionID Session{};
  std::string SDP;
  std::vector<camera::Candidate> Candidates;  // in item order

  friend bool operator==(const Answer&, const Answer&) = default;
};

// A parsed re-offer: 1 session (required), 2 the new offer's SDP (required,
// may be empty), 3 an SFrame request (optional).
struct Reoffer {
  SessionID Session{};
  std::string SDP;
  bool SFrame = false;  // SFrame is wanted

  friend bool operator==(const Reoffer&, const Reoffer&) = default;
};

// A parsed session update: 1 session (required), 2 a key added, 3 a key
// removed (nested, its item 1 the key ID, required).
struct SessionUpdate {
  SessionID Session{};
  std::vector<SFrameKey> Added;        // in item order
  std::vector<std::uint64_t> Removed;  // key IDs, in item order

  friend bool operator==(const SessionUpdate&, const SessionUpdate&) = default;
};

// A parsed control write: 1 session (required), 2 the command (required, 1
// to 8 bytes, of which the lowest counts).
struct WebRTCControl {
  std::uint8_t Command = 0;
  SessionID Session{};

  friend bool operator==(const WebRTCControl&, const WebRTCControl&) = default;
};

// Whether a solicit-offer request wants SFrame: only when its nested request
// record (item 1) holds an item 1 of exactly one byte that is not 0.
[[nodiscard]] platform::Result<bool> ParseSolicitOffer(ByteView value);
[[nodiscard]] platform::Result<Answer> ParseAnswer(ByteView value);
[[nodiscard]] platform::Result<Reoffer> ParseReoffer(ByteView value);
[[nodiscard]] platform::Result<SessionUpdate> ParseSessionUpdate(ByteView value);
[[nodiscard]] platform::Result<WebRTCControl> ParseWebRTCControl(ByteView value);

// The reply to a re-offer: 1 the session (always), 2 the answer's SDP (only
// when not empty), 3 the status (kReoffer...), 4 the key (only when given).
[[nodiscard]] Bytes ReofferAnswer(const SessionID& session, std::string_view sdp, std::uint8_t status,
                                  const std::optional<SFrameKey>& key);

}  // namespace pellow::camera
