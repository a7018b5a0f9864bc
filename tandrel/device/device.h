#pragma once
// Device is the commissionable Matter device behind endpoint 0: the fabric
// table (each fabric's certificates, operational key and identity protection
// key), the access control list, each fabric's group keys and groups, the
// regulatory settings, the fail-safe that makes commissioning all-or-nothing
// and the commissioning window. Its root clusters (Access Control, General
// Commissioning, Administrator Commissioning, Operational Credentials, Group
// Key Management) and the Groups clusters of the application endpoints are
// thin views onto one Device and share its lock.
//
//   device::Config cfg;
//   cfg.Attestation = *attest::Development();
//   cfg.Node = &registry;
//   cfg.OnChange = [&](const device::State& s) { return save(s); };
//   auto d = device::Device::New(saved, std::move(cfg));
//   (void)registry.AddEndpoint(root, (*d)->Clusters());
//
// Every state change happens under the one device lock and queues what it
// must announce: attribute changes (delivered first, to the registry) and
// callbacks (run next, in the order queued). Both run after the lock is
// released, on the task that made the change (the server's delivery task for
// a command, a timer task for the fail-safe and window timers), so callbacks
// may call back into the device.
//
// Thread-safety: every public operation may be called from any task.
// Lifetime: made shared by New; the clusters it hands out hold it, its
// timers only a weak reference. The registry in Config must outlive it.
// Errors: New gives the restore errors ("device: bad fabric index 2",
// "device: fabric 3: <cause>", "device: ACL entry for unknown fabric 7",
// ...); the window operations their own texts; clusters answer with
// interaction-model statuses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ec.h"
#include "platform/error.h"
#include "platform/log.h"
#include "tandrel/attest/credentials.h"
#include "tandrel/cert/cert.h"
#include "tandrel/dm/access.h"
#include "tandrel/dm/cluster.h"
#include "tandrel/dm/node.h"
#include "tandrel/sigma/fabric.h"
#include "tandrel/spake2p/verifier.h"
#include "tandrel/device/state.h"

namespace tandrel::device {

// What actually opens and closes PASE; the node implements it. Both are
// called with the device lock held, so they must not call into the device.
class Window {
 public:
  virtual ~Window() = default;
  virtual void Close() = 0;
  [[nodiscard]] virtual platform::Result<void> Open(const spake2p::Verifier& verifier,
                                                    std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                                    std::uint16_t discriminator) = 0;
};

struct Config {
  // Answers attestation and certificate-chain requests; without it they fail.
  std::optional<attest::Credentials> Attestation;
  // Where the device's endpoints live (device-type targets of the ACL look
  // endpoints up here).
  dm::Node* Node = nullptr;
  // When set, a new operational certificate chain must be valid at its wall
  // time. It must outlive the device.
  platform::Clock* CertClock = nullptr;
  // The clock of the fail-safe and of the commissioning windows; unset:
  // platform::SystemClock(). It must outlive the device.
  platform::Clock* clock = nullptr;
  // The fabric table's size; 0 means 5.
  std::uint8_t SupportedFabrics = 0;
  // Without it no window can open.
  std::shared_ptr<device::Window> Window;
  // The window starts open (opened by the device itself, no time limit).
  bool Commissionable = false;
  // Writes a full copy of the persisted state after each committed change
  // and tells whether it reached the disk. CommissioningComplete and
  // RemoveFabric answer with a failure when it did not (the change itself
  // stays; saving it again is the owner's).
  std::function<platform::Result<void>(const State&)> OnChange;
  // Commissioning of that fabric completed.
  std::function<void(std::uint8_t)> OnCommissioned;
  // The fail-safe was reverted (expiry, disarm, revocation, removal of the
  // pending fabric).
  std::function<void()> OnFailSafeExpired;
  // A fabric, committed or pending, was dropped.
  std::function<void(std::uint8_t)> OnFabricRemoved;
  // A fabric was added, or its certificate replaced, under the fail-safe.
  std::function<void(std::uint8_t)> OnFabricAdded;
  // No fabric, no armed fail-safe and no open window are left.
  std::function<void()> OnUncommissioned;
  // The device's own log lines ("device: ..."); unset: the default logger.
  platform::LogFunc Logf;
  // Makes the operational key of a certificate request; unset: a new P-256
  // key from the secure random source.
  std::function<platform::Result<platform::EcPrivateKey>()> NewKey;
};

// The commissioning window as the node sees it.
struct WindowInfo {
  bool Open = false;
  bool ViaCluster = false;           // opened through Administrator Commissioning
  std::uint16_t Discriminator = 0;   // only for a window opened through the cluster
};

class Device final : public dm::AccessControl, public std::enable_shared_from_this<Device> {
  struct passkey {};

 public:
  // Restores state when given; a restore error is returned and no device is
  // made.
  [[nodiscard]] static platform::Result<std::shared_ptr<Device>> New(const std::optional<State>& state, Config cfg);

