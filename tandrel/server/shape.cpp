/*
 * Turns a decoded TLV element into one line by recursion: each call appends the tag prefix and
 * then the value to the same string, and a container calls back for each of its children, so
 * nesting in the output follows nesting in the data.
 */
#include <fmt/format.h>

#include "tandrel/server/server.h"

namespace tandrel::server {
namespace {

void shape(std::string& out, const tlv::Node& n) {
  switch (n.Tag.Kind) {
    case tlv::TagAnonymous:
      break;
    case tlv::TagContext:
      fmt::format_to(std::back_inserter(out), "{}:", n.Tag.Number);
      break;
    // Any tag that is neither anonymous nor context also shows its profile, so common-profile tag
    // 7 prints as 0x00000000::7: and can't be confused with context tag 7, which prints as 7:.
    default:
      fmt::format_to(std::back_inserter(out), "0x{:08X}::{}:", n.Tag.Profile, n.Tag.Number);
  }
  auto kids = [&](char open, char close) {
    out += open;
    for (std::size_t i = 0; i < n.Kids.size(); ++i) {
      if (i > 0) out += ' ';
      shape(out, n.Kids[i]);
    }
    out += close;
  };
  switch (n.Type) {
    case tlv::TypeInt:
      fmt::format_to(std::back_inserter(out), "int({})", n.Element::Int);
      break;
    case tlv::TypeUint:
      fmt::format_to(std::back_inserter(out), "uint({:#x})", n.Element::Uint);
      break;
    case tlv::TypeBool:
      out += n.Element::Bool ? "bool(true)" : "bool(false)";
      break;
    case tlv::TypeString:
    case tlv::TypeOctets:
      // Only the length: contents may be names, keys or anything private.
      fmt::format_to(std::back_inserter(out), "{}[{}]", tlv::String(n.Type), n.Data.size());
      break;
    case tlv::TypeStruct:
      kids('{', '}');
      break;
    case tlv::TypeArray:
      kids('[', ']');
      break;
    case tlv::TypeList:
      kids('(', ')');
      break;
    default:  // float32, float64, null, end, and the type number of anything else
      out += tlv::String(n.Type);
  }
}

}  // namespace

std::string Shape(const tlv::Node& n) {
  std::string out;
  shape(out, n);
  return out;
}

}  // namespace tandrel::server
