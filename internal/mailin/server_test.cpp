/*
 * Runs a Server on loopback connections and checks the exact text of its replies, the mails that
 * reach Deliver and the lines it logs. Most tests make a Harness, then one or more Clients that
 * read the greeting, sign in and send commands, while h.clock is moved by hand to reach a
 * deadline. Deliver runs after the "250" reply has gone out, so a test has to get the answer to
 * one more command before it reads h.Mails(). The accept-error tests at the end run Serve on a
 * ScriptedListener and a FakeClock of their own instead.
 */
#include "internal/mailin/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/mailin/testdata/harness.h"
#include "platform/net/socket.h"
#include "platform/task.h"

namespace brivanta::mailin {
namespace {

using namespace std::chrono_literals;
using testing::B64;
using testing::Client;
using testing::Harness;
using testing::kPassword;
using testing::Plain;

// A reply of several lines is compared as one string, its lines joined by a bare newline. The SIZE
// figure is the default limit, 4 << 20 = 4194304, so it holds only where a test leaves MaxSize
// unset.
const std::string kEhlo =
    "250-brivanta-helper\n250-AUTH PLAIN LOGIN\n250-SIZE 4194304\n250-8BITMIME\n250 PIPELINING";
const std::string kUser = "cam-1@cams.example";

// Scripts of commands and the replies they must get, each on a connection
// of its own to a server of its own. A null reply: the server closes the
// connection without another word.
TEST(MailinDialogue, Scripts) {
  struct Step {
    std::string send;
    // A pointer and not a std::string, so that null can be told from an empty reply. What it
    // points to must outlive the script: string literals do, and so does kEhlo, which is never
    // changed.
    const char* want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string auth_plain = "AUTH PLAIN " + Plain(kUser, kPassword);
  // A script may hold five refused sign-ins at most, since a sixth in a row would be answered 454
  // and not 535. The response with a single zero byte gets 535 and not 501: it is good Base64, but
  // lacks the second separator that PLAIN needs.
  const Case cases[] = {
      {"hello", {{"EHLO camera", kEhlo.c_str()}, {"helo camera", "250 brivanta-helper"}, {"EHLO", kEhlo.c_str()}}},
      {"verbs outside the table",
       {{"STARTTLS", "502 5.5.1 not here"},
        {"HELP", "502 5.5.1 not here"},
        {"", "502 5.5.1 not here"},
        {"noop", "250 2.0.0 OK"},
        {"VRFY cam-1", "252 2.5.0 can't say"},
        {"RSET", "250 2.0.0 OK"}}},
      {"a transaction needs a sign-in first",
       {{"MAIL FROM:<cam-1@cams.example>", "530 5.7.0 Authentication required"},
        {"RCPT TO:<cam-1@cams.example>", "503 5.5.1 MAIL first"},
        {"DATA", "503 5.5.1 RCPT first"}}},
      {"plain with the response on the line",
       {{auth_plain, "235 2.7.0 OK"},
        {auth_plain, "503 5.5.1 already authenticated"},
        {"MAIL FROM:<cam-1@cams.example>", "250 2.1.0 OK"}}},
      {"plain after a prompt", {{"AUTH plain", "334 "}, {Plain(kUser, kPassword), "235 2.7.0 OK"}}},
      {"plain with an authorisation identity",
       {{"AUTH PLAIN " + B64("admin" + std::string(1, '\0') + kUser + std::string(1, '\0') + kPassword),
         "235 2.7.0 OK"}}},
      {"login after two prompts",
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {B64(kUser), "334 UGFzc3dvcmQ6"}, {B64(kPassword), "235 2.7.0 OK"}}},
      {"login with the user name on the line",
       {{"AUTH LOGIN " + B64(kUser), "334 UGFzc3dvcmQ6"}, {B64(kPassword), "235 2.7.0 OK"}}},
      {"the domain of a sign-in in any case",
       {{"AUTH PLAIN " + Plain("cam-1@CAMS.Example", kPassword), "235 2.7.0 OK"}}},
      {"login cancelled at its first prompt",
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6"},
        {"*", "501 5.0.0 cancelled"},
        {"NOOP", "250 2.0.0 OK"},
        {"MAIL FROM:<a@b>", "530 5.7.0 Authentication required"}}},
      {"login cancelled at its second prompt",
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {B64(kUser), "334 UGFzc3dvcmQ6"}, {"*", "501 5.0.0 cancelled"}}},
      {"plain cancelled", {{"AUTH PLAIN", "334 "}, {"*", "501 5.0.0 cancelled"}, {"NOOP", "250 2.0.0 OK"}}},
      {"refused sign-ins",
       {{"AUTH PLAIN " + Plain(kUser, "wrong"), "535 5.7.8 Authentication credentials invalid"},
        {"AUTH PLAIN " + Plain(kUser, std::string(kPassword) + "x"), "535 5.7.8 Authentication credentials invalid"},
        {"AUTH PLAIN " + Plain("dog@cams.example", kPassword), "535 5.7.8 Authentication credentials invalid"},
        {"AUTH PLAIN " + Plain("cam-1@other.example", kPassword), "535 5.7.8 Authentication credentials invalid"},
        {"MAIL FROM:<a@b>", "530 5.7.0 Authentication required"}}},
      {"malformed sign-ins",
       {{"AUTH", "504 5.5.4 PLAIN or LOGIN"},
        {"AUTH CRAM-MD5", "504 5.5.4 PLAIN or LOGIN"},
        {"AUTH PLAIN !!!", "501 5.5.2 Cannot Base64-decode Client responses"},
        {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
        {"not base64", "501 5.5.2 Cannot Base64-decode Client responses"},
        {"AUTH PLAIN " + B64(kUser + std::string(1, '\0') + kPassword), "535 5.7.8 Authentication credentials invalid"},
        {"NOOP", "250 2.0.0 OK"}}},
      {"mail arguments",
       {{auth_plain, "235 2.7.0 OK"},
        {"MAIL", "501 5.5.4 MAIL FROM:<address>"},
        {"MAIL TO:<a@b>", "501 5.5.4 MAIL FROM:<address>"},
        {"MAIL FROM", "501 5.5.4 MAIL FROM:<address>"},
        {"MAIL FROM:", "250 2.1.0 OK"},
        {"mail from:<anyone@anywhere> SIZE=100 BODY=8BITMIME", "250 2.1.0 OK"}}},
      {"recipients",
       {{auth_plain, "235 2.7.0 OK"},
        {"MAIL FROM:<cam-1@cams.example>", "250 2.1.0 OK"},
        {"RCPT TO:<cam-1@CAMS.EXAMPLE>", "250 2.1.5 OK"},
        {"RCPT TO:<cam-1@other.example>", "550 5.1.1 no such mailbox"},
        {"RCPT TO: cam-2@cams.example", "250 2.1.5 OK"},
        {"rcpt to:cam-3@cams.example NOTIFY=NEVER", "250 2.1.5 OK"},
        {"RCPT TO:<cam-4@cams.example> NOTIFY=NEVER", "250 2.1.5 OK"},
        {"RCPT TO:<cam-5>", "550 5.1.1 no such mailbox"},
        {"RCPT TO:<dog@cams.example>", "550 5.1.1 no such mailbox"},
        {"RCPT <cam-1@cams.example>", "501 5.5.4 RCPT TO:<address>"}}},
      {"a transaction ends with RSET, EHLO, HELO and a new MAIL",
       {{auth_plain, "235 2.7.0 OK"},
        {"MAIL FROM:<a@b>", "250 2.1.0 OK"},
        {"RCPT TO:<cam-1@cams.example>", "250 2.1.5 OK"},
        {"RSET", "250 2.0.0 OK"},
        {"DATA", "503 5.5.1 RCPT first"},
        {"RCPT TO:<cam-1@cams.example>", "503 5.5.1 MAIL first"},
        {"MAIL FROM:<a@b>", "250 2.1.0 OK"},
        {"RCPT TO:<cam-1@cams.example>", "250 2.1.5 OK"},
        {"EHLO again", kEhlo.c_str()},
        {"DATA", "503 5.5.1 RCPT first"},
        {"MAIL FROM:<a@b>", "250 2.1.0 OK"},
        {"RCPT TO:<cam-1@cams.example>", "250 2.1.5 OK"},
        {"HELO again", "250 brivanta-helper"},
        {"DATA", "503 5.5.1 RCPT first"},
        {"MAIL FROM:<a@b>", "250 2.1.0 OK"},
        {"RCPT TO:<cam-1@cams.example>", "250 2.1.5 OK"},
        {"MAIL FROM:<a@b>", "250 2.1.0 OK"},
        {"DATA", "503 5.5.1 RCPT first"},
        // The sign-in outlives them all.
        {"MAIL FROM:<a@b>", "250 2.1.0 OK"}}},
      {"quit", {{"QUIT", "221 2.0.0 bye"}, {"NOOP", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Client cl(h.addr);
    ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(i++);
      // Null has to be handled before the comparison below, because comparing a std::string with a
      // null pointer is undefined.
      if (s.want == nullptr) {
        // Send puts out the bytes as given, so the line end is added here; Cmd adds its own.
        cl.Send(s.send + "\r\n");
        EXPECT_TRUE(cl.ClosedSilently());
      } else {
        EXPECT_EQ(cl.Cmd(s.send), s.want) << s.send;
      }
    }
  }
}

// An unset password must not match an empty one sent by the peer, which a plain comparison would
// let through. An unset Known must be tested before it is called, because calling an empty
// std::function throws. Both get the same reply as a wrong password.
TEST(MailinDialogue, PasswordOrMailboxesUnsetRefuseEverySignIn) {
  struct Case {
    const char* name;
    // The server's public fields may not change once Serve runs, so a test hands its changes to
    // the harness up front.
    std::function<void(Server&)> setup;
    std::string response;
  };
  const Case cases[] = {
      {"no password, none sent", [](Server& s) { s.Password.clear(); }, Plain(kUser, "")},
      {"no password, one sent", [](Server& s) { s.Password.clear(); }, Plain(kUser, kPassword)},
      {"no mailbox lookup", [](Server& s) { s.Known = nullptr; }, Plain(kUser, kPassword)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h({.setup = c.setup});
    Client cl(h.addr);
    ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
    EXPECT_EQ(cl.Cmd("AUTH PLAIN " + c.response), "535 5.7.8 Authentication credentials invalid");
    EXPECT_EQ(cl.Cmd("MAIL FROM:<a@b>"), "530 5.7.0 Authentication required");
  }
}

TEST(MailinDelivery, RecipientsAndSubjectReachDeliver) {
  Harness h;
  Client cl(h.addr);
  ASSERT_TRUE(cl.SignIn());
  ASSERT_EQ(cl.Cmd("MAIL FROM:<cam-1@cams.example>"), "250 2.1.0 OK");
  ASSERT_EQ(cl.Cmd("RCPT TO:<cam-2@cams.example>"), "250 2.1.5 OK");
  ASSERT_EQ(cl.Cmd("RCPT TO:<cam-1@Cams.Example>"), "250 2.1.5 OK");
  ASSERT_EQ(cl.Cmd("RCPT TO:<dog@cams.example>"), "550 5.1.1 no such mailbox");
  ASSERT_EQ(cl.Cmd("RCPT TO:<cam-2@cams.example>"), "250 2.1.5 OK");
  ASSERT_EQ(cl.Cmd("DATA"), "354 end with <CRLF>.<CRLF>");
  // "Bewegung erkannt: Tür" in UTF-8 base64, folded over two lines.
  ASSERT_EQ(cl.Cmd("From: cam-1@cams.example\r\n"
                   "Subject: =?UTF-8?B?QmV3ZWd1bmcgZXJrYW5udDo=?=\r\n"
                   " =?UTF-8?B?IFTDvHI=?=\r\n"
                   "\r\n"
                   "Subject: not this one\r\n"
                   "..a body line that began with a dot\r\n"
                   "."),
            "250 2.0.0 OK");
  // The next command is read only once Deliver has returned.
  ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
  auto mails = h.Mails();
  ASSERT_EQ(mails.size(), 1u);
  // The refused dog leaves no gap, the second cam-2 is kept, and the order is that of the RCPT
  // commands, not of the names.
  EXPECT_EQ(mails[0].To, (std::vector<std::string>{"cam-2", "cam-1", "cam-2"}));
  // White space between two neighbouring encoded words is dropped in decoding, so the blank before
  // "Tür" has to come from inside a word and not from the fold. The Subject line after the empty
  // line is body text and must not replace this one.
  EXPECT_EQ(mails[0].Subject, "Bewegung erkannt: Tür");

  // More transactions in the same session, still signed in. One leading dot
  // of a header line is dropped, and only one.
  const struct {
    const char* header;
    // "..Subject: two dots" loses one dot and becomes ".Subject: two dots", which is no Subject
    // field, so the result is empty. An encoded word in a character set that is not decoded, here
    // KOI8-R, comes through as it was written.
    const char* want;
  } more[] = {
      {".Subject: one dot\r\n", "one dot"},
      {"..Subject: two dots\r\n", ""},
      {"Subject: =?KOI8-R?Q?=F0=D2=C9?=\r\n", "=?KOI8-R?Q?=F0=D2=C9?="},
      {"X-Note: no subject\r\n", ""},
  };
  for (const auto& m : more) {
    SCOPED_TRACE(m.header);
    ASSERT_TRUE(cl.StartMessage("cam-3@cams.example"));
    // The text ends in a bare dot because Cmd supplies the last CR LF; together they make the line
    // that ends the message.
    ASSERT_EQ(cl.Cmd(std::string(m.header) + "\r\nbody\r\n."), "250 2.0.0 OK");
    ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
    mails = h.Mails();
    EXPECT_EQ(mails.back().To, std::vector<std::string>{"cam-3"});
    EXPECT_EQ(mails.back().Subject, m.want);
  }
  // One mail from the first transaction and one from each of the four headers above.
  EXPECT_EQ(h.Mails().size(), 5u);
  // The refused recipient is all that was logged.
  EXPECT_EQ(h.Logs(), std::vector<std::string>{"mailin: a mail for an address the helper doesn't know"});
}

TEST(MailinDelivery, PipelinedCommandsAreAnsweredInOrder) {
  Harness h;
  Client cl(h.addr);
  ASSERT_TRUE(cl.SignIn());
  // All four commands go out in one write, before any reply is read. The server has to keep the
  // unread rest of its buffer from one command to the next.
  cl.Send("MAIL FROM:<a@b>\r\nRCPT TO:<cam-1@cams.example>\r\nRCPT TO:<cam-9@cams.example>\r\nDATA\r\n");
  EXPECT_EQ(cl.Reply(), "250 2.1.0 OK");
  EXPECT_EQ(cl.Reply(), "250 2.1.5 OK");
  EXPECT_EQ(cl.Reply(), "250 2.1.5 OK");
  EXPECT_EQ(cl.Reply(), "354 end with <CRLF>.<CRLF>");
  // The NOOP shares a write with the end of the message. What follows the final dot belongs to the
  // next command and must not be dropped with the body.
  cl.Send("Subject: piped\r\n\r\n.\r\nNOOP\r\n");
  EXPECT_EQ(cl.Reply(), "250 2.0.0 OK");
  EXPECT_EQ(cl.Reply(), "250 2.0.0 OK");
  // The second "250" above answered the NOOP, so Deliver has returned by now.
  ASSERT_EQ(h.Mails().size(), 1u);
  EXPECT_EQ(h.Mails()[0].To, (std::vector<std::string>{"cam-1", "cam-9"}));
  EXPECT_EQ(h.Mails()[0].Subject, "piped");
}

TEST(MailinDelivery, SixteenRecipientsAtMost) {
  Harness h;
  Client cl(h.addr);
  ASSERT_TRUE(cl.SignIn());
  ASSERT_EQ(cl.Cmd("MAIL FROM:<a@b>"), "250 2.1.0 OK");
  for (int i = 1; i <= 16; ++i) ASSERT_EQ(cl.Cmd(fmt::format("RCPT TO:<cam-{}@cams.example>", i)), "250 2.1.5 OK");
  // Sixteen names fill the list, and the next good address gets a temporary refusal (452). The dog
  // below gets 550 instead, which shows that the mailbox is looked up before the room is checked.
  EXPECT_EQ(cl.Cmd("RCPT TO:<cam-17@cams.example>"), "452 4.5.3 too many recipients");
  // A refused address is refused as such even when the list is full.
  EXPECT_EQ(cl.Cmd("RCPT TO:<dog@cams.example>"), "550 5.1.1 no such mailbox");
  // The two refusals leave the transaction open, with its first sixteen recipients.
  ASSERT_EQ(cl.Cmd("DATA"), "354 end with <CRLF>.<CRLF>");
  ASSERT_EQ(cl.Cmd("Subject: many\r\n\r\n."), "250 2.0.0 OK");
  ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
  ASSERT_EQ(h.Mails().size(), 1u);
  EXPECT_EQ(h.Mails()[0].To.size(), 16u);
  EXPECT_EQ(h.Mails()[0].To.back(), "cam-16");
}

// A message of `total` bytes, line ends included: a Subject, the empty line
// and one body line that makes up the rest.
std::string MessageOf(std::size_t total) {
  const std::string head = "Subject: sized\r\n\r\n";
  // The head is 18 bytes and the last line end 2, so MessageOf(100) has 80 of x. A total below 20
  // would wrap the unsigned subtraction round to a huge length. The dot that ends the message is
  // not part of the total.
  return head + std::string(total - head.size() - 2, 'x') + "\r\n";
}

TEST(MailinDelivery, SizeLimitCountsEveryByte) {
  Harness h({.setup = [](Server& s) { s.MaxSize = 100; }});
  Client cl(h.addr);
  ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
  EXPECT_EQ(cl.Cmd("EHLO x"), "250-brivanta-helper\n250-AUTH PLAIN LOGIN\n250-SIZE 100\n250-8BITMIME\n250 PIPELINING");
  ASSERT_EQ(cl.Cmd("AUTH PLAIN " + Plain(kUser, kPassword)), "235 2.7.0 OK");
  struct Case {
    const char* name;
    std::string message;
    const char* want;
  };
  // The dotted message is 14 bytes of header and empty line, 84 dots and 2 bytes of line end: 100
  // as sent, exactly the limit.
  const Case cases[] = {
      {"exactly the limit", MessageOf(100), "250 2.0.0 OK"},
      {"one byte more", MessageOf(101), "552 5.3.4 too big"},
      // 4,999 bytes of one line: over the line buffer and the limit, and
      // still read to its end.
      {"one long line", "Subject: long\r\n" + std::string(4997, 'y') + "\r\n", "552 5.3.4 too big"},
      {"a dot-stuffed line counts as sent", "Subject: s\r\n\r\n" + std::string(84, '.') + "\r\n", "250 2.0.0 OK"},
  };
  std::size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cl.StartMessage());
    // Each message ends in CR LF, so the dot added here stands on a line of its own.
    EXPECT_EQ(cl.Cmd(c.message + "."), c.want);
    // The session goes on, and the transaction is over either way.
    EXPECT_EQ(cl.Cmd("DATA"), "503 5.5.1 RCPT first");
    if (std::string_view(c.want).starts_with("250")) ++delivered;
    // The DATA refused above also served as the next command after the message, so a Deliver still
    // due would have finished. A message that was too big leaves the count as it was.
    EXPECT_EQ(h.Mails().size(), delivered);
  }
}

TEST(MailinLines, OverlongLines) {
  Harness h;
  Client cl(h.addr);
  ASSERT_TRUE(cl.SignIn());
  // 4,096 bytes with the CR LF fill the buffer exactly; one more does not.
  const std::string fits = "NOOP " + std::string(4096 - 5 - 2, 'x');
  EXPECT_EQ(cl.Cmd(fits), "250 2.0.0 OK");
  // One byte past the buffer: 5 for the verb and its blank, 4,090 of x and 2 for the line end make
  // 4,097.
  EXPECT_EQ(cl.Cmd(fits + "x"), "500 5.5.2 line too long");
  // This line is several buffers long and still gets a single reply. The NOOP after it shows that
  // the remainder was thrown away and not read as further commands.
  EXPECT_EQ(cl.Cmd("NOOP " + std::string(20000, 'x')), "500 5.5.2 line too long");
  EXPECT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");

  // In a header, an over-long line is dropped with its folded continuation;
  // what follows is kept.
  ASSERT_TRUE(cl.StartMessage());
  // The continuation lines begin with a blank and a tab. Without the dropped line they belong to
  // no field, so keeping them would leave a header that starts in mid-field.
  ASSERT_EQ(cl.Cmd("X-Long: " + std::string(5000, 'z') + "\r\n  its continuation\r\n\tand more\r\nSubject: kept\r\n\r\n."),
            "250 2.0.0 OK");
  ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
  ASSERT_EQ(h.Mails().size(), 1u);
  EXPECT_EQ(h.Mails()[0].Subject, "kept");

  // An answer to a sign-in prompt that is too long ends the session.
  Client other(h.addr);
  ASSERT_EQ(other.Reply(), "220 brivanta-helper ESMTP");
  ASSERT_EQ(other.Cmd("AUTH PLAIN"), "334 ");
  other.Send(std::string(5000, 'A') + "\r\n");
  // An over-long command gets a 500 and the session goes on, but here the line was the answer to a
  // prompt, and the connection closes with no reply.
  EXPECT_TRUE(other.ClosedSilently());
}

TEST(MailinLimits, OnlyTheFirst64KiBOfAHeaderAreKept) {
  Harness h;
  Client cl(h.addr);
  ASSERT_TRUE(cl.SignIn());
  std::string filler;
  // Each line is a little over 1,000 bytes, short enough for the line buffer, so none is dropped
  // as over-long. The loop stops after 71 lines, just past 70 KiB: more than the 64 KiB kept, and
  // far below the 4 MiB a message may have.
  for (int i = 0; filler.size() < (70u << 10); ++i) filler += fmt::format("X-Filler-{}: {}\r\n", i, std::string(1000, 'f'));
  const struct {
    const char* name;
    std::string header;
    const char* want;
  } cases[] = {
      {"subject first", "Subject: early\r\n" + filler, "early"},
      {"subject past the part kept", filler + "Subject: late\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cl.StartMessage());
    // Running past the part kept is no error: the message is accepted either way, and only the
    // Subject shows the difference.
    ASSERT_EQ(cl.Cmd(c.header + "\r\nbody\r\n."), "250 2.0.0 OK");
    ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
    EXPECT_EQ(h.Mails().back().Subject, c.want);
  }
}

TEST(MailinLimits, SessionsThatFailFreeTheirPlaces) {
  {
    SCOPED_TRACE("no task for the session");
    Harness h;
    // More failed starts than there are places: none may keep one.
    platform::testing::FailTaskStarts(33, "mailin session");
    // 33 is one more than the total of 32, and well past the 16 that this one peer may hold.
    for (int i = 0; i < 33; ++i) {
      Client cl(h.addr);
      EXPECT_TRUE(cl.ClosedSilently()) << i;
    }
    platform::testing::FailTaskStarts(0);
    Client cl(h.addr);
    // The greeting is the real proof. A failed start and a connection turned away for lack of room
    // both look like a silent close, so the loop alone could not show a place that was never given
    // back.
    EXPECT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
  }
  {
    SCOPED_TRACE("Deliver throws");
    Harness h({.setup = [](Server& s) { s.Deliver = [](const Mail&) { throw std::runtime_error("no camera"); }; }});
    for (int i = 0; i < 33; ++i) {
      SCOPED_TRACE(i);
      Client cl(h.addr);
      ASSERT_TRUE(cl.SignIn());
      ASSERT_TRUE(cl.StartMessage());
      // The reply goes out before Deliver runs, so the client sees its mail accepted even though
      // the call then throws and ends the session.
      ASSERT_EQ(cl.Cmd("Subject: x\r\n\r\n."), "250 2.0.0 OK");
      // The place is freed before the connection closes, so once this returns the next Client
      // finds room. If places were kept, the seventeenth sign-in from this address would fail.
      EXPECT_TRUE(cl.ClosedSilently());
    }
    const auto logs = h.Logs();
    ASSERT_EQ(logs.size(), 33u);
    EXPECT_EQ(logs[0], "mailin: session from 127.0.0.1 ended: no camera");
  }
}

TEST(MailinLimits, IdleSessionIsClosedAfterTimeout) {
  Harness h;
  Client cl(h.addr);
  ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
  h.clock.Advance(60s - 1ms);
  ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
  // Each command starts the time again.
  h.clock.Advance(60s - 1ms);
  ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
  // The limit counts from the last command and is reached at exactly 60 s. By then almost three
  // minutes have passed since the greeting, so it is no limit on the whole session.
  h.clock.Advance(60s);
  EXPECT_TRUE(cl.ClosedSilently());
}

TEST(MailinLimits, DataHasOneTimeoutFromItsReply) {
  Harness h;
  // The ASSERT macros return from the function they stand in, so this lambda has to return void. A
  // failure inside it ends the lambda and not the test.
  const auto start_data = [&](Client& cl) {
    ASSERT_TRUE(cl.SignIn());
    ASSERT_EQ(cl.Cmd("MAIL FROM:<a@b>"), "250 2.1.0 OK");
    ASSERT_EQ(cl.Cmd("RCPT TO:<cam-1@cams.example>"), "250 2.1.5 OK");
    // Most of the RCPT's time is gone before DATA, which starts its own.
    h.clock.Advance(50s);
    ASSERT_EQ(cl.Cmd("DATA"), "354 end with <CRLF>.<CRLF>");
    cl.Send("Subject: slow\r\n\r\n");
  };
  {
    SCOPED_TRACE("complete in time");
    Client cl(h.addr);
    start_data(cl);
    // This is 109.999 s after the RCPT but only 59.999 s after the 354, and the message is still
    // taken.
    h.clock.Advance(60s - 1ms);
    EXPECT_EQ(cl.Cmd("the rest\r\n."), "250 2.0.0 OK");
  }
  {
    SCOPED_TRACE("still incomplete");
    Client cl(h.addr);
    start_data(cl);
    h.clock.Advance(30s);
    cl.Send("more of the body\r\n");  // lines do not extend the time
    h.clock.Advance(30s);
    // 30 s and 30 s make the full 60 s since the 354, although a line came in between.
    EXPECT_TRUE(cl.ClosedSilently());
  }
  // Only the first message arrived; one cut off by the time limit is never handed to Deliver.
  EXPECT_EQ(h.Mails().size(), 1u);
}

TEST(MailinLimits, SessionEndsTenTimeoutsAfterItsGreeting) {
  Harness h;
  Client cl(h.addr);
  ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
  // Steps of 50 s stay under the 60 s of a single command, so only the limit on the whole session
  // can end this one. Eleven steps bring the clock to 550 s of the 600 s allowed.
  for (int i = 0; i < 11; ++i) {
    h.clock.Advance(50s);
    ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK") << i;
  }
  // At 550 s a command still has 60 s, but the session only 50.
  h.clock.Advance(49s);
  ASSERT_EQ(cl.Cmd("NOOP"), "250 2.0.0 OK");
  h.clock.Advance(1s);
  // The last command came 1 s ago, so its own limit cannot be what closed the connection.
  EXPECT_TRUE(cl.ClosedSilently());
}

// At most 32 sessions at once and 16 from one peer: past the peer's cap a
// new one hears nothing; past the total it takes the place of the oldest
// not signed in, of the peer that holds the most, and with every one in its
// way signed in it hears nothing.
TEST(MailinLimits, SessionsAtOnceInAllAndPerPeer) {
  const auto from = [](int host) { return platform::net::IP::V4(127, 0, 0, static_cast<std::uint8_t>(host)); };
  {
    SCOPED_TRACE("places taken from sessions not signed in");
    Harness h;
    std::vector<std::unique_ptr<Client>> one, others;
    one.push_back(std::make_unique<Client>(h.addr, from(1)));
    ASSERT_TRUE(one.back()->SignIn());
    // With the signed-in session above this makes 16 for the first peer, its whole share.
    for (int i = 1; i < 16; ++i) {
      one.push_back(std::make_unique<Client>(h.addr, from(1)));
      ASSERT_EQ(one.back()->Reply(), "220 brivanta-helper ESMTP");
    }
    {
      Client extra(h.addr, from(1));
      EXPECT_TRUE(extra.ClosedSilently()) << "the peer's seventeenth";
    }
    for (int i = 0; i < 16; ++i) {
      // Hosts 2 to 5 get four sessions each, which brings the total to 32 with no peer but the
      // first at its cap.
      others.push_back(std::make_unique<Client>(h.addr, from(2 + i % 4)));
      ASSERT_EQ(others.back()->Reply(), "220 brivanta-helper ESMTP");
    }
    // The 33rd, from a peer of its own, takes the oldest place of the peer
    // holding the most not signed in.
    Client extra(h.addr, from(9));
    EXPECT_TRUE(extra.SignIn());
    // The first peer has 15 sessions not signed in, the others four each, so the place comes from
    // the first peer. Its oldest session, one[0], is signed in and passed over, which leaves
    // one[1].
    EXPECT_TRUE(one[1]->ClosedSilently());
    EXPECT_EQ(one[0]->Cmd("NOOP"), "250 2.0.0 OK") << "signed in";
    EXPECT_EQ(others.front()->Cmd("NOOP"), "250 2.0.0 OK");
    // A session that ends frees its place, before its connection closes.
    EXPECT_EQ(others.front()->Cmd("QUIT"), "221 2.0.0 bye");
    ASSERT_TRUE(others.front()->ClosedSilently());
    Client again(h.addr, from(9));
    EXPECT_EQ(again.Reply(), "220 brivanta-helper ESMTP");
    // one[2] would have been the next to lose its place, so its reply shows that the newcomer got
    // the one freed by QUIT.
    EXPECT_EQ(one[2]->Cmd("NOOP"), "250 2.0.0 OK") << "no place was taken for it";
  }
  {
    SCOPED_TRACE("every session in the way signed in");
    Harness h;
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < 32; ++i) {
      // Two peers take turns and end with 16 each, which fills the total with signed-in sessions.
      all.push_back(std::make_unique<Client>(h.addr, from(1 + i % 2)));
      ASSERT_TRUE(all.back()->SignIn()) << i;
    }
    Client extra(h.addr, from(9));
    // The newcomer's own peer holds nothing, so it is the total that keeps it out, with no session
    // left whose place may be taken.
    EXPECT_TRUE(extra.ClosedSilently());
  }
}

TEST(MailinLimits, RefusedSignInsLockThePeerOut) {
  Harness h;
  const auto local = platform::net::IP::V4(127, 0, 0, 1);
  Client cl(h.addr, local);
  ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
  // The fifth refusal starts the lock-out but is itself still answered 535; the 454 begins with
  // the attempt after it.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(cl.Cmd("AUTH PLAIN " + Plain(kUser, "guess" + std::to_string(i))),
              "535 5.7.8 Authentication credentials invalid");
  }
  // Even the right password is not heard now, on a new connection too; the
  // prompt is not even offered.
  EXPECT_EQ(cl.Cmd("AUTH PLAIN " + Plain(kUser, kPassword)), "454 4.7.0 too many failed sign-ins; try again later");
  Client again(h.addr, local);
  ASSERT_EQ(again.Reply(), "220 brivanta-helper ESMTP");
  EXPECT_EQ(again.Cmd("AUTH LOGIN"), "454 4.7.0 too many failed sign-ins; try again later");
  // Another host is not held back.
  Client neighbour(h.addr, platform::net::IP::V4(127, 0, 0, 2));
  EXPECT_TRUE(neighbour.SignIn());

