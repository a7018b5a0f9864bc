// brivanta-fake-simplisafe-cloud: the fake SimpliSafe authorisation service,
// API and media service as a program of its own, for end-to-end scripts that
// run brivanta-server against it. It serves one user (4242) with the system
// 1001 (serial BASE1234: an entry sensor, a keypad, a smart lock and the
// video doorbell "Doorbell", cam1, whose MJPEG stream is one picture) and
// writes the trusted roots to DIR/roots.pem and the environment that points
// the program at it to DIR/env (one NAME=value a line, for
// `set -a; . DIR/env`), prints "ready", and runs until SIGTERM or SIGINT;
// then it prints the method and target of every API request it was sent.
#include <csignal>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/simplisafe/testing/fake_cloud.h"
#include "platform/file.h"

namespace st = brivanta::drivers::simplisafe::testing;

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (argc != 2) {
    std::fprintf(stderr, "usage: brivanta-fake-simplisafe-cloud DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto cloud = st::FakeCloud::Start();
  cloud->AddSystem(1001, "BASE1234",
                   R"([{"serial":"en1","type":5,"name":"Front door","status":{"triggered":false}},
                       {"serial":"kp1","type":1,"name":"Hall keypad"},
                       {"serial":"lk1","type":16,"name":"Door lock","status":{"lockState":1}}])");
  cloud->PatchSystem(1001, {{"cameras",
                             {{{"uuid", "cam1"},
                               {"model", "SSDB3"},
                               {"status", "online"},
                               {"cameraSettings", {{"cameraName", "Doorbell"}}},
                               {"supportedFeatures", {{"doorbell", true}}}}}}});
  cloud->SetMedia("/v1/cam1/mjpg", 200,
                  "--ffmpeg\r\nContent-type: image/jpeg\r\n\r\n\xFF\xD8\xFF\xE0 simplisafe-bridge picture \xFF\xD9\r\n",
                  "multipart/x-mixed-replace;boundary=ffmpeg");
  const auto e = cloud->Cloud();
  const std::string env = fmt::format(
      "BRIVANTA_SIMPLISAFE_AUTH_URL={}\nBRIVANTA_SIMPLISAFE_API_URL={}\nBRIVANTA_SIMPLISAFE_CAMERA_URL={}\n"
      "BRIVANTA_SIMPLISAFE_MEDIA_URL={}\nBRIVANTA_SIMPLISAFE_DOMAIN={}\nBRIVANTA_SIMPLISAFE_ROOTS={}/roots.pem\n",
      e.Auth, e.API, e.Camera, e.Media, e.Domain, dir);
  for (auto [name, text] : {std::pair{"/roots.pem", e.RootsPEM}, {"/env", env}}) {
    if (auto w = platform::WriteFileAtomic(dir + name, text); !w) {
      std::fprintf(stderr, "brivanta-fake-simplisafe-cloud: %s\n", w.error().Text().c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  for (const std::string& call : cloud->Calls()) std::printf("%s\n", call.c_str());
  std::fflush(stdout);
  return 0;
}
