#include "internal/update/fake_downloads.h"

namespace brivanta::update::testing {

using platform::http::testing::ServerOptions;
using platform::http::testing::ServerRequest;
using platform::http::testing::ServerResponse;
using platform::http::testing::TestServer;

FakeDownloads::FakeDownloads() {
  ServerOptions so;
  so.tls = true;
  srv_ = TestServer::Start(
      [this](const ServerRequest&) {
        std::lock_guard lk(mu_);
        return ServerResponse{status_, {}, body_};
      },
      so);
  http_ = std::make_shared<const platform::http::Client>(options());
}

platform::http::ClientOptions FakeDownloads::options() const {
  platform::http::ClientOptions o;
  o.tls.ca_pem = srv_->CertPEM();
  o.https_only = true;
  o.proxy = platform::http::Proxy::kNone;
  return o;
}

Client FakeDownloads::clientInChild(std::vector<std::string> child) const {
  return Client{std::make_shared<const platform::http::Client>(options(), std::move(child)), srv_->URL() + "/dl/"};
}

void FakeDownloads::Serve(int status, std::string body) {
  std::lock_guard lk(mu_);
  status_ = status;
  body_ = std::move(body);
}

Client FakeDownloads::client(const std::string& path) const { return Client{http_, srv_->URL() + path}; }

}  // namespace brivanta::update::testing
