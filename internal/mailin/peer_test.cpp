// Real SMTP clients against the receiver on a loopback port: swaks, and
// Python's smtplib with the email package encoding the Subject.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/mailin/server.h"
#include "internal/mailin/testdata/harness.h"
#include "platform/testing/shell.h"

namespace brivanta::mailin {
namespace {

using testing::Harness;
using testing::kPassword;

// The peers pace themselves on real time, so the server does too.
Harness::Options SystemTime() {
  Harness::Options o;
  o.fake_clock = false;
  return o;
}

bool HaveTool(const std::string& name) { return platform::testing::Run("command -v " + name + " >/dev/null 2>&1").status == 0; }

TEST(MailinPeer, Swaks) {
  if (!HaveTool("swaks")) GTEST_SKIP() << "swaks is not installed (scripts/deps.sh installs it)";
  struct Case {
    const char* name;
    const char* mech;
    const char* to;
    const char* subject;
    std::vector<std::string> want_to;
    const char* want_subject;
  };
  const Case cases[] = {
      {"plain", "PLAIN", "cam-x@cams.example", "Motion alert from Front Door", {"cam-x"}, "Motion alert from Front Door"},
      // "Bewegung erkannt" in UTF-8 base64, to two mailboxes.
      {"login", "LOGIN", "cam-x@cams.example,cam-y@CAMS.example", "=?UTF-8?B?QmV3ZWd1bmcgZXJrYW5udA==?=",
       {"cam-x", "cam-y"}, "Bewegung erkannt"},
  };
  Harness h(SystemTime());
  std::size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ran = platform::testing::Run(
        fmt::format("swaks --server 127.0.0.1 --port {} --timeout 30 --helo camera --from cam-x@cams.example "
                    "--to '{}' --auth {} --auth-user cam-x@cams.example --auth-password '{}' "
                    "--header 'Subject: {}' --body 'A body line.\n.A line that begins with a dot.' 2>&1",
                    h.addr.port, c.to, c.mech, kPassword, c.subject));
    ASSERT_EQ(ran.status, 0) << ran.out;
    const auto mails = h.Mails();
    ASSERT_EQ(mails.size(), ++delivered) << ran.out;
    EXPECT_EQ(mails.back().To, c.want_to);
    EXPECT_EQ(mails.back().Subject, c.want_subject);
  }
  // A wrong password is refused and nothing is delivered.
  const auto refused = platform::testing::Run(
      fmt::format("swaks --server 127.0.0.1 --port {} --timeout 30 --helo camera --from a@b --to cam-x@cams.example "
                  "--auth PLAIN --auth-user cam-x@cams.example --auth-password wrong 2>&1",
                  h.addr.port));
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("535 5.7.8"), std::string::npos) << refused.out;
  EXPECT_EQ(h.Mails().size(), delivered);
}

TEST(MailinPeer, PythonSmtplib) {
  // Debian's interpreter, whose standard library is all this needs.
  if (platform::testing::Run("/usr/bin/python3 -c 'import smtplib' 2>&1").status != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  Harness h(SystemTime());
  // One connection: a PLAIN sign-in, a mail whose Subject the email package
  // encodes (it is not ASCII), a second mail in the same session, then a
  // LOGIN sign-in with the user name on the AUTH line on a new connection.
  const std::string script = fmt::format(R"PY(
import smtplib
from email.message import EmailMessage

def message(subject, body):
    m = EmailMessage()
    m["From"] = "cam-x@cams.example"
    m["To"] = "cam-x@cams.example"
    m["Subject"] = subject
    m.set_content(body)
    return m

s = smtplib.SMTP("127.0.0.1", {port}, timeout=30)
s.login("cam-x@cams.example", "{password}")
s.send_message(message("Bewegung erkannt: Tür vorne", "motion\n.dot\n"), "cam-x@cams.example",
               ["cam-x@cams.example", "cam-z@cams.example"])
s.send_message(message("second", "x" * 100000), "cam-x@cams.example", ["cam-z@cams.example"])
s.quit()

s = smtplib.SMTP("127.0.0.1", {port}, timeout=30)
s.ehlo()
s.user, s.password = "cam-y@cams.example", "{password}"
s.auth("LOGIN", s.auth_login)
s.send_message(message("via login", "hi"), "cam-y@cams.example", ["cam-y@cams.example"])
s.quit()
print("sent")
)PY",
                                         fmt::arg("port", h.addr.port), fmt::arg("password", kPassword));
  const auto ran = platform::testing::Run("/usr/bin/python3 - 2>&1 <<'EOF'\n" + script + "\nEOF\n");
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(ran.out, "sent\n");
  const auto mails = h.Mails();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].To, (std::vector<std::string>{"cam-x", "cam-z"}));
  EXPECT_EQ(mails[0].Subject, "Bewegung erkannt: Tür vorne");
  EXPECT_EQ(mails[1].To, std::vector<std::string>{"cam-z"});
  EXPECT_EQ(mails[1].Subject, "second");
  EXPECT_EQ(mails[2].To, std::vector<std::string>{"cam-y"});
  EXPECT_EQ(mails[2].Subject, "via login");
}

}  // namespace
}  // namespace brivanta::mailin
