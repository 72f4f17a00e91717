/*
 * Tests the brainapi Client against a FakeBrain stub. Each EveryEndpoint case registers one canned
 * Reply, makes one Client call and then checks the single recorded request: its method, its exact
 * target with escaped path segments and query, a bearer Authorization header, the Accept header,
 * and either a JSON body or no body. The other tests check three more things. Status, decode and
 * id errors reach the caller unchanged, and ids "." and ".." are refused before anything is sent.
 * One HTTP client with a 60-second limit is kept across calls. The speech wrappers send the same
 * bearer token.
 */
#include <gtest/gtest.h>

#include <functional>

#include "brainapi/client.hpp"
#include "support/fake_brain.hpp"

namespace velk::brainapi {
namespace {

using testing::FakeBrain;
using testing::Reply;
using namespace std::chrono_literals;

// The token is always "tok", so every request checked below must carry exactly "Bearer tok".
std::shared_ptr<oauth2::TokenSource> staticTokens() {
  return std::make_shared<oauth2::StaticTokenSource>(oauth2::Token{.AccessToken = "tok"});
}

// Turns a Result<T> into a Status by keeping its error and dropping its value, so that cases which
// only check the request shape fit the Status-returning signature shared by all cases.
template <class T>
Status drop(Result<T> r) {
  if (!r) return fail(r.error());
  return {};
}

// Members are initialised in declaration order, and client reads brain.url(), so brain must stay
// declared first.
struct ClientTest : ::testing::Test {
  FakeBrain brain;
  Client client{brain.url(), staticTokens()};
  // A context with no deadline and no cancellation, shared by every call in the fixture.
  Context ctx = Context::Background();
};

TEST_F(ClientTest, EveryEndpoint) {
  // These reply bodies are reused by several cases, and the decoded fields some cases check come
  // from them.
  const std::string convJSON = R"({"id":"c1","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})";
  const std::string profileJSON = R"({"id":"p1","name":"fast","overrides":{"coder":"m1"},"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})";
  const std::string policyJSON = R"({"id":"r1","repo_url":"u","tool_name":"bash","match_type":"exact","match_pattern":"ls","auto_approve":true,"created_at":"2024-01-01T00:00:00Z"})";

  // body is compared to the sent bytes exactly, so the literal "null" means a body was sent.
  // nullopt means there was no body and also no Content-Type header.
  struct Case {
    const char* name;
    std::string method;
    std::string target;  // path and query as sent
    std::optional<std::string> body;  // nullopt: none sent
    Reply reply;
    std::function<Status(Client&, const Context&)> call;
  } cases[] = {
      {"MintActivityChannel", "POST", "/api/activity-channels", std::nullopt,
       Reply::JSON(R"({"activity_channel_id":"ac1","registered_at":"2024-01-01T00:00:00Z"})"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.MintActivityChannel(x);
         if (!r) return fail(r.error());
         EXPECT_EQ(*r, "ac1");
         return {};
       }},
      {"ListConversations", "GET", "/api/conversations", std::nullopt,
       Reply::JSON(R"({"conversations":[{"id":"c1","turn_count":2,"updated_at":"2024-01-01T00:00:00Z"}]})"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.ListConversations(x);
         if (!r) return fail(r.error());
         EXPECT_EQ(r->Conversations.at(0).TurnCount, 2);
         return {};
       }},
      {"CreateConversation with mode", "POST", "/api/conversations", R"({"mode":"code"})", Reply::JSON(convJSON),
       [](Client& c, const Context& x) -> Status {
         // A non-empty mode is sent as {"mode":"code"}. The next case shows that an empty mode
         // sends the literal body null instead of an object.
         auto r = c.CreateConversation(x, "code");
         if (!r) return fail(r.error());
         EXPECT_EQ(r->ID, "c1");
         return {};
       }},
      {"CreateConversation without mode", "POST", "/api/conversations", "null", Reply::JSON(convJSON),
       [](Client& c, const Context& x) { return drop(c.CreateConversation(x, "")); }},
      {"CreateACPConversation", "POST", "/api/conversations", R"({"type":"acp","acp_bridge":"br 1"})",
       Reply::JSON(convJSON),
       [](Client& c, const Context& x) { return drop(c.CreateACPConversation(x, "br 1")); }},
      {"GetHistory", "GET", "/api/conversations/a%2Fb?include=active_task", std::nullopt,
       Reply::JSON(R"({"id":"a/b","user_id":"u","turns":null})"),
       [](Client& c, const Context& x) -> Status {
         // "a/b" is treated as one path segment: its slash is sent as %2F and include=active_task
         // is appended. A JSON null for turns decodes to an empty vector rather than failing.
         auto r = c.GetHistory(x, "a/b");
         if (!r) return fail(r.error());
         EXPECT_TRUE(r->Turns.empty());
         return {};
       }},
      {"GetConversationStatus", "GET", "/api/conversations/c%3F1/status", std::nullopt,
       Reply::JSON(R"({"id":"c?1","mode":"code","local_worker_live":true})"),
       [](Client& c, const Context& x) -> Status {
         // The "?" inside the id is escaped to %3F, so the server cannot read it as the start of a
         // query.
         auto r = c.GetConversationStatus(x, "c?1");
         if (!r) return fail(r.error());
         EXPECT_TRUE(r->LocalWorkerLive);
         return {};
       }},
      {"SetConversationMode", "PUT", "/api/conversations/c1/mode", R"({"mode":"book"})",
       Reply{.Status = 204, .ContentType = ""},
       [](Client& c, const Context& x) { return c.SetConversationMode(x, "c1", "book"); }},
      {"SetConversationProfile", "PUT", "/api/conversations/c1/active-profile", R"({"profile_id":"p1"})",
       Reply::JSON("{}"), [](Client& c, const Context& x) { return c.SetConversationProfile(x, "c1", "p1"); }},
      {"AttachConversation with no worker", "PUT", "/api/conversations/c1/attachment", R"({"worker_id":""})",
       Reply{.Status = 204, .ContentType = ""},
       [](Client& c, const Context& x) { return c.AttachConversation(x, "c1", ""); }},
      {"ListConversationFiles with path", "GET", "/api/conversations/c1/files?path=src%2Fapp+dir", std::nullopt,
       Reply::JSON(R"({"content":"a.go\t12\nsub/\t0\n"})"),
       [](Client& c, const Context& x) -> Status {
         // The path value is form-encoded: "/" becomes %2F and the space becomes "+", giving
         // path=src%2Fapp+dir. With an empty path (next case) the query is left off entirely.
         auto r = c.ListConversationFiles(x, "c1", "src/app dir");
         if (!r) return fail(r.error());
         EXPECT_EQ(*r, "a.go\t12\nsub/\t0\n");
         return {};
       }},
      {"ListConversationFiles without path", "GET", "/api/conversations/c1/files", std::nullopt,
       Reply::JSON(R"({"content":""})"),
       [](Client& c, const Context& x) { return drop(c.ListConversationFiles(x, "c1", "")); }},
      {"ListLocalWorkers", "GET", "/api/workers/local", std::nullopt,
       Reply::JSON(R"({"workers":[{"worker_id":"w","host":"h","live":true,"repos":["r"]}]})"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.ListLocalWorkers(x);
         if (!r) return fail(r.error());
         EXPECT_EQ(r->Workers.at(0).Repos, std::vector<std::string>{"r"});
         return {};
       }},
      {"ListACPBridges", "GET", "/api/acp/bridges", std::nullopt, Reply::JSON(R"({"bridges":[{"bridge_id":"b"}]})"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.ListACPBridges(x);
         if (!r) return fail(r.error());
         EXPECT_EQ(r->Bridges.at(0).BridgeID, "b");
         return {};
       }},
      {"ListMemories", "GET", "/api/memories", std::nullopt,
       Reply::JSON(R"([{"id":"m","type":"fact","content":"x","title":"t"}])"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.ListMemories(x);
         if (!r) return fail(r.error());
         EXPECT_EQ(r->at(0).Title, "t");
         return {};
       }},
      {"ListMemories null", "GET", "/api/memories", std::nullopt, Reply::JSON("null"),
       [](Client& c, const Context& x) -> Status {
         // A top-level null decodes to an empty list. An object in the same place is a decode
         // error, as FailuresPassThrough shows.
         auto r = c.ListMemories(x);
         if (!r) return fail(r.error());
         EXPECT_TRUE(r->empty());
         return {};
       }},
      {"CreateMemory", "POST", "/api/memories", R"({"type":"fact","content":"sky is blue"})",
       Reply::JSON(R"({"id":"m9"})"),
       [](Client& c, const Context& x) -> Status {
         // Only the id field of the reply is returned.
         auto r = c.CreateMemory(x, "fact", "sky is blue");
         if (!r) return fail(r.error());
         EXPECT_EQ(*r, "m9");
         return {};
       }},
      {"UpdateMemory", "PUT", "/api/memories/m%201", R"({"content":"new"})", Reply::JSON("whatever, not JSON"),
       [](Client& c, const Context& x) { return c.UpdateMemory(x, "m 1", "new"); }},
      {"DeleteMemory", "DELETE", "/api/memories/m1", std::nullopt, Reply{.Status = 204, .ContentType = ""},
       [](Client& c, const Context& x) { return c.DeleteMemory(x, "m1"); }},
      {"ListUserPolicy", "GET", "/api/user/policy", std::nullopt, Reply::JSON("[" + policyJSON + "]"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.ListUserPolicy(x);
         if (!r) return fail(r.error());
         EXPECT_TRUE(r->at(0).AutoApprove);
         return {};
       }},
      {"SetUserPolicyAutoApprove", "PATCH", "/api/user/policy/r1", R"({"auto_approve":false})", Reply::JSON(policyJSON),
       [](Client& c, const Context& x) -> Status {
         auto r = c.SetUserPolicyAutoApprove(x, "r1", false);
         if (!r) return fail(r.error());
         EXPECT_EQ(r->ToolName, "bash");
         return {};
       }},
      {"DeleteUserPolicy", "DELETE", "/api/user/policy/r1", std::nullopt, Reply::JSON("{}"),
       [](Client& c, const Context& x) { return c.DeleteUserPolicy(x, "r1"); }},
      {"ListModelProfiles", "GET", "/api/model-profiles", std::nullopt,
       Reply::JSON(R"([{"id":"p","name":"n","overrides":null}])"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.ListModelProfiles(x);
         if (!r) return fail(r.error());
         // "overrides":null decodes to an absent optional, which is not the same as an empty map.
         EXPECT_FALSE(r->at(0).Overrides.has_value());
         return {};
       }},
      {"CreateModelProfile without overrides", "POST", "/api/model-profiles", R"({"name":"fast","overrides":null})",
       Reply::JSON(profileJSON),
       [](Client& c, const Context& x) -> Status {
         // Empty overrides are sent as "overrides":null. The reply's overrides object decodes into
         // a present map, so at("coder") yields "m1".
         auto r = c.CreateModelProfile(x, "fast", {});
         if (!r) return fail(r.error());
         EXPECT_EQ(r->Overrides->at("coder"), "m1");
         return {};
       }},
      {"UpdateModelProfile", "PUT", "/api/model-profiles/p1", R"({"name":"fast","overrides":{"coder":"m1"}})",
       Reply::JSON(profileJSON),
       [](Client& c, const Context& x) {
         // A non-empty map is sent as a JSON object after name, keeping that key order.
         return drop(c.UpdateModelProfile(x, "p1", "fast", {{"coder", "m1"}}));
       }},
      {"DeleteModelProfile", "DELETE", "/api/model-profiles/p1", std::nullopt, Reply{.Status = 204, .ContentType = ""},
       [](Client& c, const Context& x) { return c.DeleteModelProfile(x, "p1"); }},
      {"ListProfileOptions", "GET", "/api/config/profile-options", std::nullopt,
       Reply::JSON(R"({"roles":[{"role":"coder","default_model":"m1","options":["m1","m2"]}]})"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.ListProfileOptions(x);
         if (!r) return fail(r.error());
         // Options is optional, and value_or supplies an empty vector when it is absent. Here the
         // reply lists two models.
         EXPECT_EQ(r->at(0).Options.value_or(std::vector<std::string>{}).size(), 2u);
         return {};
       }},
      {"GetUserActiveProfile", "GET", "/api/user/active-profile", std::nullopt,
       Reply::JSON(R"({"profile_id":"p1","name":"fast"})"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.GetUserActiveProfile(x);
         if (!r) return fail(r.error());
         EXPECT_EQ(r->ProfileID, "p1");
         return {};
       }},
      {"SetUserActiveProfile", "PUT", "/api/user/active-profile", R"({"profile_id":"p2"})", Reply::JSON("{}"),
       [](Client& c, const Context& x) { return c.SetUserActiveProfile(x, "p2"); }},
      {"GetUserProfile", "GET", "/api/user/profile", std::nullopt, Reply::JSON(R"({"display_name":"Ann"})"),
       [](Client& c, const Context& x) -> Status {
         auto r = c.GetUserProfile(x);
         if (!r) return fail(r.error());
         EXPECT_EQ(r->DisplayName, "Ann");
         // A timezone missing from the reply decodes as the empty string.
         EXPECT_EQ(r->Timezone, "");
         return {};
       }},
      {"UpdateUserProfile with empty timezone", "PUT", "/api/user/profile", R"({"display_name":"Ann","timezone":""})",
       Reply::JSON(R"({"display_name":"Ann"})"),
       [](Client& c, const Context& x) { return drop(c.UpdateUserProfile(x, "Ann", "")); }},
  };

  for (auto& c : cases) {
    // Clears the stub's state, so that count() and last() see only this case's request.
    brain.clear();
    // The reply is registered under the path alone. find returns npos when there is no '?', and
    // substr(0, npos) then keeps the whole target. For example,
    // "/api/conversations/c1/files?path=src%2Fapp+dir" registers "/api/conversations/c1/files",
    // and the query is checked through Target instead.
    brain.reply(c.method, c.target.substr(0, c.target.find('?')), c.reply);
    auto st = c.call(client, ctx);
    // This is EXPECT rather than ASSERT, so the request checks still run after a failed call. The
    // streamed st.error() is only evaluated when the expectation fails, which is when st holds an
    // error.
    EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    // This is ASSERT so that last() is never read without a request. It also requires that each
    // call sends exactly one request.
    ASSERT_EQ(brain.count(), 1u) << c.name;
    auto req = brain.last();
    EXPECT_EQ(req.Method, c.method) << c.name;
    EXPECT_EQ(req.Target, c.target) << c.name;
    // header() returns every value, so this requires exactly one Authorization header.
    EXPECT_EQ(req.header("Authorization"), std::vector<std::string>{"Bearer tok"}) << c.name;
    EXPECT_EQ(req.header1("Accept"), "application/json") << c.name;
    // Content-Type must appear only together with a body.
    if (c.body) {
      EXPECT_EQ(req.Body, *c.body) << c.name;
      EXPECT_EQ(req.header1("Content-Type"), "application/json") << c.name;
    } else {
      EXPECT_EQ(req.Body, "") << c.name;
      EXPECT_FALSE(req.hasHeader("Content-Type")) << c.name;
    }
  }
}

