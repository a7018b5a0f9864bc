/*
 * Starts a camera's video on an open connection and delivers it to a callback as Media. Live sends
 * the preview request, waits for the matching reply and hands that reply to a task, which from
 * then on reads the connection and cuts what arrives into packets. The view ends when a read or
 * the splitter fails, when the camera reports another status, or through Close, and it closes the
 * connection as it goes. The error and the closed flag are shared between the task and its callers
 * under mu_.
 */
#include "internal/reolink/live.h"

#include <fmt/format.h>

#include "platform/strings.h"

namespace brivanta::reolink {

namespace {

using detail::message;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// Any message restarts this wait, even one that is not video.
constexpr auto kSilence = std::chrono::seconds(10);
constexpr int kTracedMessages = 40;

// Serves both the start (command 3) and the stop (command 4), so both name the same stream and
// handle.
std::string previewDoc(std::string_view stream) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<Preview version=\"1.1\">\n<channelId>0</channelId>\n"
      "<handle>{}</handle>\n<streamType>{}</streamType>\n</Preview>\n</body>\n",
      stream == "subStream" ? "256" : "0", stream);
}

}  // namespace

// The bytes shown are passed apart from the message, because run shows the content after
// binaryData has handled it. At most 16 appear in hex.
void Conn::trace(std::string_view label, std::span<const std::uint8_t> shown, const message& m) const {
  if (!Trace) return;
  std::string hex;
  for (std::size_t i = 0; i < shown.size() && i < 16; ++i) {
    if (i > 0) hex += ' ';
    hex += fmt::format("{:02x}", shown[i]);
  }
  Trace(fmt::format("{}: cmd {} id {:08x} status {} class {:02x}{:02x} body {} payload {} raw {} data {} {}", label,
                    m.cmd, m.id, m.status, m.cls[0], m.cls[1], m.body.size(), m.payload ? m.payload->size() : 0,
                    m.raw.size(), shown.size(), hex));
}

Result<std::unique_ptr<LiveView>> Conn::Live(std::string_view stream, std::function<void(Media)> f) {
  if (stream != "mainStream" && stream != "subStream") {
    return Fail(Errorf("reolink: no stream {}", platform::Quote(stream)));
  }
  const std::uint32_t id = chanID();
  if (auto w = write(3, id, {}, detail::asBytes(previewDoc(stream))); !w) return Fail(w.error());
  std::optional<message> reply;
  // Other messages may come before the reply; they are traced and dropped. The count keeps a
  // talkative camera from holding the call forever.
  for (int i = 0; i < 64 && !reply; ++i) {
    auto m = read(Timeout);
    if (!m) return Fail(platform::Wrapf(m.error(), "reolink: no video from the camera: {}", m.error().Text()));
    trace("reply", m->raw, *m);
    if (m->cmd == 3 && m->id == id) reply = std::move(*m);
  }
  if (!reply) return Fail(Errorf("reolink: no video from the camera"));
  if (reply->status == 401) return Fail(ErrRefused);
  if (reply->status != 200) return Fail(Errorf("reolink: the camera turned the video down ({})", reply->status));
  std::unique_ptr<LiveView> v(new LiveView(*this, id, std::string(stream)));
  LiveView* raw = v.get();
  // Without its task the view would never end before it is closed: refused
  // at once, it stops the camera's stream as it goes.
  if (!v->tasks_.Go("reolink live view", [raw, first = std::move(*reply), f = std::move(f)]() mutable {
        raw->run(std::move(first), std::move(f));
      })) {
    return Fail(Errorf("reolink: no task could be started for the video"));
  }
  return v;
}

// WithCancel returns a context and its cancel function together; delegating lets the pair be split
// over two members.
LiveView::LiveView(Conn& c, std::uint32_t id, std::string stream)
    : LiveView(c, id, std::move(stream), platform::WithCancel(platform::Context::Background())) {}

LiveView::LiveView(Conn& c, std::uint32_t id, std::string stream,
                   std::pair<platform::Context, platform::CancelFunc> done)
    : c_(c), id_(id), stream_(std::move(stream)), done_(std::move(done.first)), closeDone_(std::move(done.second)) {}

// Close has to come first: it shuts the connection, which ends the read the task may be waiting
// in.
LiveView::~LiveView() {
  Close();
  tasks_.Wait();
}

std::optional<platform::Error> LiveView::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

// Keeps the first error, and none after Close, so the read that fails because of closing is not
// reported.
void LiveView::fail(const platform::Error& err) {
  std::lock_guard lk(mu_);
  if (!err_ && !closed_) err_ = err;
}

void LiveView::run(message first, std::function<void(Media)> f) {
  // Both live for the whole view, because they carry state from one message to the next.
  detail::binaryData bin(c_.key_, detail::isMedia);
  detail::mediaReader reader;
  long count = 0;
  std::optional<platform::Error> why;
  auto handle = [&](const message& m) -> Result<void> {
    Bytes content = bin.data(m);
    ++count;
    if (count <= kTracedMessages) {
      c_.trace(fmt::format("data aes={} skipped={}", bin.aes(), reader.skipped()), content, m);
    }
    if (content.empty()) return {};
    return reader.add(content, f);
  };
  if (auto r = handle(first); !r) why = r.error();
  while (!why) {
    auto m = c_.read(kSilence);
    if (!m) {
      why = m.error();
      break;
    }
    if (m->cmd != 3) {
      c_.trace("other", m->raw, *m);
      continue;
    }
    if (m->status != 200 && m->status != 0) {
      why = Errorf("reolink: the camera ended the video ({})", m->status);
      break;
    }
    if (auto r = handle(*m); !r) why = r.error();
  }
  // The loop ends only with a reason set. It is recorded before Close, which sets closed_ and
  // would make fail drop it.
  fail(*why);
  if (c_.Trace) {
    c_.Trace(fmt::format("live view: {} messages, {} bytes skipped, {} held", count, reader.skipped(), reader.held()));
  }
  Close();
}

void LiveView::Close() {
  // The task and the owner may both close the view; the stop request still goes out once.
  std::call_once(once_, [&] {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    // Shortens the wait for the stop request, whose result is ignored, so a camera that is gone
    // does not hold up closing.
    c_.Timeout = std::chrono::seconds(1);
    (void)c_.write(4, c_.chanID(), {}, detail::asBytes(previewDoc(stream_)));
    (void)c_.c_->Close();
    closeDone_();
  });
}

}  // namespace brivanta::reolink
