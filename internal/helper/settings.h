#pragma once
// settings is the manufacturer-specific settings cluster (0xFFF1FC00) through
// which a home controller, and so the companion app, reads and changes one
// accessory's settings: one instance on the first endpoint of every accessory
// that has settings, bound to its kind and number, and one on the root
// endpoint 1 with the helper-wide attributes. It has attributes only.
//
// Thread-safety: Read and Write come from the Matter server's task; the
// helper's getters and setters take the helper's lock themselves, and the
// cluster keeps no state besides its binding.
// Lifetime: borrows the helper, which must outlive it.
// Errors: interaction-model statuses: UNSUPPORTED_WRITE for read-only or
// unknown attributes, INVALID_DATA_TYPE for a wrong type or a list append,
// CONSTRAINT_ERROR for a value out of bounds, FAILURE (or, for the weather,
// comparison and sensor kinds, CONSTRAINT_ERROR) when the setter refuses.
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "tandrel/dm/cluster.h"

namespace brivanta::helper {

class Helper;

// An integer write: a TLV signed integer within −m to m or an unsigned one up
// to m; INVALID_DATA_TYPE for another type or a list append, CONSTRAINT_ERROR
// beyond the bound.
[[nodiscard]] platform::Result<std::int64_t> writeInt(const tandrel::dm::WriteValue& v, std::int64_t m);

enum class settingsKind : std::uint8_t {
  kTimer = 0,
  kAlert = 1,
  kDates = 2,
  kRoot = 3,
  kNumber = 4,
  kMode = 5,
  kCounter = 6,
  kHook = 7,
  kWeather = 8,
  kCompare = 9,
  kSensor = 10,
};

class settings final : public tandrel::dm::Cluster, public tandrel::dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0xFFF1FC00;

  // n is the accessory number, 0 on the root.
  settings(Helper& h, settingsKind kind, std::int64_t n) : h_(h), kind_(kind), n_(n) {}

  // Reports the attributes changed through the binding; nothing before Bind.
  void Changed(std::initializer_list<std::uint32_t> attributes);

  [[nodiscard]] const tandrel::dm::Info& Info() const override;
  [[nodiscard]] platform::Result<tandrel::dm::Response> Invoke(const tandrel::dm::Ctx& ctx, std::uint32_t command,
                                                               const tandrel::tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const tandrel::dm::Ctx& ctx, std::uint32_t attribute,
                                            tandrel::tlv::Writer& w, tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const tandrel::dm::Ctx& ctx, std::uint32_t attribute,
                                             const tandrel::dm::WriteValue& v) override;
  void Bind(tandrel::dm::Notifier n) override;

 private:
  [[nodiscard]] platform::Result<void> writeRoot(std::uint32_t attribute, const tandrel::dm::WriteValue& v);
  [[nodiscard]] platform::Result<void> writeMore(std::uint32_t attribute, const tandrel::dm::WriteValue& v);
  [[nodiscard]] platform::Result<void> readMore(std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                tandrel::tlv::Tag tag);
  // The root's grow (0x24) and Zigbee (0x25) requests.
  [[nodiscard]] platform::Result<void> writeGrow(const tandrel::dm::WriteValue& v);
  [[nodiscard]] platform::Result<void> writeZigbee(const tandrel::dm::WriteValue& v);
  // The weather, comparison and sensor kinds.
  [[nodiscard]] platform::Result<void> readDerived(std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag);
  [[nodiscard]] platform::Result<void> writeDerived(std::uint32_t attribute, const tandrel::dm::WriteValue& v);

  Helper& h_;
  const settingsKind kind_;
  const std::int64_t n_;
  std::mutex mu_;
  // Guarded by mu_.
  tandrel::dm::Notifier note_;
};

}  // namespace brivanta::helper