  // Idle sessions time out meanwhile: each step comes on a new connection.
  const auto fresh = [&](const std::string& command) {
    Client cl(h.addr, local);
    // This lambda returns a string, so it cannot use ASSERT; a missing greeting comes back as text
    // that matches no expected reply.
    if (cl.Reply() != "220 brivanta-helper ESMTP") return std::string("no greeting");
    return cl.Cmd(command);
  };
  // The first lock-out lasts one minute and is over now, yet the count of refusals is kept, so a
  // single wrong password is enough for the next one.
  h.clock.Advance(1min);
  // One more refusal now doubles the lock-out.
  EXPECT_EQ(fresh("AUTH PLAIN " + Plain(kUser, "guess5")), "535 5.7.8 Authentication credentials invalid");
  h.clock.Advance(2min - 1s);
  EXPECT_EQ(fresh("AUTH PLAIN " + Plain(kUser, kPassword)), "454 4.7.0 too many failed sign-ins; try again later");
  h.clock.Advance(1s);
  // Exactly two minutes after the sixth refusal the password is heard again. The attempt turned
  // away a second earlier did not make the wait longer.
  EXPECT_EQ(fresh("AUTH PLAIN " + Plain(kUser, kPassword)), "235 2.7.0 OK");
  // A good sign-in forgets the refusals: five more are needed for a lock-out.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fresh("AUTH PLAIN " + Plain(kUser, "guess")), "535 5.7.8 Authentication credentials invalid");
  }
  EXPECT_EQ(fresh("AUTH PLAIN " + Plain(kUser, kPassword)), "235 2.7.0 OK");

  const auto logs = h.Logs();
  // One line for each lock-out, at one minute and at two. The single refusals and the attempts
  // turned away with 454 log nothing.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "mailin: too many failed sign-ins from 127.0.0.1; refusing its sign-ins for 1m0s");
  EXPECT_EQ(logs[1], "mailin: too many failed sign-ins from 127.0.0.1; refusing its sign-ins for 2m0s");
  for (const auto& l : logs) EXPECT_EQ(l.find("guess"), std::string::npos);
}

