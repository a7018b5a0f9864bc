/*
 * Writes and reads protobuf fields as a key followed by a value, with varints as the shared
 * building block. The writer appends to one string; the reader moves a position through its input
 * and hands out one field at a time. A field's extent is checked before the position passes its
 * value, and an error moves the position to the end, so a loop over the reader terminates.
 */
#include "platform/push/proto.h"

#include <fmt/format.h>

namespace platform::push::proto {

// Low seven bits go first, with the high bit set while more follow: 150 becomes 96 01. Zero still
// takes one byte.
void AppendVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::optional<std::pair<std::uint64_t, std::size_t>> ReadVarint(std::string_view in) {
  std::uint64_t v = 0;
  // Ten groups of seven bits cover 64 bits, and stopping there keeps the shift at 63 or less.
  for (std::size_t i = 0; i < in.size() && i < 10; ++i) {
    const auto b = static_cast<std::uint8_t>(in[i]);
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return std::pair{v, i + 1};
  }
  return std::nullopt;
}

void Writer::key(std::uint32_t number, Wire w) {
  AppendVarint(out_, (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint8_t>(w));
}

void Writer::Varint(std::uint32_t number, std::uint64_t v) {
  key(number, Wire::kVarint);
  AppendVarint(out_, v);
}

void Writer::Fixed64(std::uint32_t number, std::uint64_t v) {
  key(number, Wire::kFixed64);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void Writer::Bytes(std::uint32_t number, std::string_view v) {
  key(number, Wire::kBytes);
  AppendVarint(out_, v.size());
  out_.append(v);
}

Result<Field> Reader::fail(std::string_view what) {
  // The offset is saved before the position jumps to the end.
  const std::size_t at = pos_;
  pos_ = in_.size();
  return Fail(fmt::format("proto: {} at byte {}", what, at));
}

std::optional<Result<Field>> Reader::Next() {
  if (pos_ >= in_.size()) return std::nullopt;
  const auto k = ReadVarint(in_.substr(pos_));
  if (!k) return fail("truncated field key");
  const std::uint64_t number = k->first >> 3;
  // Field numbers have 29 bits; the check also makes the narrowing below lossless.
  if (number == 0 || number > 0x1fffffff) return fail("bad field number");
  Field f;
  f.number = static_cast<std::uint32_t>(number);
  const auto wire = static_cast<std::uint8_t>(k->first & 7);
  const std::size_t start = pos_;
  pos_ += k->second;
  const std::string_view rest = in_.substr(pos_);
  switch (wire) {
    case 0: {
      const auto v = ReadVarint(rest);
      // The position returns to the field's key first, so the message names where the field
      // starts.
      if (!v) return (pos_ = start, fail("truncated varint"));
      f.wire = Wire::kVarint;
      f.value = v->first;
      pos_ += v->second;
      return f;
    }
    case 1:
    case 5: {
      const std::size_t n = wire == 1 ? 8 : 4;
      if (rest.size() < n) return (pos_ = start, fail("truncated fixed value"));
      f.wire = wire == 1 ? Wire::kFixed64 : Wire::kFixed32;
      for (std::size_t i = 0; i < n; ++i) f.value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(rest[i])) << (8 * i);
      pos_ += n;
      return f;
    }
    case 2: {
      const auto len = ReadVarint(rest);
      if (!len) return (pos_ = start, fail("truncated length"));
      // The length's own bytes lie within rest, so this subtraction cannot wrap, whereas adding a
      // length near 2^64 could.
      if (len->first > rest.size() - len->second) return (pos_ = start, fail("length past the end"));
      f.wire = Wire::kBytes;
      f.bytes = rest.substr(len->second, static_cast<std::size_t>(len->first));
      pos_ += len->second + static_cast<std::size_t>(len->first);
      return f;
    }
    default:
      pos_ = start;
      return fail(fmt::format("wire type {}", wire));
  }
}

}  // namespace platform::push::proto
