#pragma once
// FakeDownloads is the maker's download page for tests: HTTPS on 127.0.0.1
// whose VERSION.txt answer the test sets, and update clients that reach it.
// Tests only.
//
// Thread-safety: Serve may be called while the server answers on its own
// tasks.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/update/client.h"
#include "platform/http/test_server.h"

namespace brivanta::update::testing {

class FakeDownloads {
 public:
  FakeDownloads();

  // Every request from now on gets this status and body (200 and an empty
  // body at first).
  void Serve(int status, std::string body);
  // A client for the page at path under the server, trusting its
  // certificate, HTTPS only, no proxy.
  [[nodiscard]] Client client(const std::string& path = "/dl/") const;
  // The same, its requests made by child processes started with child.
  [[nodiscard]] Client clientInChild(std::vector<std::string> child) const;
  platform::http::testing::TestServer& server() { return *srv_; }

 private:
  [[nodiscard]] platform::http::ClientOptions options() const;

  std::mutex mu_;
  // Guarded by mu_.
  int status_ = 200;
  std::string body_;

  std::unique_ptr<platform::http::testing::TestServer> srv_;
  std::shared_ptr<const platform::http::Client> http_;
};

}  // namespace brivanta::update::testing
