#pragma once
// Store keeps who may use the web interface in ui.json of the state
// directory: the one-time setup code of the first visit, the password as a
// PBKDF2-HMAC-SHA-256 hash with its salt and iteration count, the key that
// signs browser sessions, the wizard flag, the paired companion apps (kept
// only as SHA-256 of their bearer tokens) and the sessions signed out before
// their hour ran out.
//
// The `ui` subcommand may rewrite the file from another process while the
// helper runs (ReadSetupCode, Reset); every operation that reads the record
// first notices a changed file by its stamp and re-reads it, so a reset takes
// effect at the running helper's next request. The last complete file wins;
// nothing is merged.
//
// Thread-safety: every method may be called from any task. One lock guards
// the record, the stamp and the revoked sessions; the two slow computations
// (PBKDF2 and the session HMAC) and the file's writes run outside it, and
// nothing is called out while it is held. Changes are made one at a time:
// each is applied to a copy of the record as it stands, the copy is written
// with the lock let go (a session check does not wait for the disk), and only
// once it is saved does the copy become the record. A change whose save fails
// leaves the record as it was, so what the store answers always agrees with
// what a restart reads back, and the caller is told.
// Ownership: OpenStore hands the Store to its caller, which shares it with the
// web server for the life of the process.
// Errors: the file's read errors as the platform gives them; a failed save
// as ErrNotSaved, "ui.json: not saved: <the write's error>";
// SetPassword's "the password must be at least 10 characters" and "the
// password is too long"; ReadSetupCode's "ui.json: <decoder message>".
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "internal/ui/file_stamp.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::ui {

using TimePoint = std::chrono::system_clock::time_point;

// A change the store could not save and so did not make: callers tell the
// user that nothing changed.
extern const platform::Error ErrNotSaved;

// A paired companion app as callers see it.
struct Sender {
  std::string ID;  // 12 lower-case hex digits
  std::string Name;
  TimePoint Added;  // whole seconds, UTC

  bool operator==(const Sender&) const = default;
};

// What AddSender hands back: the app and its bearer token, shown once.
struct NewSender {
  Sender sender;
  std::string token;
};

// The iteration count of every password hash this program stores.
inline constexpr std::uint32_t kPasswordIterations = 600000;
inline constexpr std::size_t kMinPassword = 10;    // bytes
inline constexpr std::size_t kMaxPassword = 1024;  // bytes
inline constexpr std::size_t kMaxSenders = 8;
// A session lasts this long from its last renewal.
inline constexpr std::chrono::seconds kSessionLife{3600};

class Store {
 public:
  // Writes the file whole at path; tests pass one that holds a save back.
  using Writer = std::function<platform::Result<void>(const std::string& path, std::string_view data)>;

  // Opens path, creating it with a key and a setup code on the first run. A
  // file that does not decode is renamed aside (its name followed by
  // ".damaged-" and the time) and logged through logf, then a fresh record is
  // written; a file that can't be read at all fails. The time in that name
  // is clock's wall time (null: platform::SystemClock()). Without write, the
  // file is written with writeFileOwned. SetPassword hashes with iterations
  // rounds, slow on purpose; tests that don't look at the count pass fewer.
  // A stored hash is always checked with the count saved beside it.
  [[nodiscard]] static platform::Result<std::unique_ptr<Store>> OpenStore(
      const std::string& path, platform::LogFunc logf = {}, Writer write = {}, platform::Clock* clock = nullptr,
      std::uint32_t iterations = kPasswordIterations);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

  // One look at the file for checks made together, such as those of one
  // request: the first check given a Look stats the file, the later ones
  // trust what it saw for as long as the record is the one it was checked
  // against (a change saved, or the file read again, makes them look anew).
  // A check given none looks at the file itself.
  // Thread-safety: one task uses a Look at a time.
  class Look {
   private:
    friend class Store;
    std::optional<fileStamp> stamp_;
    std::uint64_t record_ = 0;  // the record's generation stamp_ was checked against
  };

  // Password and first run.
  [[nodiscard]] bool NeedsPassword(Look* look = nullptr);
  // Ignores blanks, dashes and case; false when no code is stored.
  [[nodiscard]] bool CheckSetupCode(std::string_view text);
  // Stores a new hash, drops the setup code, draws a new signing key (every
  // browser is signed out) and forgets every paired app.
  [[nodiscard]] platform::Result<void> SetPassword(std::string_view password);
  [[nodiscard]] bool CheckPassword(std::string_view password);
  [[nodiscard]] bool WizardDone(Look* look = nullptr);
  [[nodiscard]] platform::Result<void> SetWizardDone();

  // Sessions: tokens of 76 characters, valid for an hour.
  [[nodiscard]] std::string NewSession(TimePoint now);
  [[nodiscard]] bool ValidSession(std::string_view token, TimePoint now);
  // NeedsPassword and ValidSession in one, with one look at the file: what
  // every signed-in request asks.
  enum class SessionCheck { kNoPassword, kValid, kInvalid };
  [[nodiscard]] SessionCheck CheckSession(std::string_view token, TimePoint now, Look* look = nullptr);
  // A token for the same session with a fresh hour, or empty text.
  [[nodiscard]] std::string RenewSession(std::string_view token, TimePoint now, Look* look = nullptr);
  // Signs one session out until its hour ends, at once. The revocation is
  // also saved in the file, so it holds across a restart; when it can't be,
  // it holds until the process ends, and the error says why.
  [[nodiscard]] platform::Result<void> RevokeSession(std::string_view token, TimePoint now);
  // Draws a new signing key: every session ends.
  [[nodiscard]] platform::Result<void> SignOutEverywhere();

