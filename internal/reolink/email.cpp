// A camera's mail alerts: its mail settings (server, account, recipients)
// and its mail schedule (the hours of the week each kind of alert mails),
// each write confirmed by reading it back, and the camera's test mail.
#include "internal/reolink/email.h"

#include <limits>

#include "internal/reolink/conn.h"
#include "internal/reolink/settings.h"
#include "internal/reolink/xml_tokens.h"
#include "internal/reolink/xml_tree.h"
#include "platform/strings.h"

namespace brivanta::reolink {

namespace {

using detail::message;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// The extension document that puts a framed request on channel 0.
constexpr std::string_view kMailChannelExt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Extension version=\"1.1\">\n<channelId>0</channelId>\n"
    "</Extension>\n";

// Adds the reason in brackets while keeping ErrNoEmail as the wrapped cause, so platform::Is still
// matches it: a why of "404" reads "reolink: the camera can't send email alerts (404)".
platform::Error noEmail(std::string_view why) {
  return platform::Wrapf(ErrNoEmail, "{} ({})", ErrNoEmail.Text(), why);
}

// Text that is missing, not a number or too large for an int gives the fallback, not an error. The
// parsed value is wider than int, so the range test has to come before the cast.
int mailInt(std::span<const std::uint8_t> body, std::string_view name, int fallback) {
  auto n = detail::parseDecimal(detail::xmlText(body, name));
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return fallback;
  return static_cast<int>(*n);
}

// The element's text as an integer: empty is 0, else a decimal integer.
Result<std::int64_t> taskInt(const detail::Node* n, std::string_view name) {
  // An absent element counts as 0, the same as an empty one.
  if (n == nullptr) return 0;
  const std::string t = platform::TrimSpace(n->text);
  if (t.empty()) return 0;
  auto v = detail::parseDecimal(t);
  if (!v) return Fail(Errorf("{}: {} is not an integer", name, platform::Quote(t)));
  return *v;
}

// Tells whether deciphered bytes came out as a document. Leading line breaks are skipped, but a
// leading space makes it false.
bool startsWithXML(std::span<const std::uint8_t> b) {
  std::string_view s = detail::asText(b);
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  return s.starts_with("<?xml");
}

}  // namespace

namespace detail {

// Fails just when the text "<Email" is nowhere in the body. Past that point a missing or odd field
// takes its fallback: 30 for the interval, 0 for the other numbers, off for the flags.
Result<Email> parseEmail(std::span<const std::uint8_t> body) {
  if (asText(body).find("<Email") == std::string_view::npos) return Fail(noEmail("no settings"));
  Email e;
  e.Server = xmlText(body, "smtpServer");
  e.User = xmlText(body, "userName");
  e.Password = xmlText(body, "password");
  e.To = {xmlText(body, "address1"), xmlText(body, "address2"), xmlText(body, "address3")};
  e.Port = mailInt(body, "smtpPort", 0);
  e.Nickname = xmlText(body, "sendNickname");
  e.Attachment = xmlText(body, "attachment") == "1";
  e.AttachmentType = xmlText(body, "attachmentType");
  // An unknown or empty type is replaced here, so a caller that reads the settings and writes them
  // back sends one of the three known words.
  if (e.AttachmentType != "none" && e.AttachmentType != "video" && e.AttachmentType != "picture") {
    e.AttachmentType = "picture";
  }
  e.TextType = xmlText(body, "textType");
  if (e.TextType != "noText" && e.TextType != "withText") e.TextType = "withText";
  e.SSL = xmlText(body, "ssl") == "1";
  e.Interval = mailInt(body, "interval", 30);
  e.SenderMax = mailInt(body, "senderMaxLen", 0);
  e.PasswordMax = mailInt(body, "pwdMaxLen", 0);
  return e;
}

std::string emailXML(const Email& e) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body><Email version=\"1.1\">";
  // Only the value is escaped; the name goes out as it is, so it has to be a plain literal. A port
  // of 587 becomes <smtpPort>587</smtpPort>.
  auto add = [&](std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += '>';
    out += escapeText(value);
    out += "</";
    out += name;
    out += '>';
  };
  add("smtpServer", e.Server);
  add("userName", e.User);
  add("password", e.Password);
  add("address1", e.To[0]);
  add("address2", e.To[1]);
  add("address3", e.To[2]);
  add("smtpPort", std::to_string(e.Port));
  add("sendNickname", e.Nickname);
  add("attachment", e.Attachment ? "1" : "0");
  add("attachmentType", e.AttachmentType);
  add("textType", e.TextType);
  add("ssl", e.SSL ? "1" : "0");
  add("interval", std::to_string(e.Interval));
  out += "</Email></body>\n";
  return out;
}

// A body without the text "<EmailTask" is a camera without mail alerts (ErrNoEmail). One that has
// it but does not decode gives the other error, which wraps the decoding cause.
Result<EmailTask> parseEmailTask(std::string_view body) {
  if (body.find("<EmailTask") == std::string_view::npos) return Fail(noEmail("no email times"));
  auto bad = [](const platform::Error& cause) {
    return Fail(platform::Wrapf(cause, "reolink: the camera's email times: {}", cause.Text()));
  };
  auto root = parseTree(body);
  if (!root) return bad(root.error());
  EmailTask t;
  const Node* task = root->child("EmailTask");
  // The element has to be a direct child of the root, whatever the root is called. When it sits
  // elsewhere the result is a default EmailTask, not an error.
  if (task == nullptr) return t;
  // The channel number is checked to be an integer and then dropped.
  if (auto ch = taskInt(task->child("channelId"), "channelId"); !ch) return bad(ch.error());
  auto enable = taskInt(task->child("enable"), "enable");
  if (!enable) return bad(enable.error());
  // Any integer but 1 means off, so 2 reads as disabled without an error.
  t.Enable = *enable == 1;
  for (const Node& list : task->children) {
    if (list.name != "typeScheduleList") continue;
    for (const Node& item : list.children) {
      if (item.name != "item") continue;
      // An item without a type or hours still makes a slot, with an empty string in that place, so
      // the later slots keep their positions.
      const Node* type = item.child("type");
      const Node* hours = item.child("valueTable");
      t.Slots.push_back({platform::TrimSpace(type ? type->text : ""), platform::TrimSpace(hours ? hours->text : "")});
    }
  }
  return t;
}

std::string emailTaskXML(bool enable, const std::vector<EmailSlot>& slots) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body><EmailTask version=\"1.1\"><channelId>0</channelId><enable>";
  out += enable ? "1" : "0";
  out += "</enable><typeScheduleList>";
  for (const EmailSlot& s : slots) {
    out += "<item><type>" + escapeText(s.Type) + "</type><valueTable>" + escapeText(s.Hours) + "</valueTable></item>";
  }
  out += "</typeScheduleList></EmailTask></body>\n";
  return out;
}

}  // namespace detail

