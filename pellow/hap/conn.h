#pragma once
// conn is one accepted controller connection of a Server: its request loop
// (the routes), its write lock, its pairing exchanges and verified
// controller, its subscriptions and its queue of pending events with the
// writer task that sends them.
//
// Thread-safety: the reader task owns setup_, verify_, reader_ and the timed
// write; ctrl_, shared_ and events_ are guarded by the server's mu_ (the
// reader task, their only writer, also reads ctrl_ without it); pending_ and
// order_ by emu_; w_ and the deadline by wmu_.
// Lifetime: held by std::shared_ptr in the server's set of connections and by
// its own tasks; the server outlives it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pellow/hap/request.h"
#include "pellow/hap/server.h"
#include "pellow/pair/setup.h"
#include "pellow/pair/verify.h"
#include "pellow/secure/conn.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/net/tcp.h"

namespace pellow::hap {

class conn : public std::enable_shared_from_this<conn> {
 public:
  // Reads and writes end when ctx ends.
  conn(Server& s, platform::Context ctx, std::unique_ptr<platform::net::Conn> raw);

  // The request loop; returns when the connection ends.
  void run();
  // Ends the writer task once it has sent what is pending.
  void done() { wake_->Close(); }
  // Closes the transport connection; the reader task then ends the rest.
  void drop() { (void)raw_->Close(); }
  // The remote address as text, or "?".
  [[nodiscard]] std::string remote() const;

  // Keeps msg as the pending bytes of k and wakes the writer.
  void queue(key k, std::shared_ptr<const std::string> msg, bool append);
  // The writer task: sends what is pending each time it is woken, until the
  // connection or its context ends or a write fails.
  void writeEvents();

 private:
  friend class Server;

  // Routing and the routes; each gives true to go on reading.
  bool handle(const Request& req);
  bool pairSetup(const std::string& body);
  bool pairVerify(const std::string& body);
  bool pairings(const std::string& body);
  bool readChars(const Request& req);
  bool writeChars(const std::string& body);
  bool prepare(const std::string& body);
  void identify();
  bool resource(const std::string& body);
  struct written {
    std::int64_t status = 0;
    std::optional<Value> response;
  };
  // value is none when absent or null: then nothing is written.
  written writeChar(std::uint64_t aid, std::uint64_t iid, const std::optional<Input>& value, std::optional<bool> ev,
                    bool timed);

  // Writes bytes in one call under wmu_; false when it failed.
  bool write(const std::string& bytes);
  bool respond(int code, std::string_view contentType, const std::string& body);
  bool status(int code, std::int64_t st);

  // Fixed after construction.
  Server& s_;
  const platform::Context ctx_;
  const std::unique_ptr<platform::net::Conn> raw_;
  const platform::Clock::Time born_;
  const std::shared_ptr<platform::Chan<bool>> wake_;  // closed when the connection ends

  // Guarded by wmu_.
  std::mutex wmu_;
  platform::Stream* w_;
  std::optional<platform::Clock::Time> deadline_;

  // Owned by the reader task.
  std::unique_ptr<secure::Conn> secure_;
  RequestReader reader_;
  std::optional<pair::Setup> setup_;
  std::optional<pair::Verify> verify_;
  std::optional<std::uint64_t> timedPID_;
  platform::Clock::Time timedUntil_{};

  // Guarded by the server's mu_.
  std::optional<pair::Pairing> ctrl_;
  std::vector<std::uint8_t> shared_;
  std::set<key> events_;

  // Guarded by emu_.
  std::mutex emu_;
  std::map<key, std::shared_ptr<const std::string>> pending_;
  std::vector<key> order_;
};

// One HTTP message as the server writes it: the status line, Content-Type
// only with a body, Content-Length always, then the body.
[[nodiscard]] std::string message(std::string_view protocol, int code, std::string_view contentType,
                                  std::string_view body);

}  // namespace pellow::hap
