#include "internal/ui/store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/file.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/json.h"
#include "platform/random.h"

namespace brivanta::ui {

using platform::Fail;
using platform::Result;

const platform::Error ErrNotSaved = platform::Error::Sentinel("not saved");

namespace {

constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTVWXYZ23456789";
constexpr std::size_t kCodeLength = 12;
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kSaltLength = 16;
constexpr std::size_t kHashLength = 32;
constexpr std::size_t kSessionIDLength = 16;
constexpr std::size_t kPayloadLength = 8 + kSessionIDLength;

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> randomBytes(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  // The system's generator does not fail on Linux once the process runs;
  // a failure here would leave a predictable key, so it ends the program.
  if (auto r = platform::SecureRandom(b); !r) std::abort();
  return b;
}

// Unpadded URL-safe base64, as session and app tokens are written.
std::string rawURL64(std::span<const std::uint8_t> b) {
  std::string s = platform::json::Base64(b);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::optional<std::vector<std::uint8_t>> fromRawURL64(std::string_view s) {
  std::string t(s);
  for (char& c : t) {
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  if (t.size() % 4 == 1) return std::nullopt;
  while (t.size() % 4 != 0) t += '=';
  auto b = platform::json::FromBase64(t);
  if (!b) return std::nullopt;
  // Only the canonical text of the bytes is accepted.
  if (rawURL64(*b) != s) return std::nullopt;
  return std::move(*b);
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::vector<std::uint8_t>> derive(std::string_view password, std::span<const std::uint8_t> salt,
                                         std::uint32_t iterations, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  auto r = platform::Pbkdf2(platform::Hash::kSha256, bytesOf(password), salt, iterations, out);
  if (!r) return Fail(r.error());
  return out;
}

// "ui.json: not saved: <cause>", found by Is as ErrNotSaved.
platform::Error notSaved(const std::string& path, const platform::Error& cause) {
  return platform::Wrapf(ErrNotSaved, "{}: {}: {}", baseName(path), ErrNotSaved.Text(), cause.Text());
}

Sender senderOf(const Store::Record::App& a) { return {a.id, a.name, a.added}; }

std::string newCode(std::size_t n) {
  std::string code;
  while (code.size() < n) code += kCodeAlphabet[platform::RandomBelow(kCodeAlphabet.size())];
  return code;
}

}  // namespace

std::string FormatCode(std::string_view code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); i += 4) {
    if (i > 0) out += '-';
    out += code.substr(i, 4);
  }
  return out;
}

Store::Store(std::string path, Record rec, Stamp st, Writer write, std::uint32_t iterations)
    : path_(std::move(path)), write_(std::move(write)), iterations_(iterations), rec_(std::move(rec)), stamp_(st) {}

Result<std::unique_ptr<Store>> Store::OpenStore(const std::string& path, platform::LogFunc logf, Writer write,
                                                platform::Clock* clock, std::uint32_t iterations) {
  Record rec;
  bool changed = false;
  auto text = platform::ReadFile(path);
  if (!text && !platform::Is(text.error(), platform::ErrNotExist)) return Fail(text.error());
  if (text) {
    auto decoded = decodeRecord(*text);
    if (decoded) {
      rec = std::move(*decoded);
    } else {
      // A damaged file may still hold what its owner wants back (the hash,
      // the paired apps): it is kept under another name, never overwritten.
      const std::string aside =
          fmt::format("{}.damaged-{:%Y%m%dT%H%M%S}", path,
                      std::chrono::floor<std::chrono::seconds>((clock ? *clock : platform::SystemClock()).Wall()));
      if (::rename(path.c_str(), aside.c_str()) != 0) {
        const auto err = platform::SysError("rename", path, errno);
        return Fail(platform::Wrapf(err, "{} is damaged ({}) and can't be kept aside: {}", baseName(path),
                                    decoded.error().Text(), err.Text()));
      }
      if (logf)
        logf(fmt::format("ui: {} is damaged ({}); kept it as {} and started a new one", baseName(path),
                         decoded.error().Text(), baseName(aside)));
      changed = true;
    }
  }
  if (rec.key.size() != kKeyLength) {
    rec.key = randomBytes(kKeyLength);
    changed = true;
  }
  if (rec.setup_code.empty() && rec.hash.empty()) {
    rec.setup_code = newCode(kCodeLength);
    changed = true;
  }
  if (!write) {
    write = [](const std::string& to, std::string_view data) { return writeFileOwned(to, data, nullptr); };
  }
  if (changed) {
    if (auto r = write(path, encodeRecord(rec)); !r) return Fail(notSaved(path, r.error()));
  }
  return std::unique_ptr<Store>(new Store(path, std::move(rec), stampOf(path), std::move(write), iterations));
}

void Store::refreshLocked() { refreshLocked(watch_.now()); }

Store::Stamp Store::glance(Look* look) {
  if (look == nullptr) return watch_.now();
  if (!look->stamp_ || look->record_ != recordGen_.load()) {
    look->stamp_ = watch_.now();
    look->record_ = 0;  // checked once refreshLocked has seen it
  }
  return *look->stamp_;
}

void Store::refreshLocked(const Stamp& seen, Look* look) {
  refreshLocked(seen);
  if (look != nullptr) look->record_ = recordGen_.load();
}

void Store::refreshLocked(const Stamp& now) {
  // While a change of ours is being written the file may already be newer
  // than the record; reading it now would confirm the change before its
  // save has.
  if (saving_now_) return;
  if (now.size < 0 || now == stamp_) return;
  auto text = platform::ReadFile(path_);
  if (!text) return;
  auto decoded = decodeRecord(*text);
  if (!decoded || decoded->key.size() != kKeyLength) return;
  auto revoked = std::move(rec_.revoked);
  rec_ = std::move(*decoded);
  ++recordGen_;
  for (auto& [id, until] : revoked) rec_.revoked.try_emplace(id, until);
  stamp_ = now;
}

Result<void> Store::commit(const std::function<bool(Record&)>& change) {
  std::lock_guard saving(saving_);
  Record next;
  {
    std::lock_guard lock(mu_);
    refreshLocked();
    next = rec_;
    if (!change(next)) return {};
    saving_now_ = true;
  }
  auto r = write_(path_, encodeRecord(next));
  std::lock_guard lock(mu_);
  saving_now_ = false;
  if (!r) return Fail(notSaved(path_, r.error()));
  // Revocations pruned meanwhile come back with next; they are past their
  // end and go again at the next check. Those made in memory meanwhile (a
  // sign-out under way) stay, unless next ends every session with a new key.
  if (next.key == rec_.key) {
    for (auto& [id, until] : rec_.revoked) next.revoked.try_emplace(id, until);
  }
  rec_ = std::move(next);
  ++recordGen_;
  stamp_ = watch_.now();
  return {};
}

void Store::pruneRevoked(Record& r, TimePoint now) {
  std::erase_if(r.revoked, [&](const auto& e) { return e.second <= now; });
}

bool Store::NeedsPassword(Look* look) {
  const Stamp seen = glance(look);
  std::lock_guard lock(mu_);
  refreshLocked(seen, look);
  return rec_.hash.empty();
}

bool Store::CheckSetupCode(std::string_view text) {
  std::string typed;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    typed += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::string stored;
  {
    std::lock_guard lock(mu_);
    refreshLocked();
    stored = rec_.setup_code;
  }
  if (stored.empty() || stored.size() != typed.size()) return false;
  return platform::ConstantTimeEqual(bytesOf(stored), bytesOf(typed));
}

Result<void> Store::SetPassword(std::string_view password) {
  if (password.size() < kMinPassword) return Fail(platform::Errorf("the password must be at least {} characters", kMinPassword));
  if (password.size() > kMaxPassword) return Fail("the password is too long");
  auto salt = randomBytes(kSaltLength);
  auto hash = derive(password, salt, iterations_, kHashLength);
  if (!hash) return Fail(hash.error());
  const auto key = randomBytes(kKeyLength);
  return commit([&](Record& r) {
    r.hash = *hash;
    r.salt = salt;
    r.iterations = iterations_;
    r.setup_code.clear();
    r.key = key;
    r.senders.clear();
    r.revoked.clear();  // the new key already ends every session
    return true;
  });
}

bool Store::CheckPassword(std::string_view password) {
  std::vector<std::uint8_t> hash, salt;
  std::int64_t iterations = 0;
  {
    std::lock_guard lock(mu_);
    refreshLocked();
    hash = rec_.hash;
    salt = rec_.salt;
    iterations = rec_.iterations;
  }
  if (hash.empty() || iterations <= 0 || iterations > UINT32_MAX || password.size() > kMaxPassword) return false;
  auto got = derive(password, salt, static_cast<std::uint32_t>(iterations), hash.size());
  return got && platform::ConstantTimeEqual(*got, hash);
}

bool Store::WizardDone(Look* look) {
  const Stamp seen = glance(look);
  std::lock_guard lock(mu_);
  refreshLocked(seen, look);
  return rec_.wizard_done;
}

Result<void> Store::SetWizardDone() {
  return commit([](Record& r) { return !std::exchange(r.wizard_done, true); });
}

std::string Store::makeSession(TimePoint now, std::string_view id, Look* look) {
  const auto expiry = std::chrono::floor<std::chrono::seconds>(now + kSessionLife).time_since_epoch().count();
  std::string payload(8, '\0');
  for (int i = 0; i < 8; i++) payload[i] = static_cast<char>(static_cast<std::uint64_t>(expiry) >> (56 - 8 * i));
  payload += id;
  std::vector<std::uint8_t> key;
  std::uint64_t record = 0;
  {
    const Stamp seen = glance(look);
    std::lock_guard lock(mu_);
    refreshLocked(seen, look);
    for (const madeToken& m : made_) {
      if (m.record == recordGen_ && m.payload == payload) return m.token;
    }
    key = rec_.key;
    record = recordGen_;
  }
  const auto mac = platform::HmacSha256(key, bytesOf(payload));
  platform::Wipe(key);
  std::string token = rawURL64(bytesOf(payload)) + "." + rawURL64(mac);
  std::lock_guard lock(mu_);
  made_[nextMade_++ % made_.size()] = madeToken{std::move(payload), record, token};
  return token;
}

std::optional<Store::Decoded> Store::session(std::string_view token, bool* noPassword, Look* look) {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos && noPassword == nullptr) return std::nullopt;
  std::vector<std::uint8_t> key;
  std::uint64_t record = 0;
  {
    const Stamp seen = glance(look);
    std::lock_guard lock(mu_);
    refreshLocked(seen, look);
    if (noPassword != nullptr) {
      *noPassword = rec_.hash.empty();
      if (*noPassword || dot == std::string_view::npos) return std::nullopt;
    }
    for (const verifiedToken& v : verified_) {
      // Compared in constant time, as the MAC would be.
      if (v.record == recordGen_ && v.token.size() == token.size() &&
          platform::ConstantTimeEqual(bytesOf(v.token), bytesOf(token))) {
        return v.decoded;
      }
    }
    key = rec_.key;
    record = recordGen_;
  }
  auto payload = fromRawURL64(token.substr(0, dot));
  auto mac = fromRawURL64(token.substr(dot + 1));
  if (!payload || !mac || payload->size() != kPayloadLength) {
    platform::Wipe(key);
    return std::nullopt;
  }
  const auto want = platform::HmacSha256(key, *payload);
  platform::Wipe(key);
  if (mac->size() != want.size() || !platform::ConstantTimeEqual(*mac, want)) return std::nullopt;
  std::uint64_t expiry = 0;
  for (int i = 0; i < 8; i++) expiry = expiry << 8 | (*payload)[i];
  if (expiry > static_cast<std::uint64_t>(INT64_MAX / 1000000000)) return std::nullopt;
  Decoded d{std::string(payload->begin() + 8, payload->end()),
            TimePoint(std::chrono::seconds(static_cast<std::int64_t>(expiry)))};
  std::lock_guard lock(mu_);
  verified_[nextVerified_++ % verified_.size()] = verifiedToken{std::string(token), record, d};
  return d;
}

std::string Store::NewSession(TimePoint now) {
  auto id = randomBytes(kSessionIDLength);
  return makeSession(now, std::string(id.begin(), id.end()));
}

bool Store::liveLocked(const Decoded& d, TimePoint now) {
  pruneRevoked(rec_, now);
  return now < d.expiry && !rec_.revoked.contains(d.id);
}

Store::SessionCheck Store::CheckSession(std::string_view token, TimePoint now, Look* look) {
  bool noPassword = false;
  auto d = session(token, &noPassword, look);
  if (noPassword) return SessionCheck::kNoPassword;
  if (!d) return SessionCheck::kInvalid;
  std::lock_guard lock(mu_);
  return liveLocked(*d, now) ? SessionCheck::kValid : SessionCheck::kInvalid;
}

bool Store::ValidSession(std::string_view token, TimePoint now) {
  auto d = session(token);
  if (!d) return false;
  std::lock_guard lock(mu_);
  return liveLocked(*d, now);
}

std::string Store::RenewSession(std::string_view token, TimePoint now, Look* look) {
  // The token's check and the new token's signature look at the file once.
  Look own;
  if (look == nullptr) look = &own;
  auto d = session(token, nullptr, look);
  if (!d) return {};
  {
    std::lock_guard lock(mu_);
    if (!liveLocked(*d, now)) return {};
  }
  return makeSession(now, d->id, look);
}

Result<void> Store::RevokeSession(std::string_view token, TimePoint now) {
  auto d = session(token);
  if (!d || !(now < d->expiry)) return {};
  // In memory first: the sign-out holds from now on whatever the save does.
  {
    std::lock_guard lock(mu_);
    pruneRevoked(rec_, now);
    rec_.revoked[d->id] = now + kSessionLife;
  }
  return commit([&](Record& r) {
    pruneRevoked(r, now);
    r.revoked[d->id] = now + kSessionLife;
    return true;
  });
}

Result<void> Store::SignOutEverywhere() {
  const auto key = randomBytes(kKeyLength);
  return commit([&](Record& r) {
    r.key = key;
    r.revoked.clear();
    return true;
  });
}

Result<NewSender> Store::AddSender(std::string name, TimePoint now) {
  const std::string token = rawURL64(randomBytes(32));
  const auto digest = platform::Sha256Sum(bytesOf(token));
  Record::App app{platform::HexEncode(randomBytes(6)), std::move(name),
                  std::vector<std::uint8_t>(digest.begin(), digest.end()),
                  std::chrono::floor<std::chrono::seconds>(now)};
  auto r = commit([&](Record& rec) {
    std::vector<Record::App> kept;
    for (auto& s : rec.senders)
      if (s.name != app.name) kept.push_back(std::move(s));
    if (kept.size() >= kMaxSenders) kept.erase(kept.begin(), kept.end() - (kMaxSenders - 1));
    kept.push_back(app);
    rec.senders = std::move(kept);
    return true;
  });
  if (!r) return Fail(r.error());
  return NewSender{senderOf(app), token};
}

std::optional<Sender> Store::SenderFor(std::string_view token) {
  if (token.empty()) return std::nullopt;
  const auto digest = platform::Sha256Sum(bytesOf(token));
  std::lock_guard lock(mu_);
  refreshLocked();
  for (const auto& s : rec_.senders)
    if (s.hash.size() == digest.size() && platform::ConstantTimeEqual(s.hash, digest)) return senderOf(s);
  return std::nullopt;
}

std::vector<Sender> Store::Senders() {
  std::lock_guard lock(mu_);
  refreshLocked();
  std::vector<Sender> out;
  for (const auto& s : rec_.senders) out.push_back(senderOf(s));
  return out;
}

Result<bool> Store::ForgetSender(std::string_view id) {
  bool found = false;
  auto r = commit([&](Record& rec) {
    found = std::erase_if(rec.senders, [&](const auto& s) { return s.id == id; }) > 0;
    return found;
  });
  if (!r) return Fail(r.error());
  return found;
}

Result<std::string> ReadSetupCode(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return Fail(text.error());
  auto rec = decodeRecord(*text);
  if (!rec) return Fail(platform::Errorf("{}: {}", baseName(path), rec.error().Text()));
  return rec->setup_code;
}

Result<std::string> Reset(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return Fail(text.error());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(platform::SysError("stat", path, errno));
  auto old = decodeRecord(*text);
  Store::Record rec;
  rec.setup_code = newCode(kCodeLength);
  rec.key = randomBytes(kKeyLength);
  rec.wizard_done = old && old->wizard_done;
  if (auto r = writeFileOwned(path, encodeRecord(rec), &st); !r) return Fail(r.error());
  return rec.setup_code;
}

}  // namespace brivanta::ui
