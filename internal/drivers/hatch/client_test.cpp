// The REST side against a local fake cloud: sign-in and its refusals, the
// one new sign-in after a 401, the lists and their filters, the IoT token's
// checks and Cognito's credentials.
#include "internal/drivers/hatch/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/http/test_server.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::hatch {
namespace {

using nlohmann::json;
using platform::Context;
using platform::http::ServerRequest;
using platform::http::ServerResponse;

// Plays the REST cloud and Cognito on one local server. A request is recorded in seen, then routed
// in a fixed order: sign-in, Cognito, the token check, and last the canned answers. A test sets
// the reply fields, runs the client against client(), and reads seen and logins afterwards.
class fakeCloud {
 public:
  fakeCloud() {
    srv_ = platform::http::testing::TestServer::Start([this](const ServerRequest& r) {
      // The handler runs while the server serves, so the replies, the counter and the log it
      // touches are held under mu for the whole request.
      std::lock_guard lk(mu);
      seen.push_back(r);
      if (r.path == "/public/v1/login") {
        ++logins;
        return login;
      }
      // Answered ahead of the token check because the Cognito call carries no X-HatchBaby-Auth
      // header; further down it would get a 401.
      if (r.path == "/cognito/") return cognito;
      // The accepted token follows the sign-in count: after one sign-in it is "tok-1", after two
      // "tok-2", and the older one gets a 401. refuseAll turns down the right token as well, yet
      // sign-in still works since it was routed above.
      if (r.Header("X-HatchBaby-Auth") != "tok-" + std::to_string(logins) || refuseAll) {
        return ServerResponse{401, {}, "{}"};
      }
      auto it = answers.find(r.path);
      if (it == answers.end()) return ServerResponse{404, {}, "{}"};
      return it->second;
    });
  }
  // Both hosts are this one server, told apart by path. The Cognito address has no "{region}", so
  // the region leaves it unchanged, and the null HTTP makes the client build its own.
  std::shared_ptr<Client> client() {
    std::lock_guard lk(mu);
    return NewClient({.Rest = srv_->URL() + "/", .Cognito = srv_->URL() + "/cognito/", .Provider = "cognito-identity.test"},
                     nullptr, "a@example.com", "pw");
  }
  // The caller holds mu: it isn't recursive, so taking it here would deadlock. n has to equal the
  // value logins will have after that sign-in, or the token check refuses the new token.
  void loginGives(int n) {
    login = {200, {}, json{{"status", "success"}, {"token", "tok-" + std::to_string(n)}}.dump()};
  }

  std::mutex mu;
  int logins = 0;
  bool refuseAll = false;
  ServerResponse login{200, {}, R"({"status":"success","token":"tok-1"})"};
  ServerResponse cognito{200, {}, R"({"Credentials":{"AccessKeyId":"AK","SecretKey":"SK","SessionToken":"ST"},"IdentityId":"x"})"};
  // Keyed by the path alone, with its leading slash and without the query; a path not listed gets
  // a 404.
  std::map<std::string, ServerResponse> answers;
  // In order of arrival, sign-ins included, so back() is the latest request.
  std::vector<ServerRequest> seen;

