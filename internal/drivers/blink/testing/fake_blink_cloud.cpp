// brivanta-fake-blink-cloud: the fake Blink sign-in service and tier host
// (internal/drivers/blink/fake_cloud_test.h) as a program of its own, for
// end-to-end scripts that run brivanta-server against it. It serves one
// account (42, tier u011) with the system 7 ("Home"), the camera 1 ("Porch")
// and the doorbell 2 ("Door"); the password is "secret" and the code Blink
// "sent" is 123456. It writes the trusted roots to DIR/roots.pem and the
// environment that points the program at it to DIR/env (one NAME=value a
// line, for `set -a; . DIR/env`), prints "ready", then the method and path
// of every request as it comes, and runs until SIGTERM or SIGINT.
//
// Its side doors, for the script: GET /test/signin?status=412 (or 202, or
// 303: no code asked) changes what the sign-in answers; GET
// /test/clip?device=2&source=button_press adds a clip made now.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/drivers/blink/fake_cloud_test.h"
#include "platform/file.h"
#include "platform/rfc3339.h"

namespace bt = brivanta::drivers::blink::testing;

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (argc != 2) {
    std::fprintf(stderr, "usage: brivanta-fake-blink-cloud DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bt::FakeBlink fake;
  std::vector<std::string> clips;
  int nextClip = 100;
  {
    std::lock_guard lock(fake.mu);
    fake.signInStatus = 412;
    fake.homeReply =
        R"({"networks":[{"id":7,"name":"Home","armed":false}],)"
        R"("cameras":[{"id":1,"network_id":7,"name":"Porch","serial":"CAM1","status":"done","thumbnail":"/pic/a.jpg"}],)"
        R"("doorbells":[{"id":2,"network_id":7,"name":"Door","serial":"DB1","status":"done","battery":"ok",)"
        R"("thumbnail":"/pic/b.jpg"}]})";
    fake.mediaReply = R"({"media":[]})";
    fake.front = [&](const bt::ServerRequest& r) -> std::optional<bt::ServerResponse> {
      std::printf("%s %s\n", r.method.c_str(), r.path.c_str());
      std::fflush(stdout);
      if (r.path == "/test/signin") {
        fake.signInStatus = std::stoi(r.Query("status"));
        fake.signInBody = fake.signInStatus == 202 ? R"({"tsv_state":"email","next_time_in_secs":60})" : "";
        fake.verified = false;
        return bt::reply(200, "{}");
      }
      if (r.path == "/test/clip") {
        clips.push_back(fmt::format(
            R"({{"id":{},"device_id":{},"network_id":7,"source":"{}","thumbnail":"/pic/b.jpg","created_at":"{}"}})",
            nextClip++, r.Query("device"), r.Query("source"),
            platform::FormatRFC3339(std::chrono::system_clock::now())));
        std::string list;
        for (const std::string& c : clips) list += (list.empty() ? "" : ",") + c;
        fake.mediaReply = R"({"media":[)" + list + "]}";
        return bt::reply(200, "{}");
      }
      return std::nullopt;
    };
    fake.hook = [](const bt::ServerRequest& r) -> std::optional<bt::ServerResponse> {
      if (r.path == "/api/v1/accounts/42/networks/7/doorbells/2/thumbnail") return bt::reply(200, R"({"id":99})");
      return std::nullopt;
    };
  }
  const auto e = fake.Cloud();
  const std::string env = fmt::format(
      "BRIVANTA_BLINK_SIGNIN_URL={}\nBRIVANTA_BLINK_REST_URL={}\nBRIVANTA_BLINK_APPLINKS={}\n"
      "BRIVANTA_BLINK_ROOTS={}/roots.pem\nBLINK_FAKE_URL={}\n",
      e.SignIn, e.REST, e.AppLinks, dir, e.SignIn);
  for (auto [name, text] : {std::pair{"/roots.pem", e.RootsPEM}, {"/env", env}}) {
    if (auto w = platform::WriteFileAtomic(dir + name, text); !w) {
      std::fprintf(stderr, "brivanta-fake-blink-cloud: %s\n", w.error().Text().c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