  // Paired apps, oldest first.
  [[nodiscard]] platform::Result<NewSender> AddSender(std::string name, TimePoint now);
  [[nodiscard]] std::optional<Sender> SenderFor(std::string_view token);
  [[nodiscard]] std::vector<Sender> Senders();
  // Whether the app was there; the error is the save's.
  [[nodiscard]] platform::Result<bool> ForgetSender(std::string_view id);

  // The file as held in memory; public for the file's own codec.
  struct Record {
    struct App {
      std::string id;
      std::string name;
      std::vector<std::uint8_t> hash;
      TimePoint added;
    };
    std::string setup_code;
    std::vector<std::uint8_t> hash, salt;
    std::int64_t iterations = 0;
    std::vector<std::uint8_t> key;
    bool wizard_done = false;
    std::vector<App> senders;
    // Session id (raw 16 bytes as text) to the end of its revocation.
    std::map<std::string, TimePoint> revoked;
  };
  // When the file was last seen: changes of any field mean another writer.
  using Stamp = fileStamp;

 private:
  Store(std::string path, Record rec, Stamp st, Writer write, std::uint32_t iterations);

  // Reads the file again when its stamp is not the one last read. The
  // stamp may be taken before the lock (the busy checks do, to hold the
  // lock for no system call): one taken before a change of ours was saved
  // only reads the file once more.
  void refreshLocked();
  void refreshLocked(const Stamp& now);
  // The file's stamp as look saw it, stat'ed when it has not yet (or the
  // record moved on since); without a look, stat'ed now.
  [[nodiscard]] Stamp glance(Look* look);
  // refreshLocked(seen) for a stamp glance gave look.
  void refreshLocked(const Stamp& seen, Look* look);
  // Applies change to a copy of the record, saves the copy and then makes it
  // the record; nothing when change gives false (nothing to change). Takes
  // saving_, then mu_ twice (never across the write).
  [[nodiscard]] platform::Result<void> commit(const std::function<bool(Record&)>& change);
  static void pruneRevoked(Record& r, TimePoint now);
  // A token for session id, good for an hour from now. The same id in the
  // same second under the same record makes the same token, so the last few
  // made are kept: a page's requests renewing one session sign it once.
  [[nodiscard]] std::string makeSession(TimePoint now, std::string_view id, Look* look = nullptr);
  struct Decoded {
    std::string id;
    TimePoint expiry;
  };
  // The token's payload when its MAC is right under the current key (its
  // expiry and revocation are the caller's to check). A token checked a
  // moment ago under the same record is not checked again: a request asks
  // up to four times (its class, the sign-in guard, the renewal).
  // With noPassword, also tells under the same look at the file whether no
  // password is set (and then gives nothing).
  [[nodiscard]] std::optional<Decoded> session(std::string_view token, bool* noPassword = nullptr,
                                               Look* look = nullptr);
  // Whether a decoded session is within its hour and not signed out; under mu_.
  [[nodiscard]] bool liveLocked(const Decoded& d, TimePoint now);
  // Tokens whose MAC was found right, with the record they were checked
  // under; a few, for the browsers of the moment.
  struct verifiedToken {
    std::string token;
    std::uint64_t record = 0;
    Decoded decoded;
  };

  // Fixed after construction.
  const std::string path_;
  watchedStamp watch_{path_};  // the file's stamp
  const Writer write_;
  const std::uint32_t iterations_;  // of the hashes SetPassword makes

  // Lock order: saving_ before mu_. saving_ is held through a change's
  // write, so changes are saved, and made, in the order they took it.
  std::mutex saving_;

  std::mutex mu_;
  // Guarded by mu_.
  Record rec_;
  // Moves on whenever rec_ is replaced; read without the lock by glance.
  std::atomic<std::uint64_t> recordGen_ = 1;
  Stamp stamp_;
  bool saving_now_ = false;  // a change's copy is being written
  std::array<verifiedToken, 4> verified_{};
  std::size_t nextVerified_ = 0;
  struct madeToken {
    std::string payload;
    std::uint64_t record = 0;
    std::string token;
  };
  std::array<madeToken, 4> made_{};
  std::size_t nextMade_ = 0;
};

// For the `ui code` subcommand: the stored setup code (empty once a password
// is set).
[[nodiscard]] platform::Result<std::string> ReadSetupCode(const std::string& path);
// For the `ui reset` subcommand: a new setup code and key, no password, no
// paired apps, the wizard flag kept; the file keeps its owner and group.
// Gives the new code.
[[nodiscard]] platform::Result<std::string> Reset(const std::string& path);
// Groups of four joined by "-": "ABCDEFGHJKMN" gives "ABCD-EFGH-JKMN".
[[nodiscard]] std::string FormatCode(std::string_view code);

// Writes path whole, owner-only, through a temporary file beside it that is
// renamed over it; with old, the new file gets old's owner and group.
[[nodiscard]] platform::Result<void> writeFileOwned(const std::string& path, std::string_view data,
                                                    const struct stat* old);

// The file's codec, for the store and its tests. decodeRecord fails on text
// that is not a JSON object of the file's shape.
[[nodiscard]] std::string encodeRecord(const Store::Record& r);
[[nodiscard]] platform::Result<Store::Record> decodeRecord(std::string_view text);

}  // namespace brivanta::ui
