// Still pictures, the password change and the video-encoding documents.
#include <fmt/format.h>

#include <charconv>

#include "internal/reolink/live.h"
#include "platform/net/socket.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::reolink {

const platform::Error ErrPasswordUnconfirmed =
    platform::Error::Sentinel("reolink: the camera didn't confirm the new password");

namespace {

using detail::message;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// 8 << 20 is 8,388,608 bytes. An announced size above it is refused before any picture data is
// collected.
constexpr std::uint32_t kMaxPicture = 8u << 20;

bool hasAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

}  // namespace

Result<Bytes> Conn::Snapshot() { return snapStream("main"); }
Result<Bytes> Conn::SmallSnapshot() { return snapStream("sub"); }

// Asks once, then gathers the answer from many messages: one announces pictureSize, and the data
// from there on is appended until that size is reached or status 201 ends the picture.
Result<Bytes> Conn::snapStream(std::string_view stream) {
  const std::uint32_t id = chanID();
  const std::string doc = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<Snap version=\"1.1\">\n<channelId>0</channelId>\n"
      "<logicChannel>0</logicChannel>\n<time>0</time>\n<fullFrame>0</fullFrame>\n<streamType>{}</streamType>\n"
      "</Snap>\n</body>\n",
      stream);
  if (auto w = write(109, id, detail::asBytes(detail::kChannelExt), detail::asBytes(doc)); !w) return Fail(w.error());
  detail::binaryData bin(key_, detail::isJPEG);
  long size = -1;
  Bytes got;
  bool first = true;
  // Bounds the whole transfer, while Timeout bounds one read. It is checked only between reads, so
  // a read begun just before the end may run past it.
  const auto end = clock_.Now() + 3 * Timeout;
  while (clock_.Now() < end) {
    auto m = read(Timeout);
    if (!m) return Fail(platform::Wrapf(m.error(), "reolink: no picture from the camera: {}", m.error().Text()));
    if (m->cmd != 109) continue;
    if (m->status != 200 && m->status != 201) {
      if (m->status == 401) return Fail(ErrRefused);
      return Fail(Errorf("reolink: the camera sent no picture ({})", m->status));
    }
    if (size < 0 && m->id == id && detail::asText(m->body).find("<pictureSize>") != std::string_view::npos) {
      const std::string t = detail::xmlText(m->body, "pictureSize");
      long n = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // The whole text must be one number in range: "1200" passes, while "", "12a", "0" and
      // "8388609" fail. Comparing p with the end is what catches trailing characters, since
      // from_chars stops at them without an error.
      if (t.empty() || ec != std::errc() || p != t.data() + t.size() || n < 1 || n > long{kMaxPicture}) {
        return Fail(Errorf("reolink: a picture of {} bytes", platform::Quote(t)));
      }
      size = n;
      // The message that announces the size may carry picture data too; then it falls through so
      // that those bytes aren't lost.
      if (!m->payload) continue;
    }
    if (size < 0) continue;
    Bytes content = bin.data(*m);
    // Only the first piece with content can show the JPEG start, so later pieces skip the test.
    if (first && !content.empty()) {
      if (!detail::isJPEG(content)) return Fail(Errorf("reolink: the camera's picture isn't a JPEG"));
      first = false;
    }
    got.insert(got.end(), content.begin(), content.end());
    if (got.size() >= static_cast<std::size_t>(size) || m->status == 201) {
      // Cuts whatever follows the picture: 1,024 bytes gathered for a size of 1,000 become 1,000.
      // The min keeps resize from padding with zeros when a 201 comes before the full size.
      got.resize(std::min(got.size(), static_cast<std::size_t>(size)));
      return got;
    }
  }
  return Fail(Errorf("reolink: the picture didn't all come"));
}

Result<void> CheckPassword(std::string_view password) {
  if (password.size() < 8 || password.size() > 31) {
    return Fail(platform::Error("the camera's password needs 8 to 31 letters, numbers or symbols"));
  }
  for (const char ch : password) {
    const auto c = static_cast<unsigned char>(ch);
    // 33 is '!' and 126 is '~', so a space (32), control characters and each byte of a non-ASCII
    // character fail.
    if (c < 33 || c > 126) {
      return Fail(platform::Error("the camera's password can only have plain letters, numbers and symbols, no spaces"));
    }
  }
  return {};
}

