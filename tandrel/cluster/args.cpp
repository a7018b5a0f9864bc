#include "tandrel/cluster/args.h"

#include "tandrel/im/status.h"

namespace tandrel::cluster {

void Args::fail() {
  if (!err_) err_ = im::Err(im::Status::kInvalidCommand);
}

std::uint64_t Args::Uint(std::uint8_t tag, std::uint64_t max) {
  auto v = fields_.Uint(tag, max);
  // Two layers: an empty v is a field that could not be read as asked, an empty *v is an absent
  // one. A required field fails on both.
  if (!v || !*v) {
    fail();
    return 0;
  }
  return **v;
}

std::int64_t Args::Int(std::uint8_t tag, std::int64_t min, std::int64_t max) {
  auto v = fields_.Int(tag);
  // fields_.Int takes no bounds, so the range is tested here, after both dereferences are known to
  // be valid.
  if (!v || !*v || **v < min || **v > max) {
    fail();
    return 0;
  }
  return **v;
}

tlv::ByteView Args::Bytes(std::uint8_t tag, std::size_t min, std::size_t max) {
  auto v = fields_.Bytes(tag, min, max);
  if (!v || !*v) {
    fail();
    return {};
  }
  return **v;
}

std::pair<tlv::ByteView, bool> Args::OptBytes(std::uint8_t tag, std::size_t min, std::size_t max) {
  auto v = fields_.Bytes(tag, min, max);
  if (!v) {
    fail();
    return {{}, false};
  }
  // Absence leaves Args without an error.
  if (!*v) return {{}, false};
  return {**v, true};
}

std::string Args::Str(std::uint8_t tag, std::size_t max) {
  auto v = fields_.Str(tag, max);
  if (!v || !*v) {
    fail();
    return {};
  }
  return std::move(**v);
}

bool Args::OptBool(std::uint8_t tag) {
  auto v = fields_.Bool(tag);
  if (!v) {
    fail();
    return false;
  }
  return v->value_or(false);
}

platform::Result<std::uint64_t> WriteUint(const dm::WriteValue& v, std::uint64_t max) {
  // The type is tested before the value is read, so a wrong type never reports kConstraintError.
  if (v.Append || v.Data.Type != tlv::TypeUint) return platform::Fail(im::Err(im::Status::kInvalidDataType));
  if (v.Data.Element::Uint > max) return platform::Fail(im::Err(im::Status::kConstraintError));
  return v.Data.Element::Uint;
}

platform::Result<std::string> WriteString(const dm::WriteValue& v, std::size_t max) {
  if (v.Append || v.Data.Type != tlv::TypeString) return platform::Fail(im::Err(im::Status::kInvalidDataType));
  // The limit counts bytes, not characters.
  if (v.Data.Data.size() > max) return platform::Fail(im::Err(im::Status::kConstraintError));
  return std::string(v.Data.Data.begin(), v.Data.Data.end());
}

platform::Result<bool> WriteBool(const dm::WriteValue& v) {
  if (v.Append || v.Data.Type != tlv::TypeBool) return platform::Fail(im::Err(im::Status::kInvalidDataType));
  return v.Data.Element::Bool;
}

dm::Encoder Struct(std::function<void(tlv::Writer&)> members) {
  // The Encoder owns members, but whatever members captured by reference must live until the
  // Encoder runs.
  return [members = std::move(members)](tlv::Writer& w, tlv::Tag tag) {
    w.StartStruct(tag);
    members(w);
    w.End();
  };
}

platform::Result<OptNull> optNullUint32(const tlv::Node& fields, std::uint8_t tag) {
  const tlv::Node* f = fields.Field(tag);
  if (f == nullptr) return OptNull{};
  if (f->Type == tlv::TypeNull) return OptNull{std::nullopt, true};
  // The bound keeps the cast below lossless: 0x100000000 would become 0.
  if (f->Type != tlv::TypeUint || f->Element::Uint > 0xFFFFFFFF) {
    return platform::Fail(im::Err(im::Status::kInvalidCommand));
  }
  return OptNull{static_cast<std::uint32_t>(f->Element::Uint), true};
}

}  // namespace tandrel::cluster
