// brivanta-fake-ring-cloud: the fake Ring cloud as a program of its own, for
// end-to-end scripts that run brivanta-server against it. It writes the
// trusted roots to DIR/roots.pem and the environment that points the
// program at it to DIR/env (one NAME=value a line, for `set -a; . DIR/env`),
// prints "ready", and runs until SIGTERM or SIGINT; then it prints the
// method and path of every request it was sent.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/file.h"
#include "platform/flag.h"

namespace rt = brivanta::drivers::ring::testing;

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  platform::FlagSet fs("brivanta-fake-ring-cloud", [](std::string_view s) { std::fputs(std::string(s).c_str(), stderr); });
  rt::FakeAccount acct;
  auto& email = fs.String("email", acct.Email, "the account's e-mail address");
  auto& password = fs.String("password", acct.Password, "its password");
  auto& code = fs.String("code", "", "the verification code it asks for; empty: none");
  auto& tsv = fs.String("tsv", acct.TsvState, "how the code is sent (tsv_state)");
  auto& limit = fs.Int("code-limit", acct.CodeLimit, "codes sent before the limit answer");
  auto& devices = fs.String("devices", "", "a file with the device list's JSON");
  auto& snapshot = fs.String("snapshot", "", "a JPEG file every camera's next picture is, taken a second apart");
  if (auto r = fs.Parse(std::vector<std::string>(argv + 1, argv + argc)); !r || fs.Args().size() != 1) {
    std::fprintf(stderr, "usage: brivanta-fake-ring-cloud [flags] DIR\n");
    return 2;
  }
  const std::string dir = fs.Args()[0];
  acct.Email = email;
  acct.Password = password;
  acct.Code = code;
  acct.TsvState = tsv;
  acct.CodeLimit = static_cast<int>(limit);

  auto cloud = rt::FakeCloud::Start();
  cloud->SetAccount(acct);
  if (!devices.empty()) {
    auto text = platform::ReadFile(devices);
    if (!text) {
      std::fprintf(stderr, "brivanta-fake-ring-cloud: %s\n", text.error().Text().c_str());
      return 1;
    }
    cloud->SetDevices(*text);
  }
  if (!snapshot.empty()) {
    auto jpeg = platform::ReadFile(snapshot);
    if (!jpeg) {
      std::fprintf(stderr, "brivanta-fake-ring-cloud: %s\n", jpeg.error().Text().c_str());
      return 1;
    }
    auto taken = std::make_shared<std::atomic<std::int64_t>>(1765000000000);
    cloud->Route(rt::Host::kAPI, "GET", "/snapshots/next/", [jpeg = *jpeg, taken](const rt::ServerRequest&) {
      rt::ServerResponse r{200, {{"Content-Type", "image/jpeg"}}, jpeg};
      r.SetHeader("x-time-millis", std::to_string(taken->fetch_add(1000)));
      return r;
    });
  }
  const auto e = cloud->Cloud();
  const std::string env = fmt::format(
      "BRIVANTA_RING_SIGNIN_URL={}\nBRIVANTA_RING_API_URL={}\nBRIVANTA_RING_LOCATION_URL={}\n"
      "BRIVANTA_RING_SNAPSHOT_URL={}\nBRIVANTA_RING_DOMAIN={}\nBRIVANTA_RING_ROOTS={}/roots.pem\n",
      e.SignIn, e.API, e.LocationAPI, e.Snapshot, e.Domain, dir);
  for (auto [name, text] : {std::pair{"/roots.pem", e.RootsPEM}, {"/env", env}}) {
    if (auto w = platform::WriteFileAtomic(dir + name, text); !w) {
      std::fprintf(stderr, "brivanta-fake-ring-cloud: %s\n", w.error().Text().c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  for (const rt::Seen& s : cloud->Requests()) std::printf("%s %s\n", s.method.c_str(), s.path.c_str());
  std::fflush(stdout);
  return 0;
}