// The camera often drops the connection, or says nothing, once it has taken
// a new password. Silence is not a confirmation: it gives
// ErrPasswordUnconfirmed, and ChangePassword signs in anew to find out.
Result<void> Conn::SetPassword(std::string_view user, std::string_view password) {
  if (auto r = CheckPassword(password); !r) return r;
  // Both texts go into the XML below unescaped, and CheckPassword lets these three characters
  // through, so they have to be stopped here.
  if (hasAny(user, "<>&") || hasAny(password, "<>&")) {
    return Fail(platform::Error("the camera's password can't have < > or & in it"));
  }
  // n_ fills the upper 16 bits of the message ID and wraps from 65535 to 0; the host channel sits
  // in the low bits. With n_ at 5 the ID is 0x50000 | kHostChannel.
  n_ = (n_ + 1) % (1u << 16);
  const std::uint32_t id = n_ << 16 | detail::kHostChannel;
  std::string doc = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<UserList version=\"1.1\">\n<User>\n"
      "<userSetState>modify</userSetState>\n<userName>{}</userName>\n<password>{}</password>\n"
      "<userLevel>1</userLevel>\n</User>\n</UserList>\n</body>\n",
      user, password);
  auto w = write(59, id, {}, detail::asBytes(doc));
  // doc holds the new password in plain text, so it is overwritten before the write's result is
  // looked at, on failure as well.
  platform::Wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(doc.data()), doc.size()));
  if (!w) return Fail(w.error());
  const auto end = clock_.Now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = end - clock_.Now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Fail(ErrPasswordUnconfirmed);
    // One silent read of up to 2 s already ends the wait as unconfirmed, through the error branch
    // below. The 10 s limit matters when messages of other commands keep arriving.
    auto m = read(std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(2)));
    if (!m) return Fail(platform::Wrapf(ErrPasswordUnconfirmed, "{}: {}", ErrPasswordUnconfirmed.Text(), m.error().Text()));
    if (m->cmd != 59) continue;
    if (m->status == 0 || m->status == 200) return {};
    if (m->status == 401) return Fail(ErrRefused);
    return Fail(Errorf("reolink: the camera didn't take the password ({})", m->status));
  }
}

// Uses two connections: the first signs in with the old password and sets the new one, the second
// proves the new one by signing in with it. The inner block destroys the first Conn before the
// second dial.
Result<void> ChangePassword(const DialFunc& dial, std::string_view user, std::string_view oldPassword,
                            std::string_view newPassword) {
  {
    auto nc = dial();
    if (!nc) return Fail(nc.error());
    Conn c(std::move(*nc));
    if (auto r = c.Login(user, oldPassword); !r) return r;
    auto r = c.SetPassword(user, newPassword);
    // ErrPasswordUnconfirmed isn't a failure yet, because the second login will settle it. Other
    // errors, such as ErrRefused, end the change here.
    if (!r && !platform::Is(r.error(), ErrPasswordUnconfirmed)) {
      c.Logout();
      return r;
    }
    (void)c.Close();
  }
  auto nc = dial();
  if (!nc) return Fail(nc.error());
  Conn c(std::move(*nc));
  auto r = c.Login(user, newPassword);
  if (!r) {
    (void)c.Close();
    return Fail(platform::Wrapf(r.error(), "reolink: the new password didn't work: {}", r.error().Text()));
  }
  c.Logout();
  (void)c.Close();
  return {};
}

Result<EncodingDocs> Conn::Encoding() {
  auto s = chanCmd(56, {});
  if (!s) return Fail(s.error());
  if (s->status != 200) return Fail(Errorf("reolink: the camera didn't say its video settings ({})", s->status));
  auto m = send(146, {}, false, detail::kClassModern);
  // The settings from command 56 are already in hand, so the error carries them as
  // EncodingSettings and a caller can still use them when only the choices of command 146 are
  // lacking.
  if (!m) return Fail(platform::Error::WithValue(m.error().Text(), EncodingSettings{s->xml}, m.error()));
  if (m->status != 200) {
    return Fail(platform::Error::WithValue(
        fmt::format("reolink: the camera didn't say its video choices ({})", m->status), EncodingSettings{s->xml}));
  }
  return EncodingDocs{s->xml, std::string(detail::asText(m->body))};
}

}  // namespace brivanta::reolink
