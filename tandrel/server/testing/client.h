#pragma once
// A controller's side of the interaction model for tests of the server:
// encoders of the requests a controller sends, decoders of the answers, and
// a Client that runs reads, subscriptions and single requests over a
// transport session, and collects the reports the server sends on its own.
//
// Thread-safety: Client's methods may be called from the test task while
// the transport delivers reports to it.
// Lifetime: the Side must outlive the Client.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "tandrel/im/blocks.h"
#include "tandrel/im/messages.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::server::testing {

using Bytes = std::vector<std::uint8_t>;

struct Report {
  std::optional<std::uint32_t> SubscriptionID;
  std::vector<im::AttributeReport> Attrs;
  std::vector<im::EventReport> Events;
  bool More = false;
  bool Suppress = false;
};

struct Paths {
  std::vector<im::AttributePath> attrs{};
  std::vector<im::EventPath> events{};
  std::vector<im::EventFilter> filters{};
  std::vector<im::DataVersionFilter> versions{};
  bool fabricFiltered = false;
};

struct Command {
  im::CommandPath path;
  std::optional<Bytes> fields;  // an anonymous structure; absent: none sent
  std::optional<std::uint16_t> ref;
};

[[nodiscard]] Bytes ReadRequest(const Paths& p);
[[nodiscard]] Bytes SubscribeRequest(const Paths& p, std::uint16_t min, std::uint16_t max, bool keep = false);
[[nodiscard]] Bytes WriteRequest(const std::vector<im::AttributeData>& writes, bool timed = false, bool more = false);
[[nodiscard]] Bytes InvokeRequest(const std::vector<Command>& cmds, bool timed = false, bool suppress = false);
[[nodiscard]] Bytes TimedRequest(std::uint16_t timeout_ms);
[[nodiscard]] Bytes StatusResponse(im::Status st);

[[nodiscard]] platform::Result<Report> DecodeReport(tlv::ByteView b);
[[nodiscard]] platform::Result<im::Status> DecodeStatus(tlv::ByteView b);
[[nodiscard]] platform::Result<std::vector<im::AttributeStatus>> DecodeWriteResponse(tlv::ByteView b);
[[nodiscard]] platform::Result<std::vector<im::InvokeResponse>> DecodeInvokeResponse(tlv::ByteView b);
// The subscription ID and the maximum interval.
[[nodiscard]] platform::Result<std::pair<std::uint32_t, std::uint16_t>> DecodeSubscribeResponse(tlv::ByteView b);

// Path helpers: absent parts are wildcards.
[[nodiscard]] im::AttributePath Attr(std::optional<std::uint16_t> ep, std::optional<std::uint32_t> cluster,
                                     std::optional<std::uint32_t> attr);
[[nodiscard]] im::EventPath Event(std::optional<std::uint16_t> ep, std::optional<std::uint32_t> cluster,
                                  std::optional<std::uint32_t> event, std::optional<bool> urgent = std::nullopt);
// An unsigned value under an anonymous tag.
[[nodiscard]] Bytes UintValue(std::uint64_t v);

// A message the server sent on an exchange of its own, taken over.
struct Incoming {
  transport::Message m;
  transport::Exchange ex;
};

class Client {
 public:
  Client(transport::testing::Side& side, transport::SessionPtr s);
  ~Client();

  [[nodiscard]] const transport::SessionPtr& Session() const { return s_; }

  // A new exchange with one message sent on it.
  [[nodiscard]] platform::Result<transport::Exchange> Start(im::Opcode op, const Bytes& payload) const;
  // The next message on ex, waiting at most 10 seconds.
  [[nodiscard]] static platform::Result<transport::Message> Next(const transport::Exchange& ex);
  // Sends one request and gives its one answer.
  [[nodiscard]] platform::Result<transport::Message> Request(im::Opcode op, const Bytes& payload) const;

  // A whole read, answering SUCCESS to every chunk that announces more.
  [[nodiscard]] platform::Result<std::vector<Report>> Read(const Paths& p) const;

  struct Primed {
    std::vector<Report> reports;
    std::uint32_t id = 0;
    std::uint16_t maxInterval = 0;
  };
  // Subscribes: the priming reports (each answered SUCCESS) and the
  // SubscribeResponse.
  [[nodiscard]] platform::Result<Primed> Subscribe(const Paths& p, std::uint16_t min, std::uint16_t max,
                                                   bool keep = false) const;

  // While set (the default), every report the server sends on its own
  // exchange is answered SUCCESS, chunk by chunk, and queued for NextReport;
  // otherwise the message is queued for NextIncoming unanswered.
  std::atomic<bool> AutoAnswer{true};
  // The next queued report, waiting at most 10 seconds.
  [[nodiscard]] platform::Result<Report> NextReport();
  [[nodiscard]] platform::Result<Incoming> NextIncoming();
  [[nodiscard]] std::size_t Queued() const;

 private:
  void handle(const transport::Message& m);

  transport::testing::Side& side_;
  transport::SessionPtr s_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<Report> reports_;
  std::deque<Incoming> incoming_;
};

}  // namespace tandrel::server::testing
