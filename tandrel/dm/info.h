#pragma once
// Info is a cluster's static description: its ID, revision and features, its
// attributes with their privileges, the commands it accepts and generates,
// and its events. Access checks and the global attributes are answered from
// it. A cluster's Info is normally one constant shared by all its instances.
//
// The five global attributes (GeneratedCommandList 0xFFF8, AcceptedCommandList
// 0xFFF9, AttributeList 0xFFFB, FeatureMap 0xFFFC, ClusterRevision 0xFFFD) are
// never listed in Attributes; the registry refuses a cluster that does.
//
// Thread-safety: immutable once built.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tandrel/dm/access.h"

namespace tandrel::dm {

inline constexpr std::array<std::uint32_t, 5> kGlobalAttributes = {0xFFF8, 0xFFF9, 0xFFFB, 0xFFFC, 0xFFFD};

// Whether id is one of the five global attribute IDs.
[[nodiscard]] bool isGlobal(std::uint32_t id);

struct Attr {
  std::uint32_t ID = 0;
  Privilege Read = Privilege::kView;
  Privilege Write = Privilege::kNone;  // kNone: not writable
  bool Timed = false;                  // writes must come inside a timed interaction
  bool FabricScoped = false;           // the value is filtered by the asking fabric
  bool List = false;                   // the value is a list; writes may append
};

struct Cmd {
  std::uint32_t ID = 0;
  dm::Privilege Privilege = dm::Privilege::kOperate;
  bool Timed = false;
  bool FabricScoped = false;  // needs an accessing fabric
};

struct Ev {
  std::uint32_t ID = 0;
  Privilege Read = Privilege::kView;
};

struct Info {
  std::uint32_t ID = 0;
  std::uint16_t Revision = 0;
  std::uint32_t FeatureMap = 0;
  std::vector<dm::Attr> Attributes{};
  std::vector<dm::Cmd> Commands{};
  std::vector<std::uint32_t> Generated{};
  std::vector<dm::Ev> Events{};

  // The attribute with that ID; the global ones always answer (View, not
  // writable, a list except 0xFFFC and 0xFFFD).
  [[nodiscard]] std::optional<dm::Attr> Attr(std::uint32_t id) const;
  // The IDs of Attributes in order, then the five global IDs.
  [[nodiscard]] std::vector<std::uint32_t> AttrIDs() const;
  [[nodiscard]] std::optional<dm::Cmd> Cmd(std::uint32_t id) const;
  [[nodiscard]] std::optional<dm::Ev> Event(std::uint32_t id) const;
};

}  // namespace tandrel::dm
