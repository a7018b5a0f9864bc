/*
 * Turns the JSON identity file into a guarded in-memory state and back. OpenFileStore either draws
 * and saves a new identity or decodes the existing text through the read helpers, stopping at the
 * first error. A mutating method locks mu_, edits the copy from nextLocked and hands it to
 * saveLocked, which assigns f_ only as its last step; an early return just drops the copy. mu_ is
 * not recursive, so code that holds it must not call a public method of the store.
 */
#include "pellow/identity/file_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "pellow/pair/crypto.h"
#include "platform/file.h"
#include "platform/json.h"

namespace pellow::identity {

const platform::Error ErrTooManyPairings = platform::Error::Sentinel("hap: too many pairings");

namespace {

namespace json = platform::json;

constexpr std::size_t kSeedSize = 32;
// Six two-digit pairs and five colons: 6 * 2 + 5 = 17. On load only the length is compared, so
// other characters pass.
constexpr std::size_t kIDLength = 17;
constexpr std::int64_t kMaxConfig = 65535;

// Makes dir and its missing parents with the permissions 0700.
platform::Result<void> mkdirAll(const std::filesystem::path& dir) {
  // A bare file name such as "hap.json" has an empty parent path: nothing needs making there.
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return platform::Fail(platform::SysError("mkdir", dir.string(), ENOTDIR));
  }
  // The root is its own parent, so the comparison ends the recursion even if stat failed on it.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = mkdirAll(dir.parent_path()); !r) return r;
  }
  // EEXIST is accepted because another process may make the directory between the stat above and
  // this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return platform::Fail(platform::SysError("mkdir", dir.string(), errno));
  }
  return {};
}

// Used for error texts only. The JSON library keeps signed, unsigned and floating numbers apart;
// here they share one name.
const char* typeName(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::object: return "object";
    case json::Json::value_t::array: return "array";
    case json::Json::value_t::string: return "string";
    case json::Json::value_t::boolean: return "bool";
    case json::Json::value_t::number_float: return "number";
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned: return "number";
    default: return "null";
  }
}

// Leaves out the file's path, which OpenFileStore puts in front. A config of "1" gives: json:
// cannot unmarshal string into "config" of type int.
platform::Error mismatch(const json::Json& v, std::string_view field, std::string_view want) {
  return platform::Errorf("json: cannot unmarshal {} into \"{}\" of type {}", typeName(v), field, want);
}

// The decoders below follow the usual rules for a JSON record: keys match
// without regard to letter case, a missing key or null leaves the zero value,
// other keys are ignored, a value of the wrong type is an error.
platform::Result<void> readText(const json::Json& obj, std::string_view key, std::string& out) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return platform::Fail(mismatch(*v, key, "string"));
  out = v->get<std::string>();
  return {};
}

platform::Result<void> readBytes(const json::Json& obj, std::string_view key, std::vector<std::uint8_t>& out) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return platform::Fail(mismatch(*v, key, "[]byte"));
  auto b = json::FromBase64(v->get<std::string>());
  if (!b) return platform::Fail(b.error());
  out = std::move(*b);
  return {};
}

platform::Result<void> readBool(const json::Json& obj, std::string_view key, bool& out) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return platform::Fail(mismatch(*v, key, "bool"));
  out = v->get<bool>();
  return {};
}

platform::Result<void> readInt(const json::Json& obj, std::string_view key, std::int64_t& out) {
  const json::Json* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return {};
  // True for the signed and the unsigned kind. A literal such as 3.0 is held as a float and is
  // refused, although its value is whole.
  if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
    return {};
  }
  return platform::Fail(mismatch(*v, key, "int"));
}

platform::Result<pair::Pairing> readPairing(const json::Json& v) {
  pair::Pairing p;
  // A null entry in the list becomes a pairing with an empty ID; it is not skipped.
  if (v.is_null()) return p;
  if (!v.is_object()) return platform::Fail(mismatch(v, "pairings", "Pairing"));
  if (auto r = readText(v, "id", p.ID); !r) return platform::Fail(r.error());
  if (auto r = readBytes(v, "publicKey", p.PublicKey); !r) return platform::Fail(r.error());
  if (auto r = readBool(v, "admin", p.Admin); !r) return platform::Fail(r.error());
  return p;
}

}  // namespace

