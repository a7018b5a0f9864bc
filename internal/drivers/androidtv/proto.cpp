#include "internal/drivers/androidtv/proto.h"

#include <utility>

namespace brivanta::drivers::androidtv {

using platform::Errorf;
using platform::Fail;
using platform::Result;

void appendVarint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

Message& Message::Int(std::uint64_t field, std::uint64_t v) {
  appendVarint(data_, field << 3);
  appendVarint(data_, v);
  return *this;
}

Message& Message::Raw(std::uint64_t field, std::span<const std::uint8_t> v) {
  appendVarint(data_, (field << 3) | 2);
  appendVarint(data_, v.size());
  data_.insert(data_.end(), v.begin(), v.end());
  return *this;
}

Message& Message::Text(std::uint64_t field, std::string_view v) {
  return Raw(field, std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
}

bool Fields::has(std::uint64_t n) const {
  auto it = values_.find(n);
  return it != values_.end() && !it->second.empty();
}

std::optional<Bytes> Fields::raw(std::uint64_t n) const {
  auto it = values_.find(n);
  if (it == values_.end()) return std::nullopt;
  for (const Value& v : it->second) {
    if (const Bytes* b = std::get_if<Bytes>(&v)) return *b;
  }
  return std::nullopt;
}

std::string Fields::str(std::uint64_t n) const {
  auto b = raw(n);
  return b ? std::string(b->begin(), b->end()) : std::string();
}

Fields Fields::msg(std::uint64_t n) const {
  auto b = raw(n);
  if (!b) return {};
  auto f = parse(*b);
  return f ? std::move(*f) : Fields{};
}

std::uint64_t Fields::num(std::uint64_t n) const {
  auto it = values_.find(n);
  if (it == values_.end()) return 0;
  for (const Value& v : it->second) {
    if (const std::uint64_t* x = std::get_if<std::uint64_t>(&v)) return *x;
  }
  return 0;
}

namespace {

// At most ten bytes, the tenth 0 or 1, so the value fits 64 bits.
std::optional<std::uint64_t> takeVarint(std::span<const std::uint8_t> b, std::size_t& at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 10; i++) {
    if (at >= b.size()) return std::nullopt;
    const std::uint8_t c = b[at++];
    if (i == 9 && c > 1) return std::nullopt;
    v |= static_cast<std::uint64_t>(c & 0x7f) << (7 * i);
    if ((c & 0x80) == 0) return v;
  }
  return std::nullopt;
}

}  // namespace

Result<Fields> parse(std::span<const std::uint8_t> body) {
  Fields f;
  std::size_t at = 0;
  while (at < body.size()) {
    auto key = takeVarint(body, at);
    if (!key) return Fail("bad protobuf key");
    const std::uint64_t field = *key >> 3;
    const unsigned wire = static_cast<unsigned>(*key & 7);
    switch (wire) {
      case 0: {
        auto v = takeVarint(body, at);
        if (!v) return Fail("bad protobuf varint");
        f.add(field, *v);
        break;
      }
      case 2: {
        auto n = takeVarint(body, at);
        if (!n || *n > body.size() - at) return Fail("bad protobuf length");
        f.add(field, Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                           body.begin() + static_cast<std::ptrdiff_t>(at + *n)));
        at += *n;
        break;
      }
      case 1:
        if (body.size() - at < 8) return Fail("short protobuf fixed64");
        at += 8;
        break;
      case 5:
        if (body.size() - at < 4) return Fail("short protobuf fixed32");
        at += 4;
        break;
      default:
        return Fail(Errorf("unsupported protobuf wire type {}", wire));
    }
  }
  return f;
}

Bytes frame(std::span<const std::uint8_t> body) {
  Bytes out;
  out.reserve(body.size() + 10);
  appendVarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Result<Bytes> readFrame(platform::BufferedReader& in) {
  std::uint64_t n = 0;
  for (int i = 0;; i++) {
    std::uint8_t c = 0;
    if (auto r = in.ReadFull(std::span(&c, 1)); !r) return Fail(r.error());
    if (i == 9 && c > 1) return Fail("bad protobuf varint");
    n |= static_cast<std::uint64_t>(c & 0x7f) << (7 * i);
    if ((c & 0x80) == 0) break;
    if (i == 9) return Fail("bad protobuf varint");
  }
  if (n > kMaxFrame) return Fail(Errorf("frame of {} bytes is too big", n));
  Bytes body(n);
  if (n > 0) {
    if (auto r = in.ReadFull(body); !r) return Fail(r.error());
  }
  return body;
}

Result<void> writeFrame(const platform::Context& ctx, platform::Stream& out, std::span<const std::uint8_t> body) {
  const Bytes b = frame(body);
  if (auto r = out.Write(ctx, b); !r) return Fail(r.error());
  return {};
}

}  // namespace brivanta::drivers::androidtv
