#include "tandrel/dm/descriptor.h"

#include "tandrel/dm/node.h"

namespace tandrel::dm {
namespace {

const dm::Info kInfo = {
    .ID = Descriptor::kID,
    .Revision = 2,
    .Attributes =
        {
            {.ID = 0x0000, .List = true},  // DeviceTypeList
            {.ID = 0x0001, .List = true},  // ServerList
            {.ID = 0x0002, .List = true},  // ClientList
            {.ID = 0x0003, .List = true},  // PartsList
        },
};

}  // namespace

const dm::Info& Descriptor::Info() const { return kInfo; }

platform::Result<void> Descriptor::Read(const Ctx& ctx, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  auto ep = node_.Endpoint(endpoint_);
  if (!ep) return platform::Fail(im::Err(im::Status::kUnsupportedEndpoint));
  switch (attribute) {
    case 0x0000:
      w.StartArray(tag);
      for (const DeviceType& d : ep->DeviceTypes) {
        w.StartStruct(tlv::Tag{});
        w.Uint(tlv::Context(0), d.ID);
        w.Uint(tlv::Context(1), d.Revision);
        w.End();
      }
      w.End();
      return {};
    case 0x0001:
      w.StartArray(tag);
      for (const auto& c : ep->Clusters()) w.Uint(tlv::Tag{}, c->Info().ID);
      w.End();
      return {};
    case 0x0002:
      w.StartArray(tag);
      for (std::uint32_t id : ep->ClientClusters) w.Uint(tlv::Tag{}, id);
      w.End();
      return {};
    case kPartsList:
      w.StartArray(tag);
      for (std::uint16_t id : node_.partsList(endpoint_, &ctx)) w.Uint(tlv::Tag{}, id);
      w.End();
      return {};
    default:
      return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
  }
}

}  // namespace tandrel::dm
