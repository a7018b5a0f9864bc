#pragma once
// FileStore keeps the persistent identity of one accessory server in one JSON
// file (hap.json): the accessory ID controllers know it by, the seed of its
// long-term Ed25519 key, the paired controllers (at most 16, in the order they
// were first added) and the configuration number with the configuration hash
// it was given for.
//
// The identity is made once, when the file does not exist, and never changes
// afterwards. Every change is written first and adopted only when the write
// succeeded, so the state in memory is always what the file holds. The file
// holds the key's seed: it is written whole through a temporary file beside
// it, flushed and renamed, with the permissions 0600, in a directory made 0700
// where missing.
//
//   {
//     "id": "3C:0F:A1:52:7E:D4",
//     "seed": "<32 bytes, standard base64>",
//     "pairings": [{"id": ..., "publicKey": "<base64>", "admin": true}] or null,
//     "config": 3,
//     "configHash": "<64 hex digits>"
//   }
//
// Thread-safety: every call may come from any task; one mutex serialises
// them all, the file writing included. Lookups hand out copies.
// Errors: the file system's error for a file that cannot be read, written or
// renamed; "<path>: <decoder's error>" for a file that does not decode;
// "<path>: no accessory identity" for a seed that is not 32 bytes or an ID
// that is not 17 characters; ErrTooManyPairings ("hap: too many pairings")
// for a 17th controller.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pellow/identity/store.h"
#include "platform/random.h"

namespace pellow::identity {

extern const platform::Error ErrTooManyPairings;  // "hap: too many pairings"

inline constexpr std::size_t kMaxPairings = 16;

class FileStore final : public Store {
 public:
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // "id": six bytes as upper-case hexadecimal pairs joined by colons.
  [[nodiscard]] std::string AccessoryID() const override;
  // Adds the pairing or replaces the key and admin flag of the stored one with
  // the same ID (keeping its place), and saves.
  [[nodiscard]] platform::Result<void> AddPairing(const pair::Pairing& p) override;
  [[nodiscard]] std::optional<pair::Pairing> Pairing(std::string_view id) const override;
  [[nodiscard]] std::vector<pair::Pairing> Pairings() const override;
  // Derived from the seed on every call (RFC 8032 key generation).
  [[nodiscard]] pair::PrivateKeyBytes PrivateKey() const override;
  // Removes the pairing and saves; an ID that is not stored is no error and
  // writes nothing.
  [[nodiscard]] platform::Result<void> RemovePairing(std::string_view id) override;
  // The stored number while the hash is unchanged and the number above 0;
  // otherwise the number plus one (1 after 65535), saved.
  [[nodiscard]] platform::Result<std::int64_t> ConfigNumber(std::string_view hash) override;

 private:
  struct fileState {
    std::string ID;
    std::vector<std::uint8_t> Seed;
    std::vector<pair::Pairing> Pairings;
    std::int64_t Config = 0;
    std::string ConfigHash;
    // An empty list is written as null, except right after the last pairing
    // was removed, when it is written as an empty list.
    bool emptyAsList = false;
  };

  friend platform::Result<std::unique_ptr<FileStore>> OpenFileStore(const std::string& path,
                                                                    const platform::RandomReader& rand);
  explicit FileStore(std::string path) : path_(std::move(path)) {}

  // Writes the state and, on success, makes it the store's own.
  [[nodiscard]] platform::Result<void> saveLocked(fileState state);
  // A copy of the state to change.
  [[nodiscard]] fileState nextLocked() const;

  // Fixed after construction.
  const std::string path_;

  // Guarded by mu_.
  mutable std::mutex mu_;
  fileState f_;
};

// Opens the store at path, or makes a new identity (drawn from rand) and
// writes it when the file does not exist.
[[nodiscard]] platform::Result<std::unique_ptr<FileStore>> OpenFileStore(
    const std::string& path, const platform::RandomReader& rand = platform::SecureReader());

}  // namespace pellow::identity