// A 204 with an empty body, given to a call that must decode a policy, fails with a "decode: "
// prefix instead of passing.
TEST_F(ClientTest, FailuresPassThrough) {
  brain.reply("PATCH", "/api/user/policy/r1", Reply{.Status = 204, .ContentType = ""});
  auto patched = client.SetUserPolicyAutoApprove(ctx, "r1", true);
  ASSERT_FALSE(patched);
  EXPECT_TRUE(patched.error().text().starts_with("decode: ")) << patched.error().text();

  // A non-2xx reply becomes an HTTPError carrying the status and the body text, and as<> can still
  // reach it through the Client's error.
  brain.reply("GET", "/api/conversations/nope", Reply{.Status = 404, .Body = "not found", .ContentType = "text/plain"});
  auto missing = client.GetHistory(ctx, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "velk-brain returned HTTP 404: not found");
  ASSERT_NE(as<brainclient::HTTPError>(missing.error()), nullptr);
  EXPECT_EQ(as<brainclient::HTTPError>(missing.error())->Status, 404);

  // An object where a list is expected is a decode error, unlike the null case in EveryEndpoint.
  brain.reply("GET", "/api/memories", Reply::JSON(R"({"not":"a list"})"));
  auto memories = client.ListMemories(ctx);
  ASSERT_FALSE(memories);
  EXPECT_EQ(memories.error().text(), "decode: json: cannot unmarshal object into list");
}

