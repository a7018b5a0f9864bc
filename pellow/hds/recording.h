#pragma once
// Recording is the accessory's side of the data stream's "dataSend"
// protocol: it answers the hub's open requests, runs one recording at a time
// through Record, cuts what Record sends into chunks of at most 256 KiB, and
// ends streams when the hub closes or acknowledges them, when the connection
// ends, on Stop, on a failure, or when the hub leaves a finished stream open
// for 12 s. Picture streams ("ipcamera.snapshot") run beside it, each at most
// 25 s.
//
//   hds::Recording rec;
//   rec.Record = [&](const platform::Context& ctx, const hds::SendFunc& send) {
//     ... return send({.Data = init}); ... send({.Data = last, .Last = true});
//   };
//   srv.Handle = [&](auto& c, auto& m) { rec.Handle(c, m); };
//
// Thread-safety: the public fields are set before the first Handle; Handle
// runs on the connection's reading task and never waits for a recording;
// Stop may be called from any task. Record runs on a task of its own and
// calls send on that task only.
// Lifetime: owns the tasks of its streams and waits for them when
// destroyed (cancelling every stream first).
// Errors: the send function gives ErrStreamEnded once the stream is over or a
// chunk could not be written.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "pellow/hds/conn.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace pellow::hds {

extern const platform::Error ErrStreamEnded;  // "hds: the recording stream ended"

// One piece of a recording: the initialization segment first, then the
// fragments; Last marks the final fragment.
struct Fragment {
  std::vector<std::uint8_t> Data;
  bool Last = false;
};

using SendFunc = std::function<platform::Result<void>(const Fragment&)>;

// Close reasons.
inline constexpr std::int64_t kReasonNormal = 0;
inline constexpr std::int64_t kReasonNotAllowed = 1;
inline constexpr std::int64_t kReasonCancelled = 3;
inline constexpr std::int64_t kReasonUnexpectedFailure = 5;
inline constexpr std::int64_t kReasonTimeout = 6;

// The word a close reason is logged with ("unknown" for codes outside 0..9).
[[nodiscard]] const char* ReasonText(std::int64_t reason);

// The largest data chunk of one data event.
inline constexpr std::size_t kChunkSize = 262144;

class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Whether a recording may start now; none: always.
  std::function<bool()> Allowed;
  // Produces one recording through send until the stream's context ends.
  std::function<platform::Result<void>(const platform::Context&, const SendFunc&)> Record;
  platform::LogFunc Logf;  // lines begin "hds: "
  // Takes a JPEG picture; none: the camera serves no pictures here.
  std::function<platform::Result<std::vector<std::uint8_t>>(const platform::Context&)> Snapshot;
  // Whether a picture may be taken now; none: always.
  std::function<bool()> SnapshotAllowed;
  // The clock of the 12 s and 25 s limits; none: the system clock.
  platform::Clock* Clock = nullptr;

  // Handles one message of a data stream connection: false when its
  // protocol is not "dataSend".
  bool Handle(const std::shared_ptr<Conn>& c, const Message& m);
  // Ends the current recording stream, if any, with that reason (negative:
  // without telling the hub).
  void Stop(std::int64_t reason);

 private:
  struct stream {
    std::shared_ptr<Conn> c;
    std::int64_t id = 0;
    platform::CancelFunc cancel;
    // Picture streams: the 25 s limit, and whether it has passed.
    platform::Clock::Timer limit;
    std::shared_ptr<std::atomic<bool>> expired;
  };
  using streamPtr = std::shared_ptr<stream>;

  [[nodiscard]] platform::Clock& clock() const { return Clock != nullptr ? *Clock : platform::SystemClock(); }
  void logf(const std::string& line) const;
  // Answers the open request whose header carried req; false when the
  // answer could not be sent.
  bool respond(const std::shared_ptr<Conn>& c, std::int64_t req, std::int64_t status);
  // Waits until the connection closes or ctx ends; true when the connection
  // closed first.
  static bool connClosedFirst(const Conn& c, const platform::Context& ctx);
  // A stream of c with its own context, made from the Recording's.
  [[nodiscard]] std::pair<platform::Context, streamPtr> newStream(const std::shared_ptr<Conn>& c, std::int64_t id);
  void open(const std::shared_ptr<Conn>& c, std::int64_t id, const Message& m);
  void end(const Conn* c, std::int64_t id, std::int64_t reason);
  void run(const platform::Context& ctx, const streamPtr& s);
  [[nodiscard]] platform::Result<void> sendChunks(const stream& s, std::span<const std::uint8_t> data,
                                                  const char* dataType, std::int64_t seq, bool endOfStream);
  void openSnapshot(const std::shared_ptr<Conn>& c, std::int64_t id, std::int64_t req);
  void endSnapshot(const Conn* c, std::int64_t id, std::int64_t reason);

  std::mutex mu_;
  // Guarded by mu_.
  streamPtr cur_;
  std::set<streamPtr> snaps_;

  // Ends with the Recording; every stream's context is made from it.
  platform::Context life_ = platform::Context::Background();
  platform::CancelFunc stop_;

  platform::TaskGroup tasks_;  // last member
};

}  // namespace pellow::hds
