#pragma once
// The framing and the small field codec shared by the remote-control and the
// pairing connections of an Android TV: each frame is a variable-length
// length and one message in the Protocol Buffers wire format. The codec needs
// no message definitions; it knows varints (wire type 0) and byte strings
// (wire type 2), skips the fixed-width types 1 and 5, and refuses the rest.
//
// Thread-safety: pure values and functions; one task reads a BufferedReader.
// Errors: "bad protobuf key", "bad protobuf varint", "bad protobuf length",
// "short protobuf fixed64", "short protobuf fixed32", "unsupported protobuf
// wire type %d", "frame of %d bytes is too big"; the reader's own errors.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/buffered_reader.h"
#include "platform/error.h"

namespace brivanta::drivers::androidtv {

using Bytes = std::vector<std::uint8_t>;

// The largest frame body read from a TV.
inline constexpr std::size_t kMaxFrame = 65536;

// A message as the helper writes it: fields in the order they are added.
class Message {
 public:
  Message& Int(std::uint64_t field, std::uint64_t v);
  Message& Raw(std::uint64_t field, std::span<const std::uint8_t> v);
  Message& Text(std::uint64_t field, std::string_view v);
  Message& Msg(std::uint64_t field, const Message& m) { return Raw(field, m.data_); }
  const Bytes& Data() const { return data_; }

 private:
  Bytes data_;
};

// A decoded message: each field's values in arrival order, numbers as
// unsigned 64-bit integers, byte strings as their bytes.
class Fields {
 public:
  using Value = std::variant<std::uint64_t, Bytes>;

  bool has(std::uint64_t n) const;
  // The first byte string of field n as text; empty when there is none.
  std::string str(std::uint64_t n) const;
  // The first byte string of field n; nothing when there is none.
  std::optional<Bytes> raw(std::uint64_t n) const;
  // The first byte string of field n decoded; empty when there is none or it
  // does not decode.
  Fields msg(std::uint64_t n) const;
  // The first number of field n; 0 when there is none.
  std::uint64_t num(std::uint64_t n) const;

  void add(std::uint64_t n, Value v) { values_[n].push_back(std::move(v)); }

 private:
  std::map<std::uint64_t, std::vector<Value>> values_;
};

[[nodiscard]] platform::Result<Fields> parse(std::span<const std::uint8_t> body);

// The variable-length integer of v.
void appendVarint(Bytes& out, std::uint64_t v);

// Length and body, ready for one write.
[[nodiscard]] Bytes frame(std::span<const std::uint8_t> body);

// The next frame's body.
[[nodiscard]] platform::Result<Bytes> readFrame(platform::BufferedReader& in);

// Writes length and body in one write.
[[nodiscard]] platform::Result<void> writeFrame(const platform::Context& ctx, platform::Stream& out,
                                                std::span<const std::uint8_t> body);

}  // namespace brivanta::drivers::androidtv
