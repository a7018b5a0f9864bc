#pragma once
// Internal to tandrel/im: the field readers every decoder of the package
// reads containers with, and the encoder every writer writes through.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "platform/error.h"
#include "tandrel/im/blocks.h"
#include "tandrel/im/path.h"
#include "tandrel/im/value.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::im::internal {

// ErrMalformed with a detail after a colon.
[[nodiscard]] platform::Error malformed(std::string_view detail);

// The container check of a path or block: "%s is a %v, not a list" or
// "... not a structure".
[[nodiscard]] platform::Result<void> expect(const tlv::Node& n, std::string_view name, tlv::Type want);

[[nodiscard]] platform::Result<std::optional<std::uint64_t>> optUintMax(const tlv::Node& n, std::uint8_t tag,
                                                                        std::string_view name, std::uint64_t max);

// An unsigned field of T's width: absent gives nullopt; another type or a
// larger value gives malformed(name).
template <typename T>
[[nodiscard]] platform::Result<std::optional<T>> optUint(const tlv::Node& n, std::uint8_t tag, std::string_view name) {
  auto v = optUintMax(n, tag, name, std::numeric_limits<T>::max());
  if (!v) return platform::Fail(v.error());
  if (!*v) return std::optional<T>();
  return std::optional<T>(static_cast<T>(**v));
}

// As optUint; absent gives "%s missing".
template <typename T>
[[nodiscard]] platform::Result<T> reqUint(const tlv::Node& n, std::uint8_t tag, std::string_view name) {
  auto v = optUint<T>(n, tag, name);
  if (!v) return platform::Fail(v.error());
  if (!*v) return platform::Fail(malformed(fmt::format("{} missing", name)));
  return **v;
}

[[nodiscard]] platform::Result<std::optional<bool>> optBool(const tlv::Node& n, std::uint8_t tag, std::string_view name);
[[nodiscard]] platform::Result<bool> reqBool(const tlv::Node& n, std::uint8_t tag, std::string_view name);

// The member with that context tag, which must be of type want; nullptr when
// absent.
[[nodiscard]] platform::Result<const tlv::Node*> kid(const tlv::Node& n, std::uint8_t tag, std::string_view name,
                                                     tlv::Type want);
[[nodiscard]] platform::Result<const tlv::Node*> reqKid(const tlv::Node& n, std::uint8_t tag, std::string_view name,
                                                        tlv::Type want);

// Assigns a decoded field; false (with err set) on failure. Lets a decoder
// read its fields in a row and stop at the first error.
template <typename T, typename R>
bool take(T& out, R r, platform::Error& err) {
  if (!r) {
    err = r.error();
    return false;
  }
  out = *r;
  return true;
}

// The package's writing context: the Writer, and an error of its own that only
// a Value that cannot be re-encoded sets.
struct Encoder {
  tlv::Writer& w;
  std::optional<platform::Error> err;

  // Writes v's element under tag; an undecodable v sets err ("im: value: %w")
  // and is skipped, as is every later value.
  void value(tlv::Tag tag, const Value& v);

  template <typename T>
  void optUint(std::uint8_t tag, const std::optional<T>& v) {
    if (v) w.Uint(tlv::Context(tag), *v);
  }
};

void encode(Encoder& e, tlv::Tag tag, const AttributePath& p);
void encode(Encoder& e, tlv::Tag tag, const EventPath& p);
void encode(Encoder& e, tlv::Tag tag, const CommandPath& p);
void encode(Encoder& e, tlv::Tag tag, const StatusIB& b);
void encode(Encoder& e, tlv::Tag tag, const AttributeData& b);
void encode(Encoder& e, tlv::Tag tag, const AttributeStatus& b);
void encode(Encoder& e, tlv::Tag tag, const AttributeReport& b);
void encode(Encoder& e, tlv::Tag tag, const EventData& b);
void encode(Encoder& e, tlv::Tag tag, const EventStatus& b);
void encode(Encoder& e, tlv::Tag tag, const EventReport& b);
void encode(Encoder& e, tlv::Tag tag, const CommandData& b);
void encode(Encoder& e, tlv::Tag tag, const CommandStatus& b);
void encode(Encoder& e, tlv::Tag tag, const InvokeResponse& b);

// Runs encode on a fresh Encoder over w and gives its own error.
template <typename T>
[[nodiscard]] platform::Result<void> encodeTo(tlv::Writer& w, tlv::Tag tag, const T& b) {
  Encoder e{w, std::nullopt};
  encode(e, tag, b);
  if (e.err) return platform::Fail(*e.err);
  return {};
}

// An optional array of blocks at tag: absent gives nullopt; a member that
// fails to decode ends the reading with its own error.
template <typename T>
[[nodiscard]] platform::Result<std::optional<std::vector<T>>> array(const tlv::Node& n, std::uint8_t tag,
                                                                    std::string_view name) {
  auto k = kid(n, tag, name, tlv::TypeArray);
  if (!k) return platform::Fail(k.error());
  if (*k == nullptr) return std::optional<std::vector<T>>();
  std::vector<T> out((*k)->Kids.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto r = out[i].Decode((*k)->Kids[i]);
    if (!r) return platform::Fail(r.error());
  }
  return std::optional<std::vector<T>>(std::move(out));
}

// Writes an array of blocks at context tag when the list is present.
template <typename T>
void writeArray(Encoder& e, std::uint8_t tag, const std::optional<std::vector<T>>& list) {
  if (!list) return;
  e.w.StartArray(tlv::Context(tag));
  for (const T& item : *list) encode(e, tlv::Tag{}, item);
  e.w.End();
}

}  // namespace tandrel::im::internal
