#include "internal/drivers/androidtv/remote.h"

#include "platform/hex.h"

namespace brivanta::drivers::androidtv {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Sent as the TV's own remote apps send it, in both the configure and the
// activate answers.
constexpr std::uint64_t kFeatures = 615;

// A top-level message of one field holding inner.
Bytes wrapped(std::uint64_t field, const Message& inner) {
  Message m;
  m.Msg(field, inner);
  return m.Data();
}

}  // namespace

Bytes configureAnswer() {
  Message device;
  device.Text(1, "brivanta").Text(2, "helper").Int(3, 1).Text(4, "1").Text(5, "brivanta-server").Text(6, "1.0.0");
  return wrapped(1, Message().Int(1, kFeatures).Msg(2, device));
}

Bytes activateAnswer() {
  return wrapped(2, Message().Int(1, kFeatures));
}

Bytes pingAnswer(std::uint64_t n) {
  return wrapped(9, Message().Int(1, n));
}

Bytes keyMessage(std::uint32_t code, std::uint32_t direction) {
  return wrapped(10, Message().Int(1, code).Int(2, direction));
}

Bytes appLinkMessage(std::string_view link) {
  return wrapped(90, Message().Text(1, link));
}

Result<RemoteState::Reaction> RemoteState::handle(std::span<const std::uint8_t> body) {
  auto f = parse(body);
  if (!f) return Fail(f.error());
  Reaction r;
  if (f->has(1)) {
    const Fields device = f->msg(1).msg(2);
    model = device.str(1);
    vendor = device.str(2);
    r.reply = configureAnswer();
  } else if (f->has(2)) {
    r.reply = activateAnswer();
    r.activated = true;
  } else if (f->has(8)) {
    r.reply = pingAnswer(f->msg(8).num(1));
  } else if (f->has(40)) {
    on = f->msg(40).num(1) != 0;
    known = true;
    r.changed = true;
  } else if (f->has(20)) {
    std::string pkg = f->msg(20).msg(1).str(12);
    if (!pkg.empty()) {
      app = std::move(pkg);
      r.changed = true;
    }
  } else if (f->has(3)) {
    const Bytes refused = f->msg(3).raw(2).value_or(Bytes{});
    return Fail(Errorf("TV rejected a request ({})", platform::HexEncode(refused)));
  }
  return r;
}

}  // namespace brivanta::drivers::androidtv
