#include "internal/drivers/ring/shared.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/strings.h"
#include "platform/unicode_case.h"

namespace brivanta::drivers::ring {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kSaveFailed =
    "ring: couldn't save the new refresh token; sign in again if the helper restarts";
constexpr std::string_view kSavedAfterAll = "ring: the new refresh token is saved after all";
// The longest wait between two tries of a failed save.
constexpr std::chrono::minutes kRetryCap{5};

bool sameEmail(std::string_view a, std::string_view b) { return platform::FoldCase(a) == platform::FoldCase(b); }

using ringList = std::vector<RingAccount>;

Result<void> editRingList(const std::string& dir, const std::function<Result<void>(ringList&)>& change) {
  return accounts::UpdateDriverList<RingAccount>(dir, "ring", [&](ringList list) -> Result<ringList> {
    if (auto r = change(list); !r) return Fail(r.error());
    return list;
  });
}

Result<void> put(const std::string& dir, const std::string& email, const std::string& hardwareID,
                 const std::string& refresh, const std::vector<platform::json::OrderedJson>& items,
                 const std::optional<PushCredentials>& push, bool keepChoices) {
  return editRingList(dir, [&](ringList& list) -> Result<void> {
    auto it = std::find_if(list.begin(), list.end(), [&](const RingAccount& a) { return sameEmail(a.Email, email); });
    if (it == list.end()) {
      it = list.insert(list.end(), RingAccount{});
      keepChoices = false;
    }
    it->Email = email;
    it->HardwareID = hardwareID;
    it->RefreshToken = refresh;
    if (!keepChoices) {
      it->Items = items;
      it->SetPush(push);
    }
    return {};
  });
}

}  // namespace

std::string ringIdentity(std::string_view email) { return platform::LowerText(platform::TrimSpace(email)); }

Result<void> updateRing(const std::string& bridgeDir, const std::string& email,
                        const std::function<void(RingAccount&)>& change) {
  return editRingList(bridgeDir, [&](ringList& list) -> Result<void> {
    for (RingAccount& a : list) {
      if (!sameEmail(a.Email, email)) continue;
      change(a);
      return {};
    }
    return Fail(platform::Errorf("no Ring account {} in {}", email, "accounts.json"));
  });
}

Result<void> putRing(const std::string& bridgeDir, const std::string& email, const std::string& hardwareID,
                     const std::string& refresh, const std::vector<platform::json::OrderedJson>& items,
                     const std::optional<PushCredentials>& push) {
  return put(bridgeDir, email, hardwareID, refresh, items, push, false);
}

Result<void> putRingLogin(const std::string& bridgeDir, const std::string& email, const std::string& hardwareID,
                          const std::string& refresh, const std::vector<platform::json::OrderedJson>& items,
                          const std::optional<PushCredentials>& push) {
  return put(bridgeDir, email, hardwareID, refresh, items, push, true);
}

struct ringClientTable::ringClientEntry {
  // Fixed after construction.
  std::shared_ptr<Client> client;
  std::string hardware;
  // Guarded by the table's mu_.
  std::string saved;       // the token this entry knows to be in the file
  platform::LogFunc logf;  // where a save that never lands is reported
  std::string pending;     // a newer token whose save failed, still to be written
  bool retrying = false;   // a task is trying pending again
  bool warned = false;     // kSaveFailed was logged and no save has landed since
  bool news = false;       // a save landed after kSaveFailed, not yet told
};

ringClientTable::ringClientTable(Options opts)
    : ringClientTable(std::move(opts), platform::WithCancel(platform::Context::Background())) {}

ringClientTable::ringClientTable(Options opts, std::pair<platform::Context, platform::CancelFunc> life)
    : opts_(std::move(opts)),
      clock_(opts_.clock ? *opts_.clock : platform::SystemClock()),
      ctx_(std::move(life.first)),
      cancel_(std::move(life.second)) {}

ringClientTable::~ringClientTable() {
  cancel_();
  tasks_.Cancel();
}

bool ringClientTable::isCurrent(const ringClientKey& key, const ringClientEntry* e) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.get() == e;
}

