/*
 * Tests brainclient::Transport against FakeBrain. The tests cover how reply statuses and bodies
 * become errors (HTTPError, ErrUnauthorized, decode errors), which headers are sent, token
 * acquisition, a single renew-and-retry after a 401, and cancellation, deadlines and timeouts.
 * They also cover connection reuse and refusal of header values that contain line breaks.
 * CountingTokens records how BearerAuthorizer uses its token source, and the last test checks the
 * multipart writer's layout and quoting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "brainclient/brainclient.hpp"
#include "brainclient/multipart.hpp"
#include "support/context.hpp"
#include "support/fake_brain.hpp"
#include "support/scratch.hpp"
#include "types/types.hpp"

namespace velk::brainclient {
namespace {

using testing::eventually;
using testing::FakeBrain;
using testing::Reply;
using testing::testContext;
using namespace std::chrono_literals;

// A sentinel, so tests can check with is() that the token source's own error survives any
// wrapping.
const Error ErrSessionGone = Error::Sentinel("session expired; re-authentication required");

// Token returns "tok" until a Renew succeeds and "tok-renewed" after that. broken makes Token
// fail, and renewFails makes Renew fail after it has recorded the rejected token.
class CountingTokens : public oauth2::TokenSource {
 public:
  using oauth2::TokenSource::Token;
  Result<oauth2::Token> Token(const Context& ctx) override {
    ++calls;
    {
      std::lock_guard lock(mu);
      // The lock is needed because Token may be called from several threads, as in
      // ConnectionsAreReused. calls and renewals are atomic for the same reason.
      lastDeadline = ctx.deadline();
    }
    if (broken) return fail(ErrSessionGone);
    // The sent header is always "Bearer ..." whatever TokenType says.
    return oauth2::Token{.AccessToken = renewals.load() == 0 ? "tok" : "tok-renewed", .TokenType = "ignored"};
  }
  Status Renew(const Context&, std::string_view rejected) override {
    {
      std::lock_guard lock(mu);
      rejectedTokens.emplace_back(rejected);
    }
    if (renewFails) return fail(*renewFails);
    ++renewals;
    return {};
  }
  std::optional<Error> renewFails;  // set before use
  std::atomic<int> renewals{0};
  std::vector<std::string> rejectedTokens;  // guarded by mu
  std::atomic<int> calls{0};
  bool broken = false;
  std::mutex mu;  // guards lastDeadline and rejectedTokens
  std::optional<Context::Clock::time_point> lastDeadline;  // of the context the last call was given
};

// The 10-second HTTPClient is shared with every Transport built inside the tests, and tr is aimed
// at this fixture's stub.
struct Fixture : ::testing::Test {
  FakeBrain brain;
  std::shared_ptr<CountingTokens> tokens = std::make_shared<CountingTokens>();
  std::shared_ptr<httpclient::HTTPClient> http = std::make_shared<httpclient::HTTPClient>(10s);
  Transport tr{.BaseURL = brain.url(), .Auth = BearerAuthorizer(tokens), .HTTP = http};
};

using TransportTest = Fixture;

// A 401 is not an HTTPError (wantStatus 0) but matches ErrUnauthorized. A 403 or 500 is an
// HTTPError whose text holds the whole body, even the 1 MiB one.
TEST_F(TransportTest, ReplyStatusesAndBodies) {
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* name;
    Reply reply;
    bool wantOut;
    std::string wantErr;  // "" = success; a trailing "*" matches a prefix
    int wantStatus = 0;   // HTTPError status expected
    bool unauthorized = false;
  } cases[] = {
      {"204 without out", Reply{.Status = 204, .ContentType = ""}, false, ""},
      {"204 with out", Reply{.Status = 204, .ContentType = ""}, true, "decode: *"},
      {"401 empty body", Reply{.Status = 401, .ContentType = ""}, false, "velk-brain: unauthorized: ", 0, true},
      {"401 with body", Reply::JSON("expired token", 401), true, "velk-brain: unauthorized: expired token", 0, true},
      {"403", Reply::JSON("forbidden", 403), true, "velk-brain returned HTTP 403: forbidden", 403},
      {"500 with 1 MB body", Reply::JSON(big, 500), true, "velk-brain returned HTTP 500: " + big, 500},
      {"truncated JSON", Reply::JSON(R"({"conversations":[)"), true, "decode: *"},
      {"wrong JSON type", Reply::JSON(R"({"conversations":{"a":1}})"), true,
       "decode: json: cannot unmarshal object into field conversations*"},
      {"deep nesting", Reply::JSON(std::string(100000, '[')), true, "decode: exceeded max depth"},
      {"200 without out ignores body", Reply::JSON("not json"), false, ""},
  };
  for (const auto& c : cases) {
    // Registers this case's reply for /api/x before the call.
    brain.reply("GET", "/api/x", c.reply);
    types::ConversationList out;
    // Into(out) asks for the body to be decoded into out. A default Decoder() leaves the body
    // unread, which is why "not json" still succeeds when no output is wanted.
    auto st = tr.Do(Context::Background(), "GET", "/api/x", std::nullopt, c.wantOut ? Into(out) : Decoder());
    if (c.wantErr.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    const auto& text = st.error().text();
    // A trailing '*' means a prefix match, so "decode: *" accepts any text that starts with
    // "decode: ".
    if (c.wantErr.back() == '*') {
      EXPECT_TRUE(text.starts_with(c.wantErr.substr(0, c.wantErr.size() - 1))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.wantErr) << c.name;
    }
    EXPECT_EQ(is(st.error(), ErrUnauthorized), c.unauthorized) << c.name;
    const auto* he = as<HTTPError>(st.error());
    // When the error is not an HTTPError, 0 is compared instead, matching the default wantStatus.
    EXPECT_EQ(he ? he->Status : 0, c.wantStatus) << c.name;
  }
}

TEST_F(TransportTest, EmptyBodyDecodeNamesEndOfInput) {
  brain.reply("GET", "/api/x", Reply{.Status = 204, .ContentType = ""});
  types::ConversationList out;
  auto st = tr.Do(Context::Background(), "GET", "/api/x", std::nullopt, Into(out));
  ASSERT_FALSE(st);
  // Decoding an empty body fails with an error that says so, instead of leaving out untouched.
  EXPECT_NE(st.error().text().find("unexpected end of input"), std::string::npos) << st.error().text();
}

TEST_F(TransportTest, HeaderRules) {
  brain.reply("GET", "/api/g", Reply::JSON("{}"));
  brain.reply("POST", "/api/p", Reply::JSON("{}"));

  ASSERT_TRUE(tr.Do(Context::Background(), "GET", "/api/g?x=1"));
  auto get = brain.last();
  EXPECT_EQ(get.Target, "/api/g?x=1");
  EXPECT_EQ(get.header("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_FALSE(get.hasHeader("Content-Type"));
  EXPECT_EQ(get.header("Authorization"), std::vector<std::string>{"Bearer tok"});
  EXPECT_EQ(get.Body, "");

  // An absent record is sent as the literal null, with its content type.
  ASSERT_TRUE(tr.Do(Context::Background(), "POST", "/api/p", json::Ordered(nullptr)));
  auto post = brain.last();
  EXPECT_EQ(post.Body, "null");
  EXPECT_EQ(post.header("Content-Type"), std::vector<std::string>{"application/json"});

  // A body keeps the documented key order.
  ASSERT_TRUE(tr.Do(Context::Background(), "POST", "/api/p", json::Ordered(types::ConversationCreateRequest{
                                                                   .Type = "acp", .ACPBridge = "b"})));
  EXPECT_EQ(brain.last().Body, R"({"type":"acp","acp_bridge":"b"})");

  // A request that already carries credentials leaves with exactly one, ours.
  auto req = tr.newRequest(Context::Background(), "GET", "/api/g");
  ASSERT_TRUE(req);
  req->Header.add("Authorization", "Basic old");
  req->Header.add("authorization", "Bearer older");
  ASSERT_TRUE(tr.DoRequest(std::move(*req)));
  EXPECT_EQ(brain.last().header("Authorization"), std::vector<std::string>{"Bearer tok"});

  // POST without a body still says its length, and no content type.
  ASSERT_TRUE(tr.Do(Context::Background(), "POST", "/api/p"));
  EXPECT_FALSE(brain.last().hasHeader("Content-Type"));
  EXPECT_EQ(brain.last().header1("Content-Length"), "0");
}

TEST_F(TransportTest, FailingTokenSourceSendsNothing) {
  // When Token fails, the error gets the "acquire bearer token: " prefix, still matches the
  // sentinel with is(), and nothing is sent.
  tokens->broken = true;
  auto st = tr.Do(Context::Background(), "GET", "/api/g");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "acquire bearer token: session expired; re-authentication required");
  EXPECT_TRUE(is(st.error(), ErrSessionGone));
  EXPECT_EQ(brain.count(), 0u);
}

// A token refused before its time is renewed once and the request repeated once; a
// streamed body cannot be sent twice.
TEST_F(TransportTest, RefusedTokenIsRenewedOnceAndTheRequestRepeatedOnce) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool streamed;
    std::string wantErr;  // "" = success
    std::size_t wantRequests;
    std::optional<Error> renewFails = std::nullopt;
  };
  const Case cases[] = {
      // The renewal's reason is the call's: the user learns to sign in again.
      {"renewal fails", {Reply::JSON("denied", 401)}, false,
       "acquire bearer token: session expired; re-authentication required", 1, ErrSessionGone},
      {"renewal impossible", {Reply::JSON("denied", 401)}, false, "velk-brain: unauthorized: denied", 1,
       oauth2::ErrCannotRenew},
      {"accepted after renewal", {Reply::JSON("denied", 401), Reply::JSON("{}")}, false, "", 2},
      {"refused twice", {Reply::JSON("denied", 401), Reply::JSON("still", 401)}, false, "velk-brain: unauthorized: still", 2},
      {"streamed body", {Reply::JSON("denied", 401), Reply::JSON("{}")}, true, "velk-brain: unauthorized: denied", 1},
  };
  // Each case gets a new stub and a new token source, so request counts, renewals and rejected
  // tokens do not carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrain fresh;
    auto own = std::make_shared<CountingTokens>();
    own->renewFails = c.renewFails;
    Transport t{.BaseURL = fresh.url(), .Auth = BearerAuthorizer(own), .HTTP = http};
    // The replies are served in order to successive requests on this path.
    fresh.replies("POST", "/api/p", c.replies);
    auto req = t.newRequest(Context::Background(), "POST", "/api/p", json::Ordered::object());
    ASSERT_TRUE(req);
    // The buffered body is replaced with a reader that drains a shared string. Once read, it
    // cannot be replayed, so the 401 is returned without a retry and only one request is made.
    if (c.streamed) {
      auto data = std::make_shared<std::string>("{}");
      req->Body.reset();
      // The shared_ptr keeps the data alive inside the copied lambda. Each read takes up to n
      // bytes off the front and returns 0 once the string is empty.
      req->Stream = httpclient::BodyReader{.Size = 2, .Read = [data](char* buf, std::size_t n) -> Result<std::size_t> {
        auto k = std::min(n, data->size());
        std::copy_n(data->data(), k, buf);
        data->erase(0, k);
        return k;
      }};
    }
    auto st = t.DoRequest(std::move(*req));
    EXPECT_EQ(st ? std::string() : st.error().text(), c.wantErr);
    // If renewal fails for any reason except ErrCannotRenew, that renewal error is what the call
    // returns. With ErrCannotRenew the original 401 is returned instead.
    if (c.renewFails && !is(*c.renewFails, oauth2::ErrCannotRenew)) EXPECT_TRUE(is(st.error(), *c.renewFails));
    ASSERT_EQ(fresh.count(), c.wantRequests);
    auto seen = fresh.requests();
    // The first attempt always carries the original token. A retry must carry the renewed one, and
    // Renew must have been told which token was refused.
    EXPECT_EQ(seen[0].header1("Authorization"), "Bearer tok");
    if (c.wantRequests == 2) {
      EXPECT_EQ(seen[1].header1("Authorization"), "Bearer tok-renewed");
      std::lock_guard lock(own->mu);
      EXPECT_EQ(own->rejectedTokens, std::vector<std::string>{"tok"});
    }
  }
}

// A token the source must refresh is asked for within the request's own limit, not
// beside it.
TEST_F(TransportTest, TokenIsAskedForWithinTheRequestsContext) {
  brain.reply("GET", "/api/g", Reply::JSON("{}"));
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 1h);
  ASSERT_TRUE(tr.Do(ctx, "GET", "/api/g"));
  cancel();
  std::lock_guard lock(tokens->mu);
  // Equal deadlines show the token was requested with the caller's context, not with a context of
  // its own.
  EXPECT_EQ(tokens->lastDeadline, ctx.deadline());
}

TEST_F(TransportTest, NoAuthorizerSendsNoCredentials) {
  brain.reply("GET", "/api/g", Reply::JSON("{}"));
  // With no Auth set, the request goes out with no Authorization header.
  Transport bare{.BaseURL = brain.url()};
  ASSERT_TRUE(bare.Do(Context::Background(), "GET", "/api/g"));
  EXPECT_FALSE(brain.last().hasHeader("Authorization"));
}

TEST_F(TransportTest, CancellationAbortsPromptly) {
  brain.reply("GET", "/api/slow", Reply{.Body = "{}", .Delay = 5s});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Waits until the stub has recorded the request, so the cancel lands while the request is in
  // flight.
  std::jthread canceller([&, cancel = cancel] {
    eventually([&] { return brain.count() > 0; });  // the request is in flight
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto st = tr.Do(ctx, "GET", "/api/slow");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "http: context canceled");
  EXPECT_TRUE(is(st.error(), ErrCanceled));
  // Although the reply is delayed 5s, cancellation must end the call in under 900ms.
  EXPECT_LT(took, 900ms);

  // An already-ended context sends nothing.
  auto before = brain.count();
  // A context that is already cancelled fails before anything is sent, so the count does not
  // change.
  auto again = tr.Do(ctx, "GET", "/api/slow");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "http: context canceled");
  EXPECT_EQ(brain.count(), before);
}

TEST_F(TransportTest, DeadlineAndWholeExchangeTimeout) {
  brain.reply("GET", "/api/slow", Reply{.Body = "{}", .Delay = 5s});
  // When the context deadline passes first, the error names the deadline and not a network
  // timeout.
  auto st = tr.Do(testContext(150ms), "GET", "/api/slow");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "http: context deadline exceeded");

  // The HTTPClient's 200ms whole-exchange limit ends the call well before the 5s reply arrives. It
  // is reported as a NetError with Timeout set.
  Transport quick{.BaseURL = brain.url(), .HTTP = std::make_shared<httpclient::HTTPClient>(200ms)};
  auto start = std::chrono::steady_clock::now();
  st = quick.Do(Context::Background(), "GET", "/api/slow");
  ASSERT_FALSE(st);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(st.error().text().starts_with("http: ")) << st.error().text();
  const auto* ne = as<httpclient::NetError>(st.error());
  ASSERT_NE(ne, nullptr);
  EXPECT_TRUE(ne->Timeout);
}

TEST_F(TransportTest, UnreachableAndBrokenReplies) {
  // The connection to this loopback port fails, and the error gets the "http: " prefix.
  Transport nowhere{.BaseURL = "http://127.0.0.1:1", .HTTP = http};
  auto st = nowhere.Do(Context::Background(), "GET", "/api/g");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("http: ")) << st.error().text();

  // A reply cut short by the stub fails while the body is being read, so the error gets the "read
  // response: " prefix rather than "http: ".
  brain.reply("GET", "/api/cut", Reply{.Body = std::string(10000, 'a'), .DropAfter = 100});
  st = tr.Do(Context::Background(), "GET", "/api/cut");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("read response: ")) << st.error().text();
}

TEST_F(TransportTest, ConnectionsAreReused) {
  brain.reply("GET", "/api/g", Reply::JSON("{}"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tr.Do(Context::Background(), "GET", "/api/g"));
  auto reqs = brain.requests();
  ASSERT_EQ(reqs.size(), 5u);
  // Five sequential requests share one RemotePort, so one connection is reused.
  for (const auto& r : reqs) EXPECT_EQ(r.RemotePort, reqs[0].RemotePort);

  // Concurrent callers each get a connection of their own and all succeed.
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) ok += tr.Do(Context::Background(), "GET", "/api/g").has_value();
    });
  }
  // Clearing the vector joins every jthread before ok is read. 4 threads times 10 calls must give
  // 40 successes.
  threads.clear();
  EXPECT_EQ(ok.load(), 40);
}

TEST_F(TransportTest, HeaderInjectionIsRefused) {
  auto req = tr.newRequest(Context::Background(), "GET", "/api/g");
  ASSERT_TRUE(req);
  // A header value containing CRLF is refused before anything is sent, and the error names the
  // header.
  req->Header.set("X-Evil", "a\r\nX-Injected: 1");
  auto st = tr.DoRequest(std::move(*req));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "http: invalid header field value for \"X-Evil\"");
  EXPECT_EQ(brain.count(), 0u);
}

}  // namespace
}  // namespace velk::brainclient

namespace velk::brainclient {
namespace {

TEST(Multipart, LayoutAndQuoting) {
  MultipartWriter a, b;
  // Each writer gets its own 60-character boundary.
  EXPECT_NE(a.boundary(), b.boundary());
  EXPECT_EQ(a.boundary().size(), 60u);
  // In the filename, quotes and backslashes are escaped with a backslash, and CR and LF become
  // %0D%0A, so no new header line can be formed.
  a.WriteFile("file", "say \"hi\"\\\r\nX-Injected: 1.txt", "DATA");
  a.WriteField("language", "de");
  // Close appends the final "--boundary--" line. Each part is "--boundary", its headers, a blank
  // line and then its content. File parts get application/octet-stream, and plain fields get no
  // Content-Type.
  a.Close();
  const auto& bd = a.boundary();
  EXPECT_EQ(a.body(), "--" + bd +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"say \\\"hi\\\"\\\\%0D%0AX-Injected: "
                          "1.txt\"\r\nContent-Type: application/octet-stream\r\n\r\nDATA\r\n--" +
                          bd + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n--" + bd + "--\r\n");
  // The content type names the same boundary that separates the parts in the body.
  EXPECT_EQ(a.FormDataContentType(), "multipart/form-data; boundary=" + bd);
}

}  // namespace
}  // namespace velk::brainclient