// An id "." or ".." would be resolved away by a proxy that normalises paths
// (DELETE /api/memories/.. becomes DELETE /api/), so it never reaches the wire.
TEST_F(ClientTest, DotIdsAreRefused) {
  // Every case must fail with an error ending in invalid id "." or invalid id "..".
  struct Case {
    const char* name;
    std::function<Status(Client&, const Context&)> call;
  } cases[] = {
      {"DeleteMemory ..", [](Client& c, const Context& x) { return c.DeleteMemory(x, ".."); }},
      {"UpdateMemory .", [](Client& c, const Context& x) { return c.UpdateMemory(x, ".", "t"); }},
      {"DeleteUserPolicy ..", [](Client& c, const Context& x) { return c.DeleteUserPolicy(x, ".."); }},
      {"DeleteModelProfile .", [](Client& c, const Context& x) { return c.DeleteModelProfile(x, "."); }},
      {"GetHistory ..", [](Client& c, const Context& x) { return drop(c.GetHistory(x, "..")); }},
      {"SetConversationMode .", [](Client& c, const Context& x) { return c.SetConversationMode(x, ".", "auto"); }},
      {"GetAttachment ..", [](Client& c, const Context& x) { return drop(c.GetAttachment(x, "..")); }},
  };
  for (auto& c : cases) {
    auto st = c.call(client, ctx);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().text().ends_with(R"(invalid id ".")") || st.error().text().ends_with(R"(invalid id "..")"))
        << c.name << ": " << st.error().text();
  }
  // Refusal happens before sending, so the stub saw no request at all.
  EXPECT_EQ(brain.count(), 0u);

  // Dots inside an id are an ordinary name.
  brain.reply("DELETE", "/api/memories/..x", Reply{.Status = 204, .ContentType = ""});
  // An id that only begins with dots is ordinary and is sent as is.
  EXPECT_TRUE(client.DeleteMemory(ctx, "..x"));
}

