#include "pellow/hap/request.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "pellow/secure/testdata/mem_stream.h"

namespace pellow::hap {
namespace {

using pellow::testing::MemStream;

std::span<const std::uint8_t> bytes(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(RequestReader, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t chunk;
    std::vector<std::string> bodies;  // of the requests read before the first error
    const platform::Error* err;       // that error
  };
  const std::string big(kMaxBody + 10, 'x');
  const Case cases[] = {
      {"two pipelined", "GET /a HTTP/1.1\r\n\r\nPUT /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", SIZE_MAX,
       {"", "abc"}, &platform::ErrEOF},
      {"byte by byte", "PUT /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 1, {"abc"}, &platform::ErrEOF},
      {"chunked", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n", 7, {"abc"},
       &platform::ErrEOF},
      {"body cut at the cap, the rest dropped",
       "PUT /d HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big + "GET / HTTP/1.1\r\n\r\n",
       SIZE_MAX, {std::string(kMaxBody, 'x'), ""}, &platform::ErrEOF},
      {"HTTP/1.0 is read", "GET / HTTP/1.0\r\n\r\n", SIZE_MAX, {""}, &platform::ErrEOF},
      {"not HTTP", "hello\r\n\r\n", SIZE_MAX, {}, &ErrBadRequest},
      {"head longer than the buffer", "GET / HTTP/1.1\r\nX: " + std::string(4100, 'a') + "\r\n\r\n", SIZE_MAX, {},
       &ErrBadRequest},
      {"bad content length", "PUT / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", SIZE_MAX, {}, &ErrBadRequest},
      {"truncated body", "PUT / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", SIZE_MAX, {}, &platform::ErrEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemStream s;
    s.Feed(bytes(c.in), c.chunk);
    RequestReader r(s);
    std::vector<std::string> got;
    platform::Result<Request> req;
    while ((req = r.Read(platform::Context::Background()))) got.push_back(req->Body);
    EXPECT_EQ(got, c.bodies);
    EXPECT_TRUE(platform::Is(req.error(), *c.err)) << req.error().Text();
  }
}

// What a reader gives for a stream: each request's target and body, then the
// error that ended it.
struct readOut {
  std::vector<std::pair<std::string, std::string>> reqs;
  std::string err;
  friend bool operator==(const readOut&, const readOut&) = default;
  friend std::ostream& operator<<(std::ostream& o, const readOut& r) {
    for (const auto& [t, b] : r.reqs) o << "[" << t << " " << b << "] ";
    return o << r.err;
  }
};

readOut readAll(MemStream& s) {
  RequestReader r(s);
  readOut out;
  platform::Result<Request> req;
  while ((req = r.Read(platform::Context::Background()))) out.reqs.emplace_back(req->Target, req->Body);
  out.err = req.error().Text();
  return out;
}

std::string corpusFile(const char* name) {
  std::ifstream f(std::string(BRIVANTA_HAP_FUZZ_CORPUS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// However the bytes are cut, and with empty reads between the pieces, the
// requests read are the same. A chunked body whose first chunk is its last
// leaves the parser holding a three-byte chunk header; the pieces after it
// must not be offered one byte at a time nor without new bytes.
TEST(RequestReader, EverySplitReadsTheSame) {
  struct Case {
    const char* name;
    std::string in;
    readOut want;
  };
  const std::string eof = platform::ErrEOF.Text();
  const std::string bad = ErrBadRequest.Text();
  const Case cases[] = {
      {"last chunk first, then chunks and a trailer",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
       "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\nX: y\r\n\r\n"
       "GET /c HTTP/1.1\r\n\r\n",
       {{{"/a", ""}, {"/b", "abc"}, {"/c", ""}}, eof}},
      {"last chunk first with a trailer, cut short",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: y\r\n\r\nPOST /b HTTP/1.1\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n",
       {{{"/a", ""}}, eof}},
      {"pipelined chunked requests a fuzzer found", corpusFile("chunked-pipelined-pieces"),
       // The third request's trailer begins with NUL bytes.
       {{{"/pair-etup", ""}, {"/pair-s\xa0tup", ""}}, bad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.in.empty());
    {
      MemStream s;
      s.Feed(bytes(c.in));
      EXPECT_EQ(readAll(s), c.want) << "whole";
    }
    {
      MemStream s;
      for (char ch : c.in) {
        s.Feed(bytes(std::string(1, ch)));
        s.FeedEmpty();
      }
      EXPECT_EQ(readAll(s), c.want) << "byte by byte";
    }
    for (std::size_t k = 1; k < c.in.size(); ++k) {
      MemStream s;
      s.Feed(bytes(c.in.substr(0, k)));
      s.FeedEmpty();
      s.Feed(bytes(c.in.substr(k)));
      EXPECT_EQ(readAll(s), c.want) << "cut at " << k;
    }
  }
}

TEST(RequestReader, BudgetCountsEveryByteTaken) {
  const std::string one = "PUT / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
  MemStream s;
  s.Feed(bytes(one + one), 16);
  RequestReader r(s);
  r.Budget(one.size());
  auto a = r.Read(platform::Context::Background());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Body, "0123456789");
  auto b = r.Read(platform::Context::Background());
  ASSERT_FALSE(b);
  EXPECT_TRUE(platform::Is(b.error(), ErrBudget));
  r.Budget(one.size());  // renewed, as before each request of an unverified connection
  EXPECT_TRUE(r.Read(platform::Context::Background()));
}

TEST(Request, PathAndQuery) {
  Request r{"GET", "/characteristics?id=1.2,1.3&ev=1", ""};
  EXPECT_EQ(r.Path(), "/characteristics");
  EXPECT_EQ(r.Query(), "id=1.2,1.3&ev=1");
  EXPECT_EQ((Request{"GET", "/accessories", ""}).Query(), "");
}

}  // namespace
}  // namespace pellow::hap