 private:
  // Declared last and so destroyed first, while the fields its handler uses through this still
  // exist.
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

TEST(HatchClient, SignInAndRefusals) {
  struct Case {
    ServerResponse login;
    const char* want;  // empty: signed in
  };
  // A 400 or 401 is a refusal even with a token in the body, and a 200 needs both the "success"
  // status and a token. A 500 or broken JSON says nothing about the password, so those two keep
  // their own errors.
  const Case cases[] = {
      {{200, {}, R"({"status":"success","token":"t"})"}, ""},
      {{400, {}, R"({"token":"t"})"}, "hatch: the email or password was refused"},
      {{401, {}, R"({"token":"t"})"}, "hatch: the email or password was refused"},
      {{200, {}, R"({"status":"failure","token":"t"})"}, "hatch: the email or password was refused"},
      {{200, {}, R"({"status":"success"})"}, "hatch: the email or password was refused"},
      {{500, {}, "{}"}, "hatch: POST /public/v1/login: status 500"},
      {{200, {}, "{"}, "hatch: /public/v1/login: bad reply"},
  };
  for (const Case& c : cases) {
    fakeCloud cloud;
    cloud.login = c.login;
    auto cl = cloud.client();
    auto r = cl->Login(Context::Background());
    if (*c.want == 0) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      // Leaves out the last two rows, whose errors are not ErrRefused.
      if (c.login.status != 500 && c.login.body != "{") EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
    }
  }
  fakeCloud cloud;
  auto cl = cloud.client();
  ASSERT_TRUE(cl->Login(Context::Background()));
  const ServerRequest& r = cloud.seen[0];
  // Compared as parsed JSON, so key order and spacing don't matter.
  EXPECT_EQ(json::parse(r.body), json({{"email", "a@example.com"}, {"password", "pw"}}));
  EXPECT_EQ(r.Header("USER_AGENT"), "hatch_rest_api");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
}

// Follows the token through three calls: a first sign-in, a refusal that outlasts the one retry,
// and a call served by the token that retry obtained.
TEST(HatchClient, OneNewSignInAfterA401) {
  fakeCloud cloud;
  cloud.answers["/service/app/restPlus/token/v1/fetch"] = {
      200, {}, R"({"payload":{"endpoint":"https://a-ats.iot.us-east-1.example","identityId":"id","region":"us-east-1","token":"oid"}})"};
  auto cl = cloud.client();
  auto t = cl->Token(Context::Background());
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Endpoint, "https://a-ats.iot.us-east-1.example");
  EXPECT_EQ(cloud.logins, 1);
  // The cloud forgets the token: one sign-in more, then the repeat.
  {
    std::lock_guard lk(cloud.mu);
    // Without this the second sign-in would hand out "tok-1" again while the fake already expects
    // "tok-2".
    cloud.loginGives(2);
  }
  // Refused again after the new sign-in: the status error, the token kept.
  {
    std::lock_guard lk(cloud.mu);
    cloud.refuseAll = true;
  }
  auto again = cl->Token(Context::Background());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "hatch: GET /service/app/restPlus/token/v1/fetch: status 401");
  EXPECT_EQ(cloud.logins, 2);
  {
    std::lock_guard lk(cloud.mu);
    cloud.refuseAll = false;
  }
  ASSERT_TRUE(cl->Token(Context::Background()));
  // Had the client dropped its token after the failed repeat, a third sign-in would have raised
  // the count to 3.
  EXPECT_EQ(cloud.logins, 2);  // the kept token served
}

