#include "pellow/hap/request.h"

#include <algorithm>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace pellow::hap {

const platform::Error ErrBadRequest = platform::Error::Sentinel("hap: bad request");
const platform::Error ErrBudget = platform::Error::Sentinel("hap: request too large");

namespace {

namespace http = boost::beast::http;

// A string body that keeps the first kMaxBody bytes and drops the rest, so
// an oversized body is read off the connection without being held.
struct cappedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        n += b.size();
        const std::size_t room = kMaxBody - std::min(kMaxBody, body_.size());
        body_.append(static_cast<const char*>(b.data()), std::min(room, b.size()));
      }
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace

std::string Request::Path() const { return Target.substr(0, Target.find('?')); }

std::string Request::Query() const {
  std::size_t q = Target.find('?');
  return q == std::string::npos ? std::string() : Target.substr(q + 1);
}

platform::Result<void> RequestReader::fill(const platform::Context& ctx) {
  // Unread bytes move to the front, so the parser sees them again with what
  // follows at the start of one buffer.
  if (r_ != 0) {
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(r_), buf_.begin() + static_cast<std::ptrdiff_t>(w_),
              buf_.begin());
    w_ -= r_;
    r_ = 0;
  }
  std::size_t room = buf_.size() - w_;
  if (room == 0) return platform::Fail(ErrBadRequest);
  if (left_) {
    if (*left_ == 0) return platform::Fail(ErrBudget);
    room = std::min(room, *left_);
  }
  auto n = s_->Read(ctx, std::span(buf_).subspan(w_, room));
  if (!n) return platform::Fail(n.error());
  w_ += *n;
  if (left_) *left_ -= *n;
  return {};
}

platform::Result<Request> RequestReader::Read(const platform::Context& ctx) {
  http::request_parser<cappedBody> p;
  p.header_limit(kMaxHead);
  // The body keeps its cap itself; what arrives beyond it is dropped.
  p.body_limit(boost::none);
  p.eager(true);
  // The unread bytes the parser is offered at least. When it asks for more,
  // it is offered the bytes it left together with new ones, never the same
  // bytes again. In a chunked body it is offered at least the shortest rest
  // a body can have ("0\r\n\r\n"): once it has seen a last chunk that is the
  // body's first, Beast's parser requires that many bytes on the next call,
  // and an optimised build goes on past that precondition unchecked.
  constexpr std::size_t kShortestChunkedRest = 5;
  std::size_t want = 1;
  while (!p.is_done()) {
    while (w_ - r_ < want) {
      auto f = fill(ctx);
      if (!f) return platform::Fail(f.error());
    }
    boost::beast::error_code ec;
    std::size_t used = p.put(boost::asio::const_buffer(buf_.data() + r_, w_ - r_), ec);
    r_ += used;
    if (ec == http::error::need_more) {
      want = w_ - r_ + 1;
      if (p.is_header_done() && p.chunked()) want = std::max(want, kShortestChunkedRest);
      // A head that does not fit the buffer.
      if (want > buf_.size()) return platform::Fail(ErrBadRequest);
      continue;
    }
    if (ec) return platform::Fail(ErrBadRequest);
    want = 1;
  }
  auto msg = p.release();
  if (msg.version() != 11 && msg.version() != 10) return platform::Fail(ErrBadRequest);
  Request req;
  req.Method = std::string(msg.method_string());
  req.Target = std::string(msg.target());
  req.Body = std::move(msg.body());
  return req;
}

}  // namespace pellow::hap