Result<std::shared_ptr<Client>> ringClientTable::Get(const std::string& bridgeDir, const std::string& email,
                                                     platform::LogFunc logf) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(bridgeDir, ec);
  if (ec) return Fail(platform::Errorf("ring: {}: {}", bridgeDir, ec.message()));
  if (auto resolved = std::filesystem::canonical(dir, ec); !ec) dir = resolved;
  const ringClientKey key{dir.string(), ringIdentity(email)};

  auto lock = accounts::Lock::Take(key.dir);
  if (!lock) return Fail("ring: couldn't read saved accounts");
  auto a = accounts::Load(key.dir);
  if (!a) return Fail("ring: couldn't read saved accounts");
  auto list = accounts::DriverList<RingAccount>(*a, "ring");
  if (!list) return Fail("ring: couldn't read saved accounts");
  auto acct = std::find_if(list->begin(), list->end(),
                           [&](const RingAccount& r) { return ringIdentity(r.Email) == key.email; });

  std::lock_guard lk(mu_);
  if (acct == list->end()) {
    entries_.erase(key);
    return Fail("ring: account no longer saved");
  }
  auto& slot = entries_[key];
  // A token in the file that this entry does not know, under the same
  // hardware ID, was written by another holder of the sign-in (a command
  // beside the server): the entry's client takes it at its next refresh
  // (fresh), so the tasks that hold the client keep their rotations saved.
  if (!slot || slot->hardware != acct->HardwareID) {
    auto e = std::make_shared<ringClientEntry>();
    e->hardware = acct->HardwareID;
    e->saved = acct->RefreshToken;
    e->logf = [](std::string_view m) { platform::DefaultLogger().Print(m); };
    e->client = NewClient(acct->HardwareID, acct->RefreshToken,
                          {.cloud = opts_.cloud, .clock = opts_.clock, .bridgeDir = key.dir});
    e->client->HTTP = cloudHTTP(opts_.cloud);
    // The callbacks hold the entry weakly: the entry holds the client.
    std::weak_ptr<ringClientEntry> w = e;
    e->client->Saved = [this, w, key](const std::string& refresh) { save(w.lock(), key, refresh); };
    e->client->Fresh = [this, w, key] { return fresh(w.lock(), key); };
    slot = std::move(e);
  }
  if (logf) slot->logf = std::move(logf);
  return slot->client;
}

void ringClientTable::save(const std::shared_ptr<ringClientEntry>& e, const ringClientKey& key,
                           const std::string& refresh) {
  if (!e) return;
  Result<void> r = Fail("no accounts lock");
  if (auto lock = accounts::Lock::Take(key.dir)) r = saveLocked(e, key, refresh);
  if (r) {
    landed(e);
    return;
  }
  // Told at once, though tries follow: the helper may end before one lands.
  platform::LogFunc logf;
  {
    std::lock_guard lk(mu_);
    e->pending = refresh;
    if (!std::exchange(e->warned, true)) logf = e->logf;
    if (!e->retrying) {
      e->retrying = opts_.retries > 0 &&
                    tasks_.Go("ring token save", [this, w = std::weak_ptr(e), key] { retry(w, key); });
    }
  }
  if (logf) logf(kSaveFailed);
}

void ringClientTable::landed(const std::shared_ptr<ringClientEntry>& e) {
  platform::LogFunc logf;
  {
    std::lock_guard lk(mu_);
    if (std::exchange(e->news, false)) logf = e->logf;
  }
  if (logf) logf(kSavedAfterAll);
}

Result<void> ringClientTable::saveLocked(const std::shared_ptr<ringClientEntry>& e, const ringClientKey& key,
                                         const std::string& refresh) {
  if (!isCurrent(key, e.get())) return {};
  auto a = accounts::Load(key.dir);
  if (!a) return Fail(a.error());
  auto list = accounts::DriverList<RingAccount>(*a, "ring");
  if (!list) return Fail(list.error());
  auto acct = std::find_if(list->begin(), list->end(),
                           [&](const RingAccount& r) { return ringIdentity(r.Email) == key.email; });
  if (acct == list->end()) return {};
  {
    std::lock_guard lk(mu_);
    if (acct->HardwareID != e->hardware || acct->RefreshToken != e->saved) {
      // Somebody signed in again since: the file keeps that sign-in, and a
      // token of ours still waiting is of the old one.
      e->pending.clear();
      e->warned = false;
      return {};
    }
  }
  acct->RefreshToken = refresh;
  if (auto r = accounts::SetDriverList<RingAccount>(*a, "ring", *list); !r) return r;
  auto saved = opts_.save ? opts_.save(key.dir, *a) : accounts::Save(key.dir, *a);
  if (!saved) return saved;
  std::lock_guard lk(mu_);
  e->saved = refresh;
  // Grants come in order, so this token is newer than any still pending.
  e->pending.clear();
  if (std::exchange(e->warned, false)) e->news = true;
  return {};
}