TEST(HatchClient, ListsAndTheirFilters) {
  fakeCloud cloud;
  cloud.answers["/service/app/iotDevice/v2/fetch"] = {200, {}, R"({"payload":null})"};
  // Routine 3 is neither a favourite nor has button0, so it is dropped. The others sort by
  // displayOrder to 2, 4, 1; 2 and 4 tie at 1 and are expected in the reply's order.
  cloud.answers["/service/app/routine/v2/fetch"] = {
      200, {}, R"({"payload":[{"id":1,"type":"favorite","displayOrder":3},{"id":2,"type":"x","displayOrder":1,"button0":true},)"
               R"({"id":3,"type":"x","displayOrder":2},{"id":4,"type":"favorite","displayOrder":1}]})"};
  auto cl = cloud.client();
  auto d = cl->Devices(Context::Background());
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_TRUE(d->empty());
  EXPECT_EQ(cloud.seen.back().raw_query, "iotProducts=restPlus&iotProducts=riot&iotProducts=riotPlus&iotProducts=restoreIot");
  // The extra "x" field must be ignored, not spoil the entry.
  cloud.answers["/service/app/iotDevice/v2/fetch"] = {
      200, {}, R"({"payload":[{"id":7,"name":"Nursery","product":"restPlus","thingName":"thing7","macAddress":"aa:bb","x":1}]})"};
  d = cl->Devices(Context::Background());
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].Thing, "thing7");
  EXPECT_TRUE(IsRestPlus((*d)[0]));
  // An id given as a string is a misfit; it is not converted to a number.
  cloud.answers["/service/app/iotDevice/v2/fetch"] = {200, {}, R"({"payload":[{"id":"7"}]})"};
  // A payload that doesn't decode is named by the call's path, without its
  // query; a reply that isn't an object at all by the URL's path.
  EXPECT_EQ(cl->Devices(Context::Background()).error().Text(), "hatch: service/app/iotDevice/v2/fetch: bad reply");

  // A null entry is an empty one: a device without an ID, which the glue
  // leaves out, and a routine that is no favourite. Only an entry of another
  // kind spoils the list.
  auto holes = decodeDevices(json::parse(R"([null,{"id":7,"thingName":"t"}])"));
  ASSERT_TRUE(holes) << holes.error().Text();
  ASSERT_EQ(holes->size(), 2u);
  EXPECT_EQ((*holes)[0].ID, 0);
  EXPECT_EQ((*holes)[1].ID, 7);
  auto favourites = decodeRoutines(json::parse(R"([null,{"id":3,"type":"favorite"}])"));
  ASSERT_TRUE(favourites) << favourites.error().Text();
  ASSERT_EQ(favourites->size(), 1u);
  EXPECT_EQ((*favourites)[0].ID, 3);
  EXPECT_FALSE(decodeDevices(json::parse("[5]")));

  // The colon and the space show the address is query-escaped, to %3A and "+".
  auto r = cl->Routines(Context::Background(), "aa:bb cc");
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].ID, 2);
  EXPECT_EQ((*r)[1].ID, 4);
  EXPECT_EQ((*r)[2].ID, 1);
  EXPECT_EQ(cloud.seen.back().raw_query, "macAddress=aa%3Abb+cc");
  cloud.answers["/service/app/routine/v2/fetch"] = {200, {}, R"({"payload":{"id":1}})"};
  EXPECT_EQ(cl->Routines(Context::Background(), "m").error().Text(), "hatch: service/app/routine/v2/fetch: bad reply");
  // A region of the wrong type fails in decoding, before the check that reports an odd endpoint or
  // region.
  cloud.answers["/service/app/restPlus/token/v1/fetch"] = {200, {}, R"({"payload":{"region":5}})"};
  EXPECT_EQ(cl->Token(Context::Background()).error().Text(), "hatch: service/app/restPlus/token/v1/fetch: bad reply");
  // Valid JSON but not an object, so there is no payload to look for; here the path in the error
  // keeps its leading slash.
  cloud.answers["/service/app/iotDevice/v2/fetch"] = {200, {}, "[]"};
  EXPECT_EQ(cl->Devices(Context::Background()).error().Text(), "hatch: /service/app/iotDevice/v2/fetch: bad reply");
}

TEST(HatchClient, TokenChecks) {
  struct Case {
    const char* endpoint;
    std::string region;
    bool ok;
  };
  const Case cases[] = {
      {"https://a-ats.iot.example", "us-east-1", true}, {"a-ats.iot.example", "eu-west-1", true},
      {"a ats.example", "us-east-1", false},          {"a_ats.example", "us-east-1", false},
      {"a.example", "", false},                       {"a.example", "us east", false},
      {"a.example", std::string(254, 'a'), false},   {"a.example", std::string(253, 'a'), true},
      {"https://", "us-east-1", false},
  };
  for (const Case& c : cases) {
    fakeCloud cloud;
    cloud.answers["/service/app/restPlus/token/v1/fetch"] = {
        200, {}, json{{"payload", {{"endpoint", c.endpoint}, {"identityId", "i"}, {"region", c.region}, {"token", "t"}}}}.dump()};
    auto cl = cloud.client();
    auto t = cl->Token(Context::Background());
    EXPECT_EQ(t.has_value(), c.ok) << c.endpoint << " " << c.region;
    if (!c.ok && !t) EXPECT_EQ(t.error().Text(), "hatch: odd IoT endpoint or region");
  }
}

