#include "internal/drivers/ring/live_call.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/client.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace brivanta::drivers::ring {

namespace pj = platform::json;
using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

const platform::Error errLiveClosed = platform::Error::Sentinel("ring: live view closed");

platform::Error closeError(int code, std::string text) {
  std::string msg = fmt::format("ring: live view closed by Ring: {} {}", code, text);
  return platform::Error::WithValue(std::move(msg), CloseError{code, std::move(text)});
}

namespace {

constexpr auto kSignalPing = 5s;
// Bounds the "close" message of an ending call on a stuck socket.
constexpr auto kCloseSend = 2s;

}  // namespace

std::optional<signalMsg> parseSignal(std::string_view text) {
  auto j = pj::Parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  signalMsg m;
  pj::Json body, reason;
  if (!pj::Decode(*j, {{"method", &m.method}})) return std::nullopt;
  auto b = j->find("body");
  if (b == j->end() || b->is_null()) return m;
  if (!b->is_object()) return std::nullopt;
  std::optional<std::int64_t> code;
  std::string reasonText;
  bool hasReason = false;
  pj::Bindings reasonFields = {{"code", &code}, {"text", &reasonText}};
  if (!pj::Decode(*b, {{"doorbot_id", &m.doorbot},
                       {"session_id", &m.session},
                       {"sdp", &m.sdp},
                       {"ice", &m.ice},
                       {"mlineindex", &m.mline},
                       {"text", &m.text},
                       {"reason", pj::Nested{.shape = pj::Nested::Shape::kOptional,
                                             .what = "reason",
                                             .open = [&] {
                                               hasReason = true;
                                               return reasonFields;
                                             },
                                             .reset = [&] { hasReason = false; }}}})) {
    return std::nullopt;
  }
  if (m.mline < 0 || m.mline > 0xffff) return std::nullopt;
  m.hasReason = hasReason;
  m.reasonCode = code;
  m.reasonText = std::move(reasonText);
  return m;
}

Call::Call(std::int64_t id, platform::LogFunc logf, std::shared_ptr<signalConn> conn, platform::Clock* clock)
    : ID(id), Logf(std::move(logf)), dialog(NewHardwareID()), conn_(std::move(conn)),
      clock_(clock ? *clock : platform::SystemClock()), done_(platform::WithCancel(platform::Context::Background())) {}

Call::~Call() {
  end(errLiveClosed);
  tasks_.Cancel();
  tasks_.Wait();
}

void Call::logf(const std::string& line) const {
  if (Logf) Logf(line);
}

std::optional<platform::Error> Call::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

void Call::setPeer(std::shared_ptr<peer> p) {
  std::lock_guard lk(mu_);
  peer_ = std::move(p);
}

void Call::Close() { end(errLiveClosed); }

void Call::KeyFrame() {
  std::shared_ptr<peer> p;
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    p = peer_;
  }
  if (p) p->keyFrame();
}

void Call::Talk(hapcam::RtpPacket pkt) {
  std::shared_ptr<peer> p;
  bool first = false;
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    p = peer_;
    first = !speakerOn_;
    speakerOn_ = true;
  }
  if (first) {
    const nlohmann::ordered_json extra = {{"stealth_mode", false}};
    (void)send("camera_options", &extra);
  }
  if (p) p->talk(pkt);
}

Result<void> Call::send(std::string_view method, const nlohmann::ordered_json* extra) {
  return sendOn(done_.first, method, extra);
}

Result<void> Call::sendOn(const platform::Context& ctx, std::string_view method,
                          const nlohmann::ordered_json* extra) {
  nlohmann::ordered_json body = {{"doorbot_id", ID}};
  {
    std::lock_guard lk(mu_);
    if (!session_.empty()) body["session_id"] = session_;
  }
  if (extra) {
    for (const auto& [k, v] : extra->items()) body[k] = v;
  }
  const nlohmann::ordered_json msg = {{"method", method}, {"dialog_id", dialog}, {"body", std::move(body)}};
  return conn_->WriteText(ctx, pj::Marshal(msg));
}

Result<void> Call::handle(std::string_view text) {
  const std::optional<signalMsg> m = parseSignal(text);
  if (!m) return {};
  if (m->doorbot != 0 && m->doorbot != ID) return {};
  std::shared_ptr<peer> p;
  bool firstAnswer = false;
  {
    std::lock_guard lk(mu_);
    if ((m->method == "session_created" || m->method == "session_started") && session_.empty()) {
      session_ = m->session;
    }
    // Before any session is adopted a message is taken whatever it names.
    if (!m->session.empty() && !session_.empty() && m->session != session_) return {};
    p = peer_;
    if (m->method == "sdp" && !answered_) firstAnswer = answered_ = true;
  }
  if (m->method == "sdp") {
    if (!firstAnswer) return {};
    if (!p) return Fail(platform::Error("ring: no peer for the answer"));
    if (auto r = p->answer(m->sdp); !r) return Fail(r.error());
    if (auto r = send("activate_session"); !r) return Fail(r.error());
    const nlohmann::ordered_json opts = {{"audio_enabled", true}, {"video_enabled", true}};
    if (auto r = send("stream_options", &opts); !r) return Fail(r.error());
  } else if (m->method == "ice") {
    if (m->ice.empty() || !p) return {};
    if (auto r = p->candidate(m->ice, static_cast<std::uint16_t>(m->mline)); !r) {
      logf(fmt::format("ring {}: candidate: {}", ID, r.error().Text()));
    }
  } else if (m->method == "ping") {
    if (auto r = send("pong"); !r) return Fail(r.error());
  } else if (m->method == "close") {
    if (m->hasReason && m->reasonCode && *m->reasonCode != 0) {
      return Fail(closeError(static_cast<int>(*m->reasonCode), m->reasonText));
    }
    return Fail(errLiveClosed);
  } else if (m->method == "notification") {
    if (!m->text.empty() && m->text != "camera_connected") logf(fmt::format("ring {}: {}", ID, m->text));
  }
  return {};
}

void Call::read() {
  // Without its reader the camera's answer is never heard and the call
  // would never end by itself: it ends at once.
  const bool reading = tasks_.Go(fmt::format("ring {} signalling", ID), [this] {
    for (;;) {
      auto m = conn_->Read(done_.first);
      if (!m) {
        end(m.error());
        return;
      }
      if (auto r = handle(*m); !r) {
        end(r.error());
        return;
      }
    }
  });
  if (!reading) end(platform::Error("ring: no task could be started for the signalling"));
}

void Call::pings() {
  (void)tasks_.Go(fmt::format("ring {} pings", ID), [this] {
    while (clock_.Sleep(done_.first, kSignalPing)) {
      if (!send("ping")) return;
    }
  });
}

void Call::end(const platform::Error& err) {
  std::shared_ptr<peer> p;
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    ended_ = true;
    err_ = err;
    p = peer_;
  }
  if (!platform::Is(err, errLiveClosed)) logf(fmt::format("ring {}: {}", ID, err.Text()));
  {
    // Bounded on its own: a stuck socket must not hold the ending up.
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kCloseSend);
    const nlohmann::ordered_json reason = {{"reason", {{"code", 0}, {"text", ""}}}};
    (void)sendOn(ctx, "close", &reason);
    cancel();
  }
  conn_->Close();
  if (p) p->close();
  done_.second();
}

void Call::endLater(const platform::Error& err) {
  if (!tasks_.Go(fmt::format("ring {} end", ID), [this, err] { end(err); })) end(err);
}

}  // namespace brivanta::drivers::ring
