#pragma once
// The contract between Matter clusters and the rest of the node: the Cluster
// interface every cluster implements, the request context (Ctx) handed to
// each read, write and invoke, what an invoke returns and a write receives,
// and the mapping from a cluster's error to an interaction-model status.
//
// Conventions every cluster follows (the server counts on them):
// - Read answers an unknown attribute with UNSUPPORTED_ATTRIBUTE.
// - Write answers a non-writable attribute with UNSUPPORTED_WRITE; a value of
//   the wrong type, or an Append to a non-list, with INVALID_DATA_TYPE; a
//   value out of range with CONSTRAINT_ERROR (the type is checked first).
// - Invoke answers an unknown command with UNSUPPORTED_COMMAND and bad fields
//   with INVALID_COMMAND; a command without a response returns Response{}.
// - State sits under the cluster's own lock; the Notifier and owners'
//   callbacks are called only after that lock is released.
// - A cluster works before Bind: its zero Notifier reports nowhere.
//
// Thread-safety: Cluster operations are called from several tasks (the
// server's delivery task and one task per live subscription); each cluster
// guards its own state. Info is called under the registry's write lock and
// must not block or call the registry.
// Errors: a cluster returns im::Err(status) or a ClusterStatus; StatusOf maps
// any error back to a status.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/error.h"
#include "tandrel/dm/access.h"
#include "tandrel/dm/info.h"
#include "tandrel/dm/notifier.h"
#include "tandrel/im/status.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::dm {

// Writes one value under the given tag: a command response's fields or an
// event's fields. tlv::Node::Write and cluster::Struct have this shape.
using Encoder = std::function<void(tlv::Writer&, tlv::Tag)>;

// The secure session behind a request.
class Session {
 public:
  virtual ~Session() = default;
  // The session's 16-byte attestation challenge.
  [[nodiscard]] virtual std::vector<std::uint8_t> AttestationChallenge() const = 0;
  // Ties a PASE session to a fabric.
  virtual void BindFabric(std::uint8_t fabric_index) = 0;
};

// The request context. The server fills every field for each request.
// Lifetime: Session is borrowed for the request; it must not be kept.
struct Ctx {
  dm::Subject Subject{};
  std::uint16_t Endpoint = 0;
  bool FabricFiltered = false;  // the read asked for fabric filtering
  bool Timed = false;           // the request came inside a timed interaction
  dm::Session* Session = nullptr;
  // Queues an action to run after the response to this request was sent.
  std::function<void(std::function<void()>)> After{};

  // Hands action to After, or runs it at once when After is unset.
  void Defer(std::function<void()> action) const;
};

// What Invoke returns: the response command and its fields. Without Fields
// (and without an error) the command is answered with SUCCESS.
struct Response {
  std::uint32_t Command = 0;
  Encoder Fields{};
};

// What Write receives. Data views the request's bytes: valid during the call.
struct WriteValue {
  tlv::Node Data{};
  bool Append = false;  // one item to append to a list attribute
};

class Cluster {
 public:
  virtual ~Cluster() = default;
  // Cheap; takes no lock; never calls the registry.
  [[nodiscard]] virtual const dm::Info& Info() const = 0;
  // fields: an anonymous structure, possibly empty.
  [[nodiscard]] virtual platform::Result<Response> Invoke(const Ctx& ctx, std::uint32_t command,
                                                          const tlv::Node& fields) = 0;
  // Writes the attribute's value as exactly one element under tag, or returns
  // an error (the server then discards the Writer).
  [[nodiscard]] virtual platform::Result<void> Read(const Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                                    tlv::Tag tag) = 0;
  [[nodiscard]] virtual platform::Result<void> Write(const Ctx& ctx, std::uint32_t attribute,
                                                     const WriteValue& v) = 0;
};

// Implemented by clusters that report changes or events; the registry calls
// Bind once, after the cluster's endpoint is registered, with no lock held.
class Binder {
 public:
  virtual ~Binder() = default;
  virtual void Bind(Notifier n) = 0;
};

// A cluster with no commands and no writable attributes: Invoke answers
// UNSUPPORTED_COMMAND, Write UNSUPPORTED_WRITE.
class ReadOnly : public Cluster {
 public:
  [[nodiscard]] platform::Result<Response> Invoke(const Ctx& ctx, std::uint32_t command,
                                                  const tlv::Node& fields) final;
  [[nodiscard]] platform::Result<void> Write(const Ctx& ctx, std::uint32_t attribute, const WriteValue& v) final;
};

// A cluster-specific status on top of an interaction-model status.
struct ClusterStatus {
  im::Status Status = im::Status::kFailure;
  std::uint8_t Code = 0;

  // The error: "dm: FAILURE (cluster status 0x2)".
  [[nodiscard]] platform::Error Err() const;
};

// ClusterStatus{FAILURE, code}.Err().
[[nodiscard]] platform::Error Failure(std::uint8_t code);

struct StatusCode {
  im::Status Status = im::Status::kSuccess;
  std::optional<std::uint8_t> Code{};  // the cluster-specific status, if any
};

// A ClusterStatus anywhere in err's chain gives its status and code; else an
// im::Status gives that status; else FAILURE.
[[nodiscard]] StatusCode StatusOf(const platform::Error& err);
// No error: SUCCESS.
template <typename T>
[[nodiscard]] StatusCode StatusOf(const platform::Result<T>& r) {
  if (r) return {};
  return StatusOf(r.error());
}

// Writes any attribute of c: the global ones from its Info (they never fail;
// Writer faults stay in the Writer), the others through c.Read.
[[nodiscard]] platform::Result<void> ReadAttribute(Cluster& c, const Ctx& ctx, std::uint32_t attribute,
                                                   tlv::Writer& w, tlv::Tag tag);

}  // namespace tandrel::dm
