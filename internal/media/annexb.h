#pragma once
// Annex B, the byte-stream form of H.264 and H.265: NAL units each behind a
// start code (00 00 01, or 00 00 00 01). FindStartCode is the one search for
// those codes; SplitAnnexB cuts such bytes into their units; JoinAnnexB
// writes units in that form.
//
// Thread-safety: pure functions.
// Lifetime: the units SplitAnnexB gives are views into its input.
#include <cstdint>
#include <span>
#include <vector>

namespace brivanta::media {

using ByteView = std::span<const std::uint8_t>;

// The offset of the first 00 00 01 that begins at or after from, or b.size()
// when there is none (from past the end included). A four-byte code is found
// at its second zero byte. Emulation prevention (00 00 03) is no start code,
// so the search never stops inside a unit. Runs at memory speed: the bytes
// are scanned for the 01 a code ends with, not walked one by one.
[[nodiscard]] std::size_t FindStartCode(ByteView b, std::size_t from = 0);

// The NAL units of Annex B bytes: each runs from after a 00 00 01 start code
// to the next one, less the zero bytes that end it (so a four-byte start code
// is taken whole); the last runs to the end unchanged. Bytes before the first
// start code are ignored; two start codes in a row give an empty unit.
// Emulation prevention bytes are left in: a unit's bytes are as sent.
[[nodiscard]] std::vector<ByteView> SplitAnnexB(ByteView b);

// The units, each after a 00 00 00 01 start code, in one buffer.
[[nodiscard]] std::vector<std::uint8_t> JoinAnnexB(const std::vector<ByteView>& nalus);

}  // namespace brivanta::media