  Device(passkey, Config cfg);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The root clusters for endpoint 0, in this order: Access Control, General
  // Commissioning, Administrator Commissioning, Operational Credentials,
  // Group Key Management. Call once.
  [[nodiscard]] std::vector<std::shared_ptr<dm::Cluster>> Clusters();
  // A Groups cluster for one application endpoint; identifying (may be
  // unset) tells whether that endpoint is identifying itself right now.
  [[nodiscard]] std::shared_ptr<dm::Cluster> Groups(std::function<bool()> identifying);

  // The fabrics CASE may answer for: the committed ones in index order (a
  // pending certificate update in place of its fabric), then the fabric
  // added under the running fail-safe. Copies.
  [[nodiscard]] std::vector<sigma::Fabric> Fabrics() const;
  // At least one fabric is committed.
  [[nodiscard]] bool Commissioned() const;
  // A committed fabric has that index.
  [[nodiscard]] bool Committed(std::uint8_t index) const;
  [[nodiscard]] WindowInfo Window() const;

  // The access decision: the first ACL entry that matches the subject's
  // fabric and auth mode, grants the privilege and matches subject and
  // target allows; none denies. PASE requesters are the server's to allow.
  [[nodiscard]] bool Allowed(const dm::Subject& s, std::uint16_t endpoint, std::uint32_t cluster,
                             dm::Privilege p) const override;

  // Opens a window of 180 s to 900 s that the node's owner asked for, or
  // re-opens a basic or initial one with that limit.
  [[nodiscard]] platform::Result<void> OpenBasicWindow(std::chrono::nanoseconds duration,
                                                       const spake2p::Verifier& verifier,
                                                       std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                                       std::uint16_t discriminator);
  // Opens the unlimited window of a node without fabrics.
  [[nodiscard]] platform::Result<void> OpenInitialWindow(const spake2p::Verifier& verifier,
                                                         std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                                         std::uint16_t discriminator);

  // Per committed fabric with groups and key set serving groups of this
  // node: the operational group keys and the groups. Copies.
  [[nodiscard]] std::vector<GroupReception> GroupReceptions() const;
  // The member endpoints of a committed fabric's group; empty when none. A copy.
  [[nodiscard]] std::vector<std::uint16_t> GroupEndpoints(std::uint8_t fabric, std::uint16_t group) const;

  // Test hook: how a fabric's key is exported for saving.
  void TEST_SetKeyExport(std::function<platform::Result<platform::EcScalar>(const platform::EcPrivateKey&)> f);

 private:
  template <std::uint32_t>
  friend class rootView;
  friend class groupsCluster;
  friend class locked;
  friend class rootCluster;

  // One fabric of the table: its CASE identity (whose Index is the fabric
  // index) and what the clusters report of it.
  struct fabric {
    sigma::Fabric id;
    Bytes root;  // the root certificate, TLV
    std::uint16_t vendor = 0;
    std::string label;
    KeySet ipk;
    std::uint64_t cfid = 0;  // compressed fabric ID

    [[nodiscard]] std::uint8_t index() const { return id.Index; }
  };

  // One fabric's group state, made on first use.
  struct groupData {
    std::vector<GroupKeySet> keySets;
    std::vector<GroupKey> keyMap;
    std::vector<Group> table;

    [[nodiscard]] Group* group(std::uint16_t id);
    [[nodiscard]] bool member(std::uint16_t group, std::uint16_t endpoint) const;
    // Removes the endpoint from the group (and the group once empty);
    // whether it was a member.
    bool leave(std::uint16_t group, std::uint16_t endpoint);
    // A key-map entry of the group names an existing key set.
    [[nodiscard]] bool hasKey(std::uint16_t group) const;
    [[nodiscard]] GroupKeySet* keySet(std::uint16_t id);
  };

  struct failSafe {
    bool armed = false;
    std::uint8_t fabric = 0;
    std::chrono::steady_clock::time_point first{};
    platform::Clock::Timer timer;
    std::optional<Bytes> root;
    std::optional<platform::EcPrivateKey> key;
    bool keyUpdate = false;
    bool noc = false;
    std::optional<Device::fabric> added;
    std::optional<Device::fabric> updated;
  };

  struct window {
    bool open = false;
    bool viaCluster = false;
    std::uint16_t discriminator = 0;
    std::uint8_t adminFabric = 0;
    std::uint16_t adminVendor = 0;
    platform::Clock::Timer timer;
  };

  // Which root cluster a change note is for.
  enum class view : std::uint8_t { kACL, kGC, kAC, kOC, kGKM, kCount };

  struct note {
    dm::Notifier n;
    std::vector<std::uint32_t> attributes;
  };

