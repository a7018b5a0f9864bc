#include "pellow/hap/accessory.h"

#include <algorithm>

namespace pellow::hap {

const std::shared_ptr<Characteristic>& Service::Char(std::string_view t) const {
  static const std::shared_ptr<Characteristic> kNone;
  for (const auto& c : Chars) {
    if (c->Type == t) return c;
  }
  return kNone;
}

const std::shared_ptr<Service>& Accessory::Service(std::string_view t) const {
  static const std::shared_ptr<hap::Service> kNone;
  for (const auto& s : Services) {
    if (s->Type == t) return s;
  }
  return kNone;
}

void Accessory::Number() {
  std::uint64_t next = 1;
  for (const auto& s : Services) {
    next = std::max(next, s->IID + 1);
    for (const auto& c : s->Chars) next = std::max(next, c->IID + 1);
  }
  for (const auto& s : Services) {
    if (s->IID == 0) s->IID = next++;
    for (const auto& c : s->Chars) {
      if (c->IID == 0) c->IID = next++;
    }
  }
}

}  // namespace pellow::hap
