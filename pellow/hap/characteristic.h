#pragma once
// Characteristic is one HomeKit characteristic: a value with the rules that
// put whatever a driver hands in into the canonical form of its HAP format
// (normalize) and that decide whether a controller's write is acceptable
// (coerce). Types are the short HAP UUID text ("25") or a full UUID text.
//
// Values stored by the program are never checked against bounds; values
// written by a controller are. SetValue stores and, when the value changed
// and the characteristic is served, sends an event; Update stores silently;
// Send only sends.
//
// Thread-safety: the public fields are set up before the accessory set is
// handed to a server and only read afterwards. Value, SetValue, Update, Send
// and the server-side operations may be called from any task; the value lock
// is held for a copy or comparison only, never while a handler runs, so
// handlers may call SetValue, Update and Value on their own characteristic.
// Lifetime: held by std::shared_ptr: drivers, services and the server share it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pellow/hap/status.h"
#include "pellow/hap/value.h"
#include "platform/error.h"

namespace pellow::hap {

class Characteristic;
class conn;

// The verified controller of the connection that wrote, for OnWriteFrom.
struct Session {
  std::string Controller;             // its pairing identifier
  std::vector<std::uint8_t> Shared;   // the connection's pair-verify shared secret
};

// What the model asks of the server that publishes it: events for a
// characteristic, leaving out one connection (or none). The server
// implements it; tests may fake it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // An event with the characteristic's current value.
  virtual void notify(Characteristic& c, const conn* except) = 0;
  // An event with v; append keeps an earlier pending event of the same
  // characteristic instead of replacing it.
  virtual void notifyValue(Characteristic& c, const conn* except, Value v, bool append) = 0;
};

class Characteristic {
 public:
  Characteristic() = default;
  Characteristic(const Characteristic&) = delete;
  Characteristic& operator=(const Characteristic&) = delete;

  std::string Type;
  std::uint64_t IID = 0;
  std::string Format;
  std::vector<std::string> Perms;
  std::string Unit;
  std::optional<double> Min;
  std::optional<double> Max;
  std::optional<double> Step;  // advertised only, never enforced
  // Longest text a controller may write, in bytes: 0 for the format's default
  // (64 for "string", no limit otherwise), negative for no limit.
  std::int64_t MaxLen = 0;
  // When not empty, the only values a controller may write (integer formats).
  std::vector<std::int64_t> ValidValues;

  // Write handlers; the server calls only the first present of OnWriteFrom,
  // OnWriteValue, OnWrite. An error refuses the write (a Status chooses the
  // code). The result of OnWriteValue and OnWriteFrom replaces the written
  // value.
  std::function<platform::Result<void>(const hap::Value&)> OnWrite;
  std::function<platform::Result<Input>(const hap::Value&)> OnWriteValue;
  std::function<platform::Result<Input>(const hap::Value&, const Session&)> OnWriteFrom;
  // Called when a controller reads; its result becomes the stored value.
  std::function<platform::Result<Input>()> OnRead;

  // The stored value.
  [[nodiscard]] hap::Value Value() const;
  // Normalises and stores v; a change of a served characteristic sends an event.
  void SetValue(const Input& v);
  // Normalises and stores v; never an event.
  void Update(const Input& v);
  // Sends an event carrying normalised v when served; stores nothing. Presses
  // of a programmable switch ("73") queue behind earlier ones; for other
  // types a newer event replaces a pending one.
  void Send(const Input& v);

  // For the accessory server.

  // Whether Perms holds exactly this entry.
  [[nodiscard]] bool has(std::string_view perm) const;
  // Stores a canonical value; whether it changed. Always raises the generation.
  bool store(hap::Value v);
  [[nodiscard]] std::uint64_t generation() const;
  // Stores a controller's value unless anything was stored since generation g.
  bool storeWritten(hap::Value v, std::uint64_t g);
  // Refreshes the value through OnRead when present and returns it; OnRead's
  // error comes back unchanged and the stored value stays.
  [[nodiscard]] platform::Result<hap::Value> read();
  // A controller's written value, checked and converted; none when refused.
  [[nodiscard]] std::optional<hap::Value> coerce(const Input& v) const;
  // Whether x lies within the format's bounds narrowed by Min and Max.
  [[nodiscard]] bool inRange(double x) const;
  // Binds the characteristic to a server under an accessory ID.
  void bind(EventSink* srv, std::uint64_t aid);
  // Forgets srv when it is still the bound server: a server going away must
  // not be called by a later SetValue.
  void unbind(EventSink* srv);
  [[nodiscard]] EventSink* server() const { return srv_.load(std::memory_order_acquire); }
  [[nodiscard]] std::uint64_t aid() const { return aid_.load(std::memory_order_acquire); }

 private:
  // Guarded by mu_.
  mutable std::mutex mu_;
  hap::Value value_;
  std::uint64_t gen_ = 0;
  // Set by the server when it takes the accessory set; never emptied.
  std::atomic<EventSink*> srv_{nullptr};
  std::atomic<std::uint64_t> aid_{0};
};

}  // namespace pellow::hap
