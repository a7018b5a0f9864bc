#pragma once
// Kind is one kind of helper accessory (timers, alerts, numbers, ...): its
// endpoints, its share of the per-second pass, its settings attributes and
// its entry in the manifest. The helper holds its kinds in the endpoint
// layout's order and asks each in turn; a new kind is a new unit that
// implements Kind and is registered where the helper is made.
//
// SettingsOwner is what a settings cluster (settings.h) asks of whoever its
// attributes belong to: a kind, or the helper-wide root.
//
// Thread-safety: the methods whose names end in Locked run with the core's
// lock held, through the Change they are given: they queue cluster updates
// on it and never run one themselves. The others take the lock as they need.
// Lifetime: a kind borrows its Core, which outlives it.
#include <cstdint>

#include "internal/helper/core.h"
#include "internal/helper/manifest.h"
#include "internal/helper/state.h"
#include "platform/error.h"
#include "tandrel/dm/cluster.h"

namespace brivanta::helper {

class SettingsOwner {
 public:
  SettingsOwner() = default;
  SettingsOwner(const SettingsOwner&) = delete;
  SettingsOwner& operator=(const SettingsOwner&) = delete;
  virtual ~SettingsOwner() = default;

  // The settings cluster's description: which attributes exist, who may read
  // and write each. None besides the global ones by default.
  [[nodiscard]] virtual const tandrel::dm::Info& SettingsInfo() const;
  // Accessory n's attribute; UNSUPPORTED_ATTRIBUTE by default.
  [[nodiscard]] virtual platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute,
                                                           tandrel::tlv::Writer& w, tandrel::tlv::Tag tag);
  // A write the description allows; UNSUPPORTED_WRITE by default.
  [[nodiscard]] virtual platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                            const tandrel::dm::WriteValue& v);
};

class Kind : public SettingsOwner {
 public:
  // The kind's manifest entry, with its count.
  [[nodiscard]] virtual ManifestKind Manifest() const = 0;
  // Puts the kind's endpoints on the node; start is the program's start
  // time. The first error of add ends it.
  [[nodiscard]] virtual platform::Result<void> Add(const AddFunc& add, Time start) = 0;
  // Once every kind is added: brings the endpoints in line with the stored
  // state.
  virtual void StartLocked(Change& c, Time now);
  // The kind's share of the per-second pass.
  virtual void TickLocked(Change& c, Time now);
  // Adds the kind's run state to the dashboard's snapshot.
  virtual void SnapshotLocked(Change& c, helper::Snapshot& s, Time now);
};

}  // namespace brivanta::helper
