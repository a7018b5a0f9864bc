/*
 * Maps the session parameters to tags 1 to 7 and back. Write takes the tag from a value's place in
 * its array, while ParseSessionParams walks the same tags, checks each value against kParamMax and
 * stores it through SetParam. Array, switch, limits and both loop bounds have to agree, so a new
 * field changes them together.
 */
#include "tandrel/pase/params.h"

#include "tandrel/pase/errors.h"

namespace tandrel::pase {

void SessionParams::Write(tlv::Writer& w, tlv::Tag tag) const {
  const std::uint64_t values[] = {IdleInterval, ActiveInterval, ActiveThreshold, DataModelRevision,
                                  InteractionModelRevision, SpecificationVersion, MaxPathsPerInvoke};
  w.StartStruct(tag);
  for (std::uint8_t i = 0; i < 7; ++i) {
    if (values[i] != 0) w.Uint(tlv::Context(static_cast<std::uint8_t>(i + 1)), values[i]);
  }
  w.End();
}

void SetParam(SessionParams& p, std::uint8_t tag, std::uint64_t v) {
  switch (tag) {
    case 1:
      p.IdleInterval = static_cast<std::uint32_t>(v);
      break;
    case 2:
      p.ActiveInterval = static_cast<std::uint32_t>(v);
      break;
    case 3:
      p.ActiveThreshold = static_cast<std::uint16_t>(v);
      break;
    case 4:
      p.DataModelRevision = static_cast<std::uint16_t>(v);
      break;
    case 5:
      p.InteractionModelRevision = static_cast<std::uint16_t>(v);
      break;
    case 6:
      p.SpecificationVersion = static_cast<std::uint32_t>(v);
      break;
    case 7:
      p.MaxPathsPerInvoke = static_cast<std::uint16_t>(v);
      break;
    default:
      break;
  }
}

platform::Result<SessionParams> ParseSessionParams(const tlv::Node& n) {
  if (n.Type != tlv::TypeStruct) return platform::Fail(ErrMalformed);
  SessionParams p;
  for (std::uint8_t tag = 1; tag <= 7; ++tag) {
    auto v = n.Uint(tag, kParamMax[tag]);
    // A failed result means a bad member; an empty optional inside a good one means an absent
    // field, which keeps its 0.
    if (!v) return platform::Fail(ErrMalformed);
    if (*v) SetParam(p, tag, **v);
  }
  return p;
}

}  // namespace tandrel::pase
