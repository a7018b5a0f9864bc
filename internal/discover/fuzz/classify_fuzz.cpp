// Feeds arbitrary bytes to discovery as any host on the network may send
// them: once as an SSDP answer, once as the parts of a DNS-SD instance (its
// name, service label and TXT strings, split at zero bytes). Both sightings
// are classified together and the list written as the table and as JSON.
// Beyond "no crash, no read out of bounds": the table never carries a
// control character that a device sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "internal/discover/classify.h"
#include "internal/discover/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::discover;
  using platform::net::IP;
  const IP from = IP::V4(192, 0, 2, 1);
  std::vector<Answer> answers;
  if (auto a = ParseSSDP(std::span<const std::uint8_t>(data, size), from)) answers.push_back(*a);

  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  tandrel::mdns::Instance in;
  const std::string svc = parts.size() > 1 ? parts[1] : "_hap";
  in.Name.labels = {parts[0], svc, "_tcp", "local"};
  in.Type.labels = {svc, "_tcp", "local"};
  in.Host.labels = {"host", "local"};
  for (std::size_t i = 2; i < parts.size(); ++i) in.TXT.push_back(parts[i]);
  in.Addrs = {from};

  Ours ours;
  ours.HAPIDs = {"AB:CD:EF:01:02:03"};
  ours.Fabrics = {0x2906C908D115D362};
  ours.MatterNodes = {"2906C908D115D362-0000000000000001"};
  const auto list = Classify({in}, answers, {}, ours);
  const std::string table = Table(list);
  for (const char c : table) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) std::abort();
  }
  (void)MarshalEntries(list, 0);
  for (const auto& e : list) (void)e.Short();
  return 0;
}