// Sends the request with the channel extension and returns the first message with the same
// command. The message ID is not compared, and the status is left to the caller.
Result<message> Conn::onChannel(std::uint32_t cmd, std::span<const std::uint8_t> body) {
  const std::uint32_t id = chanID();
  if (auto w = write(cmd, id, detail::asBytes(kMailChannelExt), body); !w) return Fail(w.error());
  // Bounds the wait when the camera keeps sending other messages, each of which would give the
  // next read a fresh Timeout. It is tested between reads, so the last read can run past it.
  const auto end = clock_.Now() + 3 * Timeout;
  while (clock_.Now() < end) {
    auto m = read(Timeout);
    if (!m) return Fail(m.error());
    if (m->cmd != cmd) continue;
    if (m->payload && !m->payload->empty() && !key_.empty()) {
      // The deciphered payload replaces the body only if it looks like a document. Otherwise the
      // body stays as read, and the caller's parser reports what is missing.
      if (auto d = detail::cfb(key_, *m->payload, detail::CfbDir::kDecrypt); d && startsWithXML(*d)) {
        m->body = std::move(*d);
      }
    }
    return std::move(*m);
  }
  return Fail(Errorf("reolink: no reply from the camera"));
}

// A 401 becomes ErrRefused, so that a wrong password is not taken for a camera without mail; other
// failures carry their status number in ErrNoEmail.
Result<reolink::Email> Conn::Email() {
  auto m = sendOn(detail::kHostChannel, 42, {}, false, detail::kClassModern);
  if (!m) return Fail(m.error());
  if (m->status == 200) return detail::parseEmail(m->body);
  if (m->status == 401) return Fail(ErrRefused);
  return Fail(noEmail(std::to_string(m->status)));
}

// Success means that the server, port and first recipient read back as written. A difference in
// another field, such as a nickname the camera changed, is not reported.
Result<void> Conn::SetEmail(const reolink::Email& e) {
  if (auto r = command(43, detail::emailXML(e)); !r) return Fail(r.error());
  auto back = Email();
  if (!back) return Fail(back.error());
  if (back->Server != e.Server || back->Port != e.Port || back->To[0] != e.To[0]) {
    return Fail(Errorf("reolink: the camera didn't keep its new mail settings"));
  }
  return {};
}

// The camera gets the settings in e, which need not have been saved with SetEmail. False means
// that it tried and failed; an error means that there is no verdict on the mail.
Result<bool> Conn::TestEmail(const reolink::Email& e) {
  auto m = sendOn(detail::kHostChannel, 141, detail::asBytes(detail::emailXML(e)), false, detail::kClassModern);
  if (!m) return Fail(m.error());
  switch (m->status) {
    case 200:
      return true;
    case 401:
      return Fail(ErrRefused);
    case 482:  // the camera tried, and the mail did not go out
      return false;
    default:
      return Fail(Errorf("reolink: the camera's test mail: {}", m->status));
  }
}

// Unlike Email, this has no separate case for 401: it comes back as ErrNoEmail with "(401)".
Result<reolink::EmailTask> Conn::EmailTask() {
  auto m = onChannel(217, {});
  if (!m) return Fail(m.error());
  if (m->status != 200) return Fail(noEmail(std::to_string(m->status)));
  return detail::parseEmailTask(detail::asText(m->body));
}

// Pass slot texts without outer spaces: the read-back trims them, so a type written as " MD"
// returns as "MD" and no longer matches.
Result<void> Conn::SetEmailTask(const reolink::EmailTask& t) {
  auto m = onChannel(216, detail::asBytes(detail::emailTaskXML(t.Enable, t.Slots)));
  if (!m) return Fail(m.error());
  if (m->status != 200) return Fail(Errorf("reolink: the camera didn't take its email times ({})", m->status));
  auto back = EmailTask();
  if (!back) return Fail(back.error());
  // Slots compare in order: the camera keeps them by position.
  if (*back != t) return Fail(Errorf("reolink: the camera didn't keep its email times"));
  return {};
}

}  // namespace brivanta::reolink