platform::Result<std::unique_ptr<FileStore>> OpenFileStore(const std::string& path,
                                                           const platform::RandomReader& rand) {
  // The constructor is private and reached through friendship, which std::make_unique does not
  // have.
  std::unique_ptr<FileStore> s(new FileStore(path));
  auto text = platform::ReadFile(path);
  // Only a file that does not exist leads to a new identity. Any other read error is returned
  // further down, since drawing anew would replace a seed that controllers are already paired
  // with.
  if (!text && platform::Is(text.error(), platform::ErrNotExist)) {
    std::array<std::uint8_t, 6> id{};
    FileStore::fileState st;
    st.Seed.resize(kSeedSize);
    // The ID is drawn before the seed; a fixed random source, as in the tests, depends on this
    // order.
    if (auto r = rand(id); !r) return platform::Fail(r.error());
    if (auto r = rand(st.Seed); !r) return platform::Fail(r.error());
    st.ID = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", id[0], id[1], id[2], id[3], id[4], id[5]);
    // saveLocked expects mu_ to be held. The guard is declared after s, so on a failed save it
    // unlocks before s destroys the mutex.
    std::lock_guard lock(s->mu_);
    // A store whose new identity was not written would come back as another
    // accessory after a restart, so it is not handed out.
    if (auto r = s->saveLocked(std::move(st)); !r) return platform::Fail(r.error());
    return s;
  }
  if (!text) return platform::Fail(text.error());

  auto decodeErr = [&](const platform::Error& e) { return platform::Wrapf(e, "{}: {}", path, e.Text()); };
  auto doc = json::Parse(*text);
  if (!doc) return platform::Fail(decodeErr(doc.error()));
  FileStore::fileState st;
  // A document that is just null counts as an empty record and then fails the identity check
  // below.
  if (!doc->is_null()) {
    if (!doc->is_object()) return platform::Fail(decodeErr(mismatch(*doc, "hap.json", "fileState")));
    platform::Result<void> r;
    // r starts as success and each step runs only while it still is, so the first error in the
    // order id, seed, pairings, config, configHash is the one reported.
    if (r) r = readText(*doc, "id", st.ID);
    if (r) r = readBytes(*doc, "seed", st.Seed);
    if (r) {
      if (const json::Json* list = json::Find(*doc, "pairings"); list != nullptr && !list->is_null()) {
        if (!list->is_array()) {
          r = platform::Fail(mismatch(*list, "pairings", "[]Pairing"));
        } else {
          for (const json::Json& item : *list) {
            auto p = readPairing(item);
            if (!p) {
              r = platform::Fail(p.error());
              break;
            }
            st.Pairings.push_back(std::move(*p));
          }
        }
      }
    }
    if (r) r = readInt(*doc, "config", st.Config);
    if (r) r = readText(*doc, "configHash", st.ConfigHash);
    if (!r) return platform::Fail(decodeErr(r.error()));
  }
  // Missing and null fields were left empty by the decoders, so they end here too. PrivateKey
  // relies on the seed length established here.
  if (st.Seed.size() != kSeedSize || st.ID.size() != kIDLength) {
    return platform::Fail(platform::Errorf("{}: no accessory identity", path));
  }
  // Nobody else has s yet, so f_ is set without the lock.
  s->f_ = std::move(st);
  return s;
}

std::string FileStore::AccessoryID() const {
  std::lock_guard lock(mu_);
  return f_.ID;
}

// The ID is looked up before the limit is tested, so a full store still accepts a new key for a
// known controller. The limit is not applied on load: a file with 18 pairings opens, but takes a
// new ID only after removals bring it down to 15.
platform::Result<void> FileStore::AddPairing(const pair::Pairing& p) {
  std::lock_guard lock(mu_);
  fileState next = nextLocked();
  auto it = std::find_if(next.Pairings.begin(), next.Pairings.end(), [&](const pair::Pairing& q) { return q.ID == p.ID; });
  if (it != next.Pairings.end()) {
    *it = p;
  } else if (next.Pairings.size() >= kMaxPairings) {
    return platform::Fail(ErrTooManyPairings);
  } else {
    next.Pairings.push_back(p);
  }
  return saveLocked(std::move(next));
}