  // Fabric table and lookup (device.cpp); all with mu_ held.
  [[nodiscard]] std::vector<const fabric*> fabricView() const;
  [[nodiscard]] fabric* findFabric(std::uint8_t index);
  [[nodiscard]] const fabric* findFabric(std::uint8_t index) const;
  [[nodiscard]] bool inUse(std::uint8_t index) const;
  [[nodiscard]] bool committed(std::uint8_t index) const;
  [[nodiscard]] std::uint8_t freeIndex() const;
  [[nodiscard]] std::uint8_t following(std::uint8_t index) const;
  [[nodiscard]] platform::Result<fabric> newFabric(std::span<const std::uint8_t> root,
                                                   std::optional<std::span<const std::uint8_t>> icac,
                                                   std::span<const std::uint8_t> noc,
                                                   const platform::EcPrivateKey& key, const KeySet& ipk) const;
  [[nodiscard]] platform::Result<void> restore(const State& s);

  // Fail-safe and fabric removal (device.cpp); all with mu_ held.
  void arm(std::uint8_t fabric, std::chrono::nanoseconds duration);
  void expire(std::uint64_t gen);
  void revert();
  // How a save went, known once the lock is released: empty on success.
  using saveResult = std::shared_ptr<std::optional<platform::Error>>;
  saveResult commit();
  void dropFabric(std::uint8_t index);
  void checkUncommissioned();
  // Queues a save of the state; null when there is no OnChange.
  saveResult save();

  // Operational certificates (operational_credentials.cpp), mu_ held: the
  // new fabric record, or the NOCResponse status that refuses it.
  struct checkedNOC {
    std::optional<fabric> f;
    std::uint8_t status = 0;
  };
  [[nodiscard]] checkedNOC checkNOC(std::span<const std::uint8_t> root, std::span<const std::uint8_t> noc,
                                    std::optional<std::span<const std::uint8_t>> icac, const KeySet& ipk) const;
  // Removes a committed fabric (and disarms a fail-safe it armed) or the
  // pending one, with mu_ held; how its save went.
  saveResult removeFabric(std::uint8_t index);

  // Window (admin_commissioning.cpp), mu_ held.
  void closeWindow();
  void windowExpired(std::uint64_t gen);
  void startWindowTimer(std::chrono::nanoseconds d);

  // Access decision (access_control.cpp), mu_ held.
  [[nodiscard]] bool allowed(const dm::Subject& s, std::uint16_t endpoint, std::uint32_t cluster,
                             dm::Privilege p) const;
  [[nodiscard]] bool targetMatches(const Target& t, std::uint16_t endpoint, std::uint32_t cluster) const;

  // Group state (groups.cpp), mu_ held.
  [[nodiscard]] groupData& groupsOf(std::uint8_t fabric);
  void groupsChanged(std::uint8_t fabric, std::vector<std::uint32_t> attributes);

  // Queues, mu_ held.
  void notify(view v, std::vector<std::uint32_t> attributes);
  void later(std::function<void()> call);
  void logLater(std::string line);
  // Releases the lock and delivers the notes, then the saves, then the calls;
  // false when a save queued under the lock failed.
  bool unlock(std::unique_lock<std::mutex>& lk);

  // Fixed after construction (the test hooks run before any use).
  Config cfg_;
  platform::Clock& clock_;
  std::function<platform::Result<platform::EcScalar>(const platform::EcPrivateKey&)> exportKey_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<dm::Notifier> notifiers_ = std::vector<dm::Notifier>(static_cast<std::size_t>(view::kCount));
  std::vector<fabric> fabrics_;  // committed, sorted by index
  std::vector<ACLEntry> entries_;
  std::map<std::uint8_t, groupData> groups_;
  std::uint8_t regulatory_ = 2;
  std::uint8_t nextIndex_ = 0;
  std::string country_ = "XX";
  std::uint64_t breadcrumb_ = 0;
  failSafe fs_;
  std::uint64_t fsGen_ = 0;
  window win_;
  std::uint64_t winGen_ = 0;
  std::vector<note> notes_;
  std::vector<std::function<void()>> saves_;
  std::vector<saveResult> saveResults_;  // how each save in saves_ (or refused before it) went
  std::vector<std::function<void()>> calls_;
  std::uint64_t saveSeq_ = 0;  // numbers the snapshots in the order they were taken

  // Saves run after mu_ is released, so two tasks' saves can arrive in
  // either order; this lock and the newest number written keep an older
  // snapshot from overwriting a newer one. Taken without mu_ held.
  std::mutex saveMu_;
  std::uint64_t savedSeq_ = 0;  // guarded by saveMu_
};

// Holds the device lock for a changing operation and, when it goes, releases
// it through the device's unlock, which delivers what the operation queued.
class locked {
 public:
  explicit locked(Device& d) : d_(d), lk_(d.mu_) {}
  ~locked() {
    if (lk_.owns_lock()) (void)d_.unlock(lk_);
  }
  locked(const locked&) = delete;
  locked& operator=(const locked&) = delete;

  // Releases the lock now, delivering what was queued; false when a save
  // queued under it failed. The destructor then does nothing more.
  [[nodiscard]] bool Release() { return !lk_.owns_lock() || d_.unlock(lk_); }

 private:
  Device& d_;
  std::unique_lock<std::mutex> lk_;
};

}  // namespace tandrel::device
