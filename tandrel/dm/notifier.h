#pragma once
// Notifier is a cluster's handle on the registry: it reports attribute
// changes (raising the cluster's data version and telling watchers) and logs
// events. A cluster receives it in Bind and keeps it. The zero Notifier is
// valid and does nothing.
//
// Thread-safety: copies may be used from any task.
// Lifetime: the registry must outlive every Notifier it handed out (it lives
// as long as the node).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

#include "tandrel/tlv/writer.h"

namespace tandrel::dm {

class Node;

// Event priorities of Emit.
inline constexpr std::uint8_t kDebugPriority = 0;
inline constexpr std::uint8_t kInfoPriority = 1;
inline constexpr std::uint8_t kCriticalPriority = 2;

struct Notifier {
  Node* registry = nullptr;
  std::uint16_t endpoint = 0;
  std::uint32_t cluster = 0;

  // Raises the data version once and tells the watchers once per attribute,
  // in order. Does nothing when unbound or when the cluster is no longer
  // registered.
  void Changed(std::span<const std::uint32_t> attributes) const;
  void Changed(std::initializer_list<std::uint32_t> attributes) const {
    Changed(std::span<const std::uint32_t>(attributes.begin(), attributes.size()));
  }

  // Logs an event (priority 0 debug, 1 info, 2 critical; fabric index 0 for
  // none) whose fields the encoder writes, or none; returns its number, 0
  // when unbound. An encoding fault leaves the event's data empty.
  std::uint64_t Emit(std::uint32_t event, std::uint8_t priority, std::uint8_t fabric_index,
                     const std::function<void(tlv::Writer&, tlv::Tag)>& fields) const;
};

}  // namespace tandrel::dm
