#pragma once
// The few pieces of the protobuf wire format the push receiver speaks: an
// encoder that appends fields to a byte string, and a pull reader that walks
// one message's fields without copying. Only varints, fixed 64-bit values
// and length-delimited fields exist here; 32-bit fixed fields are skipped
// when read and groups are refused.
//
//   Writer w; w.String(1, id); w.Varint(7, n);
//   Reader r(bytes);
//   while (auto f = r.Next()) { if (!*f) break; ... (*f)->number ... }
//
// Thread-safety: none; one task owns a Writer or Reader.
// Lifetime: the Reader's input, and every view a Field gives, must outlive
// their use.
// Errors: Next gives "proto: ..." for a truncated or malformed field (the
// byte offset named); after an error the reader stays at the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::push::proto {

enum class Wire : std::uint8_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

struct Field {
  std::uint32_t number = 0;
  Wire wire = Wire::kVarint;
  std::uint64_t value = 0;  // varint and fixed values
  std::string_view bytes;   // length-delimited values
};

class Writer {
 public:
  void Varint(std::uint32_t number, std::uint64_t v);
  void Bool(std::uint32_t number, bool v) { Varint(number, v ? 1 : 0); }
  void Fixed64(std::uint32_t number, std::uint64_t v);
  void Bytes(std::uint32_t number, std::string_view v);
  void String(std::uint32_t number, std::string_view v) { Bytes(number, v); }

  [[nodiscard]] const std::string& Data() const { return out_; }
  [[nodiscard]] std::string Take() { return std::move(out_); }

 private:
  void key(std::uint32_t number, Wire w);
  std::string out_;
};

// Appends v as a varint.
void AppendVarint(std::string& out, std::uint64_t v);
// Reads a varint at the front of in: the value and the bytes it took, or
// nothing when in ends first or it runs past 10 bytes.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::size_t>> ReadVarint(std::string_view in);

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  // The next field; nothing at the end of the message.
  [[nodiscard]] std::optional<Result<Field>> Next();

 private:
  Result<Field> fail(std::string_view what);
  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace platform::push::proto