TEST(MailinServe, EndsWithItsContextOrClose) {
  {
    SCOPED_TRACE("context");
    Harness h;
    Client cl(h.addr);
    ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
    h.cancel();
    auto r = h.Served();
    ASSERT_TRUE(r.has_value());
    // Ending by context is a normal end, so the result carries no error.
    EXPECT_TRUE(r->has_value());
    EXPECT_TRUE(cl.ClosedSilently());
    // The listener is closed.
    EXPECT_FALSE(Client(h.addr).Connected());
  }
  {
    SCOPED_TRACE("close");
    Harness h;
    Client cl(h.addr);
    ASSERT_EQ(cl.Reply(), "220 brivanta-helper ESMTP");
    h.s.Close();
    auto r = h.Served();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->has_value());
    EXPECT_TRUE(cl.ClosedSilently());
    // A closed server serves no more.
    auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
    ASSERT_TRUE(l);
    // The context here never ends, so Serve can return only because the server is closed: it fails
    // to enter, closes the listener and gives no error.
    EXPECT_TRUE(h.s.Serve(platform::Context::Background(), **l).has_value());
  }
}

// A listener whose Accept gives scripted results: an error, or a connection
// taken from a real loopback listener. After the script it waits for its
// context, and says so.
class ScriptedListener final : public platform::net::Listener {
 public:
  struct Item {
    std::optional<platform::Error> err;  // none: a connection
  };
  // The script is used up from the front. The real listener is borrowed and must outlive this one.
  ScriptedListener(std::deque<Item> script, platform::net::Listener* real) : script_(std::move(script)), real_(real) {}