TEST(HatchClient, CognitoCredentials) {
  fakeCloud cloud;
  auto cl = cloud.client();
  // Filled in by hand, so Credentials runs without a sign-in or a token fetch before it.
  const IotToken tok{"e.example", "us-east-1:abc", "us-east-1", "oid-token"};
  auto c = cl->Credentials(Context::Background(), tok);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->AccessKeyID, "AK");
  EXPECT_EQ(c->SessionToken, "ST");
  // A reference into seen: the next request may reallocate the vector, so the checks on r come
  // before the next call.
  const ServerRequest& r = cloud.seen.back();
  EXPECT_EQ(r.Header("Content-Type"), "application/x-amz-json-1.1");
  EXPECT_EQ(r.Header("X-Amz-Target"), "AWSCognitoIdentityService.GetCredentialsForIdentity");
  EXPECT_EQ(r.Header("X-HatchBaby-Auth"), "");
  EXPECT_EQ(json::parse(r.body),
            json({{"IdentityId", "us-east-1:abc"}, {"Logins", {{"cognito-identity.test", "oid-token"}}}}));
  // A missing session token is allowed and comes back empty, while a missing secret key, below,
  // fails the call.
  cloud.cognito = {200, {}, R"({"Credentials":{"AccessKeyId":"AK","SecretKey":"SK"}})"};
  c = cl->Credentials(Context::Background(), tok);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->SessionToken, "");
  cloud.cognito = {200, {}, R"({"Credentials":{"AccessKeyId":"AK"}})"};
  EXPECT_EQ(cl->Credentials(Context::Background(), tok).error().Text(), "hatch: no AWS credentials in the reply");
  // Unlike at sign-in, a 400 here is a plain status error and not ErrRefused.
  cloud.cognito = {400, {}, "{}"};
  EXPECT_EQ(cl->Credentials(Context::Background(), tok).error().Text(), "hatch: POST /cognito/: status 400");

  // Built without NewClient, so its hosts are empty, and each call names the settings it lacks.
  auto unset = std::make_shared<Client>();
  EXPECT_EQ(unset->Credentials(Context::Background(), tok).error().Text(),
            "hatch: Cognito's address isn't set (BRIVANTA_HATCH_COGNITO, BRIVANTA_HATCH_COGNITO_PROVIDER)");
  EXPECT_EQ(unset->Devices(Context::Background()).error().Text(),
            "hatch: the cloud's address isn't set (BRIVANTA_HATCH_REST)");
}

// A cloud behind a certificate no system root signs (a test CA, a proxy's)
// is reached only with the roots BRIVANTA_HATCH_ROOTS names; roots that
// cannot be read trust nothing rather than the system's.
TEST(HatchClient, RootsFromTheEnvironment) {
  // Any request gets a successful sign-in, so the outcome of a case depends only on whether the
  // client trusts the certificate.
  auto srv = platform::http::testing::TestServer::Start(
      [](const ServerRequest&) { return ServerResponse{200, {}, R"({"status":"success","token":"t"})"}; },
      {.tls = true});
  platform::testing::TempDir dir("hatch-roots");
  const std::string roots = dir.path() + "/roots.pem";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // client reads it.
  std::ofstream(roots) << srv->CertPEM();
  ::setenv("BRIVANTA_HATCH_REST", (srv->URL() + "/").c_str(), 1);
  struct Case {
    const char* name;
    const char* roots;  // null: unset
    bool ok;
  };
  const Case cases[] = {
      {"the server's certificate", roots.c_str(), true},
      {"no roots: the system's, which don't sign it", nullptr, false},
      {"a file that isn't there", "/nonexistent/roots.pem", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.roots != nullptr) {
      ::setenv("BRIVANTA_HATCH_ROOTS", c.roots, 1);
    } else {
      ::unsetenv("BRIVANTA_HATCH_ROOTS");
    }
    // The settings are read anew for each case, after the variable changes. HTTP stays null
    // because RootsPEM applies only to the client's own HTTP client.
    auto cl = NewClient(SettingsFromEnvironment(), nullptr, "a@example.com", "pw");
    auto r = cl->Login(Context::Background());
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
    // A failed TLS connection must not be reported as a wrong password.
    if (!r) EXPECT_FALSE(platform::Is(r.error(), ErrRefused));
  }
  ::unsetenv("BRIVANTA_HATCH_ROOTS");
  ::unsetenv("BRIVANTA_HATCH_REST");
}

}  // namespace
}  // namespace brivanta::drivers::hatch
