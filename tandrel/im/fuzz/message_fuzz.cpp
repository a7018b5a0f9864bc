// Feeds arbitrary bytes to every interaction-model request decoder. Beyond
// "no crash, no read out of bounds", a request that decodes must carry only
// Values that decode again, since the server hands them to clusters as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tandrel/im/messages.h"

namespace {

using namespace tandrel;

void checkValue(const im::Value& v, bool may_be_empty) {
  if (v.empty() && may_be_empty) return;
  if (!im::NodeOf(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tlv::ByteView in(data, size);
  im::StatusResponse status;
  if (status.Unmarshal(in) && !status.Marshal()) std::abort();
  im::ReadRequest read;
  (void)read.Unmarshal(in);
  im::SubscribeRequest sub;
  (void)sub.Unmarshal(in);
  im::TimedRequest timed;
  (void)timed.Unmarshal(in);
  im::WriteRequest write;
  if (write.Unmarshal(in)) {
    for (const auto& d : *write.WriteRequests) checkValue(d.Data, true);
  }
  im::InvokeRequest invoke;
  if (invoke.Unmarshal(in)) {
    for (const auto& c : *invoke.InvokeRequests) checkValue(c.Fields, true);
  }
  return 0;
}