std::string ringClientTable::fresh(const std::shared_ptr<ringClientEntry>& e, const ringClientKey& key) {
  if (!e) return {};
  auto lock = accounts::Lock::Take(key.dir);
  if (!lock || !isCurrent(key, e.get())) return {};
  auto a = accounts::Load(key.dir);
  if (!a) return {};
  for (const RingAccount& r : accounts::ListOf<RingAccount>(*a, "ring")) {
    if (ringIdentity(r.Email) != key.email) continue;
    std::lock_guard lk(mu_);
    // A token of our own still waiting to be saved is newer than the file's.
    if (r.HardwareID != e->hardware || !e->pending.empty() || r.RefreshToken.empty() ||
        r.RefreshToken == e->saved) {
      return {};
    }
    e->saved = r.RefreshToken;
    return r.RefreshToken;
  }
  return {};
}

void ringClientTable::retry(std::weak_ptr<ringClientEntry> w, ringClientKey key) {
  auto wait = std::chrono::duration_cast<platform::Clock::Duration>(opts_.retryFirst);
  for (int i = 0; i < opts_.retries; ++i) {
    if (!clock_.Sleep(ctx_, wait)) return;
    wait = std::min<platform::Clock::Duration>(wait * 2, kRetryCap);
    auto e = w.lock();
    if (!e) return;
    bool saved = false;
    {
      auto lock = accounts::Lock::Take(key.dir);
      if (!lock) continue;
      std::string pending;
      {
        std::lock_guard lk(mu_);
        pending = e->pending;
        if (pending.empty()) {
          e->retrying = false;
          return;
        }
      }
      saved = static_cast<bool>(saveLocked(e, key, pending));
    }
    if (saved) {
      {
        std::lock_guard lk(mu_);
        e->retrying = false;
      }
      landed(e);
      return;
    }
  }
  // Every try failed; the failure was told at the first. The next rotation
  // tries again.
  if (auto e = w.lock()) {
    std::lock_guard lk(mu_);
    e->retrying = false;
  }
}

Result<std::shared_ptr<Client>> sharedRingClient(const std::string& bridgeDir, const std::string& email,
                                                 platform::LogFunc logf) {
  // Lives as long as the process: its clients are shared by tasks that may
  // still run while the program ends.
  static ringClientTable* table = new ringClientTable({.cloud = EndpointsFromEnvironment()});
  return table->Get(bridgeDir, email, std::move(logf));
}

namespace {

// A shared client as the pages' camera settings reach it.
class pageClient final : public ringClient {
 public:
  explicit pageClient(std::shared_ptr<Client> c) : c_(std::move(c)) {}

  Result<ringCameraRecord> Camera(const platform::Context& ctx, std::int64_t id) override {
    auto cam = c_->CameraByID(ctx, id);
    if (!cam) return Fail(cam.error());
    return ringCameraRecord{cam->LEDStatus.value_or(""), cam->Siren.value_or("")};
  }
  Result<bool> MotionDetection(const platform::Context& ctx, std::int64_t id) override {
    return c_->MotionDetection(ctx, id);
  }
  Result<void> SetMotionDetection(const platform::Context& ctx, std::int64_t id, bool on) override {
    return c_->SetMotionDetection(ctx, id, on);
  }
  Result<void> SetLight(const platform::Context& ctx, std::int64_t id, bool on) override {
    return c_->SetLight(ctx, id, on);
  }
  Result<void> SetSiren(const platform::Context& ctx, std::int64_t id, bool on) override {
    return c_->SetSiren(ctx, id, on);
  }

 private:
  const std::shared_ptr<Client> c_;
};

}  // namespace

ringClients sharedRingClients() {
  return [](const std::string& dir, const std::string& email) -> Result<std::shared_ptr<ringClient>> {
    auto c = sharedRingClient(dir, email);
    if (!c) return Fail(c.error());
    return std::make_shared<pageClient>(std::move(*c));
  };
}

}  // namespace brivanta::drivers::ring
