#pragma once
// Wire codes of Matter TLV shared by the reader and the writer (internal).
#include <cstdint>

namespace tandrel::tlv::wire {

// Tag control values (top three bits of the control byte).
inline constexpr std::uint8_t kAnonymous = 0;
inline constexpr std::uint8_t kContext = 1;
inline constexpr std::uint8_t kCommonShort = 2;
inline constexpr std::uint8_t kCommonLong = 3;
inline constexpr std::uint8_t kImplicitShort = 4;
inline constexpr std::uint8_t kImplicitLong = 5;
inline constexpr std::uint8_t kFullShort = 6;
inline constexpr std::uint8_t kFullLong = 7;

// Tag bytes that follow the control byte, by tag control.
inline constexpr std::uint8_t kTagLen[8] = {0, 1, 2, 4, 2, 4, 6, 8};

// Element type codes (low five bits of the control byte).
inline constexpr std::uint8_t kInt8 = 0x00;     // to 0x03: 1, 2, 4, 8 bytes
inline constexpr std::uint8_t kUint8 = 0x04;    // to 0x07
inline constexpr std::uint8_t kFalse = 0x08;
inline constexpr std::uint8_t kTrue = 0x09;
inline constexpr std::uint8_t kFloat32 = 0x0A;
inline constexpr std::uint8_t kFloat64 = 0x0B;
inline constexpr std::uint8_t kString1 = 0x0C;  // to 0x0F: length of 1, 2, 4, 8 bytes
inline constexpr std::uint8_t kOctets1 = 0x10;  // to 0x13
inline constexpr std::uint8_t kNull = 0x14;
inline constexpr std::uint8_t kStruct = 0x15;
inline constexpr std::uint8_t kArray = 0x16;
inline constexpr std::uint8_t kList = 0x17;
inline constexpr std::uint8_t kEnd = 0x18;

inline constexpr std::uint8_t Control(std::uint8_t tag_control, std::uint8_t type) {
  return static_cast<std::uint8_t>(tag_control << 5 | type);
}

}  // namespace tandrel::tlv::wire
