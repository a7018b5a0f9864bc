#pragma once
// Small tools every cluster shares:
// - Args reads a command's fields with bounds and keeps only the first
//   failure, so an Invoke reads every field in a row and checks once:
//
//     cluster::Args a = cluster::NewArgs(fields);
//     auto secs = a.Uint(0, 0xFFFF);
//     auto type = a.Uint(1, 0xFF);
//     if (auto err = a.Err()) return platform::Fail(*err);   // INVALID_COMMAND
//
// - WriteUint, WriteNullableUint, WriteString and WriteBool check a written
//   attribute value and give the status a bad one is answered with
//   (INVALID_DATA_TYPE before CONSTRAINT_ERROR).
// - Struct turns a function that writes structure members into an Encoder.
//
// Thread-safety: Args belongs to the invoking task; the rest keep no state.
// Lifetime: Args views the fields it was made over; Bytes results view the
// request's bytes.
// Errors: every failed Args getter is INVALID_COMMAND (0x85), whatever the cause.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "tandrel/dm/cluster.h"
#include "tandrel/im/status.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::cluster {

class Args {
 public:
  // fields must outlive the Args.
  explicit Args(const tlv::Node& fields) : fields_(fields) {}

  // The first failure (INVALID_COMMAND), or none.
  [[nodiscard]] const std::optional<platform::Error>& Err() const { return err_; }

  // Required unsigned integer not above max (a signed one fails).
  std::uint64_t Uint(std::uint8_t tag, std::uint64_t max);
  // Required integer, signed or unsigned below 2^63, within min..max.
  std::int64_t Int(std::uint8_t tag, std::int64_t min, std::int64_t max);
  // Required octet string of min..max bytes; a view into the request.
  tlv::ByteView Bytes(std::uint8_t tag, std::size_t min, std::size_t max);
  // Optional octet string: the bytes and whether present; a present field of
  // another type or length fails.
  std::pair<tlv::ByteView, bool> OptBytes(std::uint8_t tag, std::size_t min, std::size_t max);
  // Required UTF-8 string of at most max bytes, taken as it is.
  std::string Str(std::uint8_t tag, std::size_t max);
  // Optional boolean, false when absent.
  bool OptBool(std::uint8_t tag);

 private:
  void fail();

  const tlv::Node& fields_;
  std::optional<platform::Error> err_;
};

[[nodiscard]] inline Args NewArgs(const tlv::Node& fields) { return Args(fields); }

// The value of a scalar attribute write: not an Append and a TLV unsigned
// integer (else INVALID_DATA_TYPE) not above max (else CONSTRAINT_ERROR).
[[nodiscard]] platform::Result<std::uint64_t> WriteUint(const dm::WriteValue& v, std::uint64_t max);
// The value of a nullable scalar attribute write: none for a TLV null, else
// as WriteUint (max must fit T).
template <typename T>
[[nodiscard]] platform::Result<std::optional<T>> WriteNullableUint(const dm::WriteValue& v, T max) {
  if (v.Append) return platform::Fail(im::Err(im::Status::kInvalidDataType));
  if (v.Data.Type == tlv::TypeNull) return std::optional<T>();
  auto val = WriteUint(v, max);
  if (!val) return platform::Fail(val.error());
  return std::optional<T>(static_cast<T>(*val));
}
// A TLV string of at most max bytes, copied.
[[nodiscard]] platform::Result<std::string> WriteString(const dm::WriteValue& v, std::size_t max);
// A TLV boolean.
[[nodiscard]] platform::Result<bool> WriteBool(const dm::WriteValue& v);

// An Encoder that starts a structure under the given tag, lets members write
// its members (as a rule under context tags) and ends it.
[[nodiscard]] dm::Encoder Struct(std::function<void(tlv::Writer&)> members);

// Writes an optional unsigned attribute value as a number or a TLV null.
template <typename T>
void nullableUint(tlv::Writer& w, tlv::Tag tag, const std::optional<T>& v) {
  if (v) {
    w.Uint(tag, *v);
  } else {
    w.Null(tag);
  }
}

struct OptNull {
  std::optional<std::uint32_t> value;  // nullopt with present set: a TLV null
  bool present = false;
};

// An optional, nullable 32-bit command field: absent gives not present; a
// null gives present without a value; otherwise an unsigned integer of at
// most 0xFFFFFFFF, else INVALID_COMMAND.
[[nodiscard]] platform::Result<OptNull> optNullUint32(const tlv::Node& fields, std::uint8_t tag);

}  // namespace tandrel::cluster
