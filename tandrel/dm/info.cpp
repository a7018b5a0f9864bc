#include "tandrel/dm/info.h"

#include <algorithm>

namespace tandrel::dm {

bool isGlobal(std::uint32_t id) {
  return std::find(kGlobalAttributes.begin(), kGlobalAttributes.end(), id) != kGlobalAttributes.end();
}

std::optional<dm::Attr> Info::Attr(std::uint32_t id) const {
  if (isGlobal(id)) {
    return dm::Attr{.ID = id, .Read = Privilege::kView, .List = id != 0xFFFC && id != 0xFFFD};
  }
  for (const dm::Attr& a : Attributes) {
    if (a.ID == id) return a;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> Info::AttrIDs() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(Attributes.size() + kGlobalAttributes.size());
  for (const dm::Attr& a : Attributes) ids.push_back(a.ID);
  ids.insert(ids.end(), kGlobalAttributes.begin(), kGlobalAttributes.end());
  return ids;
}

std::optional<dm::Cmd> Info::Cmd(std::uint32_t id) const {
  for (const dm::Cmd& c : Commands) {
    if (c.ID == id) return c;
  }
  return std::nullopt;
}

std::optional<dm::Ev> Info::Event(std::uint32_t id) const {
  for (const dm::Ev& e : Events) {
    if (e.ID == id) return e;
  }
  return std::nullopt;
}

}  // namespace tandrel::dm