  platform::Result<std::unique_ptr<platform::net::Conn>> Accept(const platform::Context& ctx) override {
    std::optional<Item> next;
    {
      std::lock_guard lk(mu_);
      if (closed_) return platform::Fail(platform::net::ErrListenerClosed);
      if (!script_.empty()) {
        next = script_.front();
        script_.pop_front();
      } else {
        // Set and signalled under the lock, so a WaitForEnd that begins later still sees that the
        // script has run out.
        waiting_ = true;
        cv_.notify_all();
      }
    }
    // The wait is outside the locked block; holding the mutex here would block Close and Closed
    // until the context ended.
    if (!next) {
      ctx.Wait();
      return platform::Fail(*ctx.Err());
    }
    if (next->err) return platform::Fail(*next->err);
    // A client should already be waiting on the real listener, or this call blocks until one comes
    // or ctx ends.
    return real_->Accept(ctx);
  }
  platform::Result<void> Close() override {
    std::lock_guard lk(mu_);
    // Only this listener counts as closed; the real one behind it stays open.
    closed_ = true;
    return {};
  }
  platform::net::Addr Addr() const override { return {}; }

  bool Closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  // Waits (bounded, for a broken build) until the script has run out.
  bool WaitForEnd() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [this] { return waiting_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> script_;
  bool closed_ = false;
  bool waiting_ = false;
  platform::net::Listener* real_;
};

TEST(MailinServe, AcceptErrors) {
  const platform::Error other("accept4: too many open files");
  const platform::Error last("accept4: the last straw");
  using Script = std::deque<ScriptedListener::Item>;
  const auto errors = [](int n, const platform::Error& e) { return Script(static_cast<std::size_t>(n), {e}); };
  const auto join = [](std::initializer_list<Script> parts) {
    Script out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    Script script;
    std::optional<platform::Error> want;  // none: Serve waits at the end of the script until its context ends
    // Serve sleeps 500 ms after each counted error except the one that makes it give up. So 20
    // errors and a last one take 10 s, and 20 errors on each side of a connection take 20 s.
    // Time-outs and the closed-listener error add nothing.
    std::chrono::milliseconds paused;     // on the clock
  };
  // The first case ends with an error of its own text, which shows that Serve returns the 21st
  // error and not an earlier one.
  const Case cases[] = {
      {"the 21st error in a row is returned", join({errors(20, other), errors(1, last)}), last, 20 * 500ms},
      {"a connection starts the count again", join({errors(20, other), Script{{std::nullopt}}, errors(20, other)}),
       std::nullopt, 40 * 500ms},
      {"time-outs are neither counted nor waited out", join({errors(50, platform::net::ErrTimeout), errors(1, other)}),
       std::nullopt, 500ms},
      {"a closed listener ends it", join({errors(3, other), errors(1, platform::net::ErrListenerClosed)}),
       platform::net::ErrListenerClosed, 3 * 500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeClock clock;
    // Nothing in this test advances the clock by hand, so it has to move through the pauses by
    // itself.
    clock.SetAutoAdvance(true);
    auto real = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
    ASSERT_TRUE(real);
    // The script's connection is waiting before Serve asks for it.
    Client dialled((*real)->Addr());
    ScriptedListener ln(c.script, real->get());
    Server s;
    s.Clock = &clock;
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    const auto start = clock.Now();
    std::optional<platform::Result<void>> got;
    {
      // The group's destructor waits for the task, so at the end of this block Serve has returned
      // and got can be read without a lock.
      platform::TaskGroup serve;
      (void)serve.Go("mailin serve", [&, ctx = ctx] { got = s.Serve(ctx, ln); });
      if (!c.want) {
        // Cancelling before the script has run out would cut the pauses short and spoil the time
        // compared below.
        EXPECT_TRUE(ln.WaitForEnd());
        cancel();
      }
    }
    ASSERT_TRUE(got.has_value());
    if (c.want) {
      ASSERT_FALSE(got->has_value());
      EXPECT_TRUE(platform::Is(got->error(), *c.want)) << got->error().Text();
    } else {
      EXPECT_TRUE(got->has_value());
    }
    EXPECT_EQ(clock.Now() - start, c.paused);
    // Serve closes its listener however it ends, with an error or without.
    EXPECT_TRUE(ln.Closed());
  }
}

TEST(MailinServe, ContextEndingDuringAPauseEndsServe) {
  platform::testing::FakeClock clock;
  auto real = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(real);
  // Five errors are far fewer than the 21 that make Serve give up, so they cannot be what ends it.
  ScriptedListener ln(std::deque<ScriptedListener::Item>(5, {platform::Error("accept4: no memory")}), real->get());
  Server s;
  s.Clock = &clock;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::optional<platform::Result<void>> got;
  {
    platform::TaskGroup serve;
    (void)serve.Go("mailin serve", [&, ctx = ctx] { got = s.Serve(ctx, ln); });
    // This clock is never advanced, so Serve stays in its first pause until cancel wakes it. The
    // sleep then reports that it was cut short, and the loop ends without keeping the accept
    // error.
    EXPECT_TRUE(clock.WaitForTimers(1));  // the first pause
    cancel();
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->has_value());
  EXPECT_TRUE(ln.Closed());
}

}  // namespace
}  // namespace brivanta::mailin