TEST_F(ClientTest, OneKeptAliveClientWithTheOperationLimit) {
  // A Client built without an HTTP client creates one with a 60-second operation limit.
  EXPECT_EQ(client.HTTP->timeout(), 60s);
  brain.reply("GET", "/api/conversations", Reply::JSON(R"({"conversations":[]})"));
  brain.reply("GET", "/api/user/profile", Reply::JSON("{}"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.ListConversations(ctx));
    ASSERT_TRUE(client.GetUserProfile(ctx));
  }
  auto reqs = brain.requests();
  // Six requests over two endpoints share one RemotePort, which means one kept-alive connection
  // served all of them.
  for (const auto& r : reqs) EXPECT_EQ(r.RemotePort, reqs.front().RemotePort);

  // When an HTTPClient is supplied, the Client holds that same instance instead of making its own.
  auto shared = std::make_shared<httpclient::HTTPClient>(5s);
  Client withShared(brain.url(), staticTokens(), shared);
  EXPECT_EQ(withShared.HTTP, shared);
}

TEST_F(ClientTest, SpeechWrappersUseTheBearerTransport) {
  // The speak reply lists one part with id "p", and the audio for that part is then fetched from
  // /api/speech/speak/part/p.
  brain.reply("POST", "/api/speech/speak", Reply::JSON(R"({"parts":[{"id":"p","index":0}]})"));
  brain.reply("GET", "/api/speech/speak/part/p", Reply{.Body = "RIFF", .ContentType = "audio/wav"});
  int played = 0;
  auto st = client.SpeakOrdered(ctx, "hello", "", "wav", 10ms, [&](int, int, const speechclient::SpeechPartAudio& a) {
    EXPECT_EQ(a.Data, "RIFF");
    ++played;
    // The callback returns an empty Status, so SpeakOrdered carries on. played counts how many
    // parts were delivered.
    return Status{};
  });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(played, 1);
  // Every request, the speak POST and the part GET alike, must carry the bearer token.
  for (const auto& r : brain.requests()) EXPECT_EQ(r.header1("Authorization"), "Bearer tok") << r.Target;
}

}  // namespace
}  // namespace velk::brainapi