std::optional<pair::Pairing> FileStore::Pairing(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const pair::Pairing& p : f_.Pairings) {
    if (p.ID == id) return p;
  }
  return std::nullopt;
}

std::vector<pair::Pairing> FileStore::Pairings() const {
  std::lock_guard lock(mu_);
  return f_.Pairings;
}

// Copies the seed under the lock and derives the key outside it, so other calls need not wait for
// the derivation. The copy is wiped before the result is tested, so it is gone on the abort path
// as well.
pair::PrivateKeyBytes FileStore::PrivateKey() const {
  std::vector<std::uint8_t> seed;
  {
    std::lock_guard lock(mu_);
    seed = f_.Seed;
  }
  auto key = pair::Ed25519FromSeed(seed);
  platform::Wipe(seed);
  // The seed's length was checked when the store was opened; only a broken
  // crypto library fails here, and then no pairing can be trusted.
  if (!key) std::abort();
  return *key;
}

platform::Result<void> FileStore::RemovePairing(std::string_view id) {
  std::lock_guard lock(mu_);
  fileState next = nextLocked();
  auto it = std::find_if(next.Pairings.begin(), next.Pairings.end(), [&](const pair::Pairing& q) { return q.ID == id; });
  if (it == next.Pairings.end()) return {};
  next.Pairings.erase(it);
  // Has an effect only if the erase emptied the list; saveLocked ignores it otherwise.
  next.emptyAsList = true;
  return saveLocked(std::move(next));
}

platform::Result<std::int64_t> FileStore::ConfigNumber(std::string_view hash) {
  std::lock_guard lock(mu_);
  // A new store has number 0 and an empty hash, so an empty argument would match; the second test
  // keeps 0 from being handed out.
  if (hash == f_.ConfigHash && f_.Config > 0) return f_.Config;
  fileState next = nextLocked();
  // 7 becomes 8, and 65535 becomes 1 because 65536 is above the limit. A negative stored number
  // also just goes up by one.
  next.Config = next.Config + 1 > kMaxConfig ? 1 : next.Config + 1;
  next.ConfigHash = hash;
  // Taken now because next is moved from in the following line.
  const std::int64_t number = next.Config;
  if (auto r = saveLocked(std::move(next)); !r) return platform::Fail(r.error());
  return number;
}

// The caller holds mu_. The flag is cleared so that an earlier removal does not affect how a later
// change writes an empty list.
FileStore::fileState FileStore::nextLocked() const {
  fileState next = f_;
  next.emptyAsList = false;
  return next;
}

// The caller holds mu_. The ordered document keeps insertion order, so the assignments below fix
// the order of the keys in the file.
platform::Result<void> FileStore::saveLocked(fileState state) {
  json::OrderedJson doc = json::OrderedJson::object();
  doc["id"] = state.ID;
  doc["seed"] = json::Base64(state.Seed);
  if (state.Pairings.empty()) {
    doc["pairings"] = state.emptyAsList ? json::OrderedJson::array() : json::OrderedJson(nullptr);
  } else {
    json::OrderedJson list = json::OrderedJson::array();
    for (const pair::Pairing& p : state.Pairings) {
      json::OrderedJson item = json::OrderedJson::object();
      item["id"] = p.ID;
      item["publicKey"] = json::Base64(p.PublicKey);
      item["admin"] = p.Admin;
      list.push_back(std::move(item));
    }
    doc["pairings"] = std::move(list);
  }
  doc["config"] = state.Config;
  doc["configHash"] = state.ConfigHash;
  const std::string text = json::Marshal(doc, 2) + "\n";

  const std::filesystem::path target(path_);
  // The temporary file is made in the same directory, which therefore has to exist first.
  if (auto r = mkdirAll(target.parent_path()); !r) return r;
  platform::AtomicOptions opts;
  opts.mode = 0600;  // the file holds the accessory's key seed
  opts.temp_prefix = target.filename().string() + ".tmp-";
  if (auto r = platform::WriteFileAtomic(path_, text, opts); !r) return r;
  // Must stay after the write: every failure above returns with f_ untouched.
  f_ = std::move(state);
  return {};
}

}  // namespace pellow::identity
