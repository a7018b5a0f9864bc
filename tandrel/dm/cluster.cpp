/*
 * Turns cluster errors into interaction-model statuses and answers the attributes common to all
 * clusters. ClusterStatus::Err attaches the status to an Error as a value, and StatusOf looks that
 * value up again. ReadAttribute serves the global attributes from Info and passes the rest to the
 * cluster's own Read.
 */
#include "tandrel/dm/cluster.h"

#include <fmt/format.h>

namespace tandrel::dm {

void Ctx::Defer(std::function<void()> action) const {
  if (After) {
    After(std::move(action));
  } else {
    action();
  }
}

platform::Result<Response> ReadOnly::Invoke(const Ctx&, std::uint32_t, const tlv::Node&) {
  return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
}

platform::Result<void> ReadOnly::Write(const Ctx&, std::uint32_t, const WriteValue&) {
  return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
}

platform::Error ClusterStatus::Err() const {
  return platform::Error::WithValue(fmt::format("dm: {} (cluster status {:#x})", im::String(Status), Code), *this);
}

platform::Error Failure(std::uint8_t code) { return ClusterStatus{im::Status::kFailure, code}.Err(); }

StatusCode StatusOf(const platform::Error& err) {
  // Looked for before the bare im::Status so that the cluster code is kept: Failure(2) comes back
  // as kFailure with code 2.
  if (const ClusterStatus* cs = platform::As<ClusterStatus>(err)) return {cs->Status, cs->Code};
  if (const im::Status* s = platform::As<im::Status>(err)) return {*s, std::nullopt};
  return {im::Status::kFailure, std::nullopt};
}

platform::Result<void> ReadAttribute(Cluster& c, const Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                     tlv::Tag tag) {
  const dm::Info& info = c.Info();
  auto writeIDs = [&](auto&& ids) {
    w.StartArray(tag);
    // Array elements in TLV carry no tag of their own; the attribute's tag belongs to the array.
    for (std::uint32_t id : ids) w.Uint(tlv::Tag{}, id);
    w.End();
  };
  switch (attribute) {
    case 0xFFF8:
      writeIDs(info.Generated);
      return {};
    case 0xFFF9: {
      std::vector<std::uint32_t> ids;
      for (const dm::Cmd& cmd : info.Commands) ids.push_back(cmd.ID);
      writeIDs(ids);
      return {};
    }
    case 0xFFFB:
      writeIDs(info.AttrIDs());
      return {};
    case 0xFFFC:
      w.Uint(tag, info.FeatureMap);
      return {};
    case 0xFFFD:
      w.Uint(tag, info.Revision);
      return {};
    default:
      // Takes unlisted ids near the global ones too, such as 0xFFFA.
      return c.Read(ctx, attribute, w, tag);
  }
}

}  // namespace tandrel::dm
