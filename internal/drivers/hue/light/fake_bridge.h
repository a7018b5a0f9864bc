#pragma once
// FakeBridge is a Philips Hue bridge for tests: HTTPS on 127.0.0.1 with a
// certificate made by the openssl program whose common name is the bridge's
// ID, serving /api/config, /api (pairing), the CLIP v2 resources behind the
// application key, and the event stream /eventstream/clip/v2, whose lines the
// test pushes. Client gives a Hue that reaches it as if it were at a LAN
// address, through the pinned transport. Tests only.
//
// Thread-safety: the answers are guarded by mu; the server answers on its own
// tasks, one per connection.
// Lifetime: the destructor ends open streams and joins every task.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "platform/task_group.h"

namespace brivanta::drivers::hue::light::testing {

inline constexpr const char* kBridgeID = "001788FFFE000001";
inline constexpr const char* kKey = "app-key-secret";

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  [[nodiscard]] std::string Header(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::string body;
};

class FakeBridge {
 public:
  // cn: the certificate's common name (lower-case bridge ID by default).
  // Listens on 127.0.0.1 at a free port.
  explicit FakeBridge(const std::string& cn = "001788fffe000001");
  // Listens on addr (an IPv4 or IPv6 literal) at port (0: a free one).
  FakeBridge(const std::string& cn, const std::string& addr, int port);
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  // The answers. Guarded by mu.
  std::mutex mu;
  std::string bridgeid = kBridgeID;
  int zigbee_status = 200;
  std::string zigbee = R"({"errors":[],"data":[{"id":"zc-1","channel":{"status":"set","value":"channel_15"}}]})";
  int put_status = 200;
  std::string put_answer = R"({"errors":[],"data":[{"rid":"zc-1"}]})";
  // Answers by "METHOD target", before the built-in ones.
  std::map<std::string, Answer> answers;
  // Asked first, without mu held; nothing: the answers above.
  std::function<std::optional<Answer>(const Request&)> handler;
  int stream_status = 200;

  // Sets an answer (under mu).
  void Set(const std::string& method, const std::string& target, int status, std::string body);
  // Sets the network the bridge reports.
  void Report(int channel, bool changing);
  // Sends bytes to every open event stream; End closes them.
  void Push(const std::string& bytes);
  void EndStreams();
  // Waits (up to 10 s) until n event streams have been opened in all.
  bool WaitStreams(int n);

  [[nodiscard]] std::vector<Request> Requests() const;
  [[nodiscard]] std::size_t Puts() const;
  [[nodiscard]] int Port() const { return port_; }
  // The certificate's DER SHA-256, lower-case hex.
  [[nodiscard]] const std::string& Fingerprint() const { return fp_; }
  // The pinned transport to this bridge for requests to ip:443.
  [[nodiscard]] std::shared_ptr<const BridgeTransport> Transport(const std::string& ip = "192.168.1.20",
                                                                 const std::string& pinFile = "",
                                                                 const std::string& id = kBridgeID) const;
  // A client for the bridge at ip, through Transport.
  [[nodiscard]] Hue Client(const std::string& ip = "192.168.1.20", const std::string& id = kBridgeID,
                           const std::string& pinFile = "") const;

 private:
  void serve();
  void handle(int fd);
  Answer answer(const Request& r);

  void* ctx_ = nullptr;  // SSL_CTX*
  std::string fp_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;

  mutable std::mutex smu_;
  std::condition_variable scv_;
  // Guarded by smu_.
  std::vector<Request> requests_;
  std::vector<int> open_;
  std::vector<std::deque<std::string>*> streams_;
  int opened_ = 0;
  bool stopping_ = false;

  // The acceptor and one task per connection: the stop pipe and the shut
  // down sockets end them.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::drivers::hue::light::testing
