#include "internal/reolink/conn.h"

namespace brivanta::reolink {

namespace {
platform::Error notYet() { return platform::Errorf("reolink: mail alerts are not built yet"); }
}  // namespace

platform::Result<reolink::Email> Conn::Email() { return platform::Fail(notYet()); }
platform::Result<reolink::EmailTask> Conn::EmailTask() { return platform::Fail(notYet()); }
platform::Result<void> Conn::SetEmail(const reolink::Email&) { return platform::Fail(notYet()); }
platform::Result<void> Conn::SetEmailTask(const reolink::EmailTask&) { return platform::Fail(notYet()); }
platform::Result<bool> Conn::TestEmail(const reolink::Email&) { return platform::Fail(notYet()); }

}  // namespace brivanta::reolink
