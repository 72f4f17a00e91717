/*
 * Drives a Node-run issuer as a child process. The constructor reserves a loopback port and a
 * temporary directory for logs. Start spawns issuer.js on that port and keeps the child's input
 * descriptor. Close and Open each write a one-line command to that input and then poll the port
 * until it refuses or accepts. SignIn runs a separate signin.js to the end and parses the last
 * line of its output as JSON. The revoke, accepts and tokenRequests calls talk to the running
 * issuer over HTTP with cpp-httplib. The destructor closes the input before signalling the child
 * and then deletes the directory.
 */
#include "support/oidc_issuer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "support/child.hpp"
#include "support/nats_server.hpp"

#ifndef VELK_OIDC_DIR
#error "VELK_OIDC_DIR must name tests/support/oidc"
#endif

namespace velk::testing {

namespace {

using namespace std::chrono_literals;

// Node and the provider take a few seconds to start on a busy machine.
constexpr auto kStartLimit = 60s;

// A file that cannot be opened yields an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The port is picked here and only used in Start, which does not retry if something else has taken
// it in between.
OidcIssuer::OidcIssuer() : port_(FreeLoopbackPort()) {
  char tmpl[] = "/tmp/velk-oidc-XXXXXX";
  if (char* d = ::mkdtemp(tmpl)) dir_ = d;
}

OidcIssuer::~OidcIssuer() {
  if (input_ >= 0) ::close(input_);  // the issuer ends with its input
  endChild(pid_, SIGTERM);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string OidcIssuer::url() const { return strfmt("http://127.0.0.1:%d", port_); }

std::string OidcIssuer::output() const { return readAll(dir_ + "/issuer.log"); }

Status OidcIssuer::Start() {
  // A second Start on a running issuer does nothing.
  if (pid_ > 0) return {};
  // Checking for the package before spawning gives a direct message instead of a 60-second wait on
  // a child that exits at once.
  if (!std::filesystem::exists(std::string(VELK_OIDC_DIR) + "/node_modules/oidc-provider")) {
    return fail("oidc-provider is not installed in " VELK_OIDC_DIR " (run scripts/install-deps)");
  }
  auto child = spawnChild({"node", std::string(VELK_OIDC_DIR) + "/issuer.js", std::to_string(port_)},
                          dir_ + "/issuer.log", true);
  if (!child) return fail(child.error());
  pid_ = child->pid;
  input_ = child->input;
  return waitForPort(true);
}

// Each command is one newline-terminated line, and a short or failed write counts as failure;
// before Start, input_ is -1, so every command fails.
Status OidcIssuer::command(const std::string& line) {
  std::string text = line + "\n";
  if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return fail("cannot reach the issuer's input");
  }
  return {};
}

Status OidcIssuer::Close() {
  if (auto st = command("close"); !st) return st;
  return waitForPort(false);
}

Status OidcIssuer::Open() {
  if (auto st = command("open"); !st) return st;
  return waitForPort(true);
}

// Checks every 20 ms until the port's state matches `open`; if the child exits, the wait ends
// early with its log.
Status OidcIssuer::waitForPort(bool open) const {
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reaped(pid_)) return fail("the issuer exited:\n" + output());
    if (acceptsConnections(port_) == open) return {};
    std::this_thread::sleep_for(20ms);
  }
  return fail(strfmt("the issuer's port %d did not %s:\n%s", port_, open ? "open" : "close", output()));
}

Result<OidcIssuer::Tokens> OidcIssuer::SignIn(const std::string& user) const {
  // One output file per user: two sign-ins of the same user overwrite each other's file, while
  // different users do not.
  const std::string out = dir_ + "/signin-" + user + ".out";
  auto child = spawnChild({"node", std::string(VELK_OIDC_DIR) + "/signin.js", url(), user}, out);
  if (!child) return fail(child.error());
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  std::string text = readAll(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("sign-in failed:\n" + text);
  // The reply is the last line; anything before it is Node's own talk.
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // If there is no newline, rfind gives npos and npos + 1 wraps to 0, so the whole text is parsed.
  // Parsing with exceptions off turns bad JSON into a discarded value, which the is_object check
  // rejects.
  auto reply = nlohmann::json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
  if (!reply.is_object() || !reply.contains("access_token") || !reply.contains("refresh_token")) {
    return fail("sign-in gave no tokens:\n" + text);
  }
  // A reply without expires_in gives an expiry of now.
  return Tokens{reply["access_token"], reply["refresh_token"],
                Time::Now().add(std::chrono::seconds(reply.value("expires_in", 0)))};
}

Status OidcIssuer::Revoke(const std::string& token) const {
  httplib::Client client("127.0.0.1", port_);
  // A form post naming the public client and the token, as the client itself would send it.
  httplib::Params form{{"client_id", kClientID}, {"token", token}};
  auto res = client.Post("/token/revocation", form);
  if (!res) return fail("revocation: " + httplib::to_string(res.error()));
  if (res->status != 200) return fail(strfmt("revocation: %d %s", res->status, res->body));
  return {};
}

Status OidcIssuer::RevokeAccessTokenOnly(const std::string& token) const {
  httplib::Client client("127.0.0.1", port_);
  // The raw token is sent as a text/plain body to a route served by issuer.js.
  auto res = client.Post("/test/revoke-access-token", token, "text/plain");
  if (!res) return fail("revoke access token: " + httplib::to_string(res.error()));
  if (res->status != 200) return fail(strfmt("revoke access token: %d", res->status));
  return {};
}

bool OidcIssuer::accepts(const std::string& accessToken) const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/me", {{"Authorization", "Bearer " + accessToken}});
  // No response counts as not accepted, the same as any status other than 200.
  return res && res->status == 200;
}

int OidcIssuer::tokenRequests() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/test/stats");
  if (!res || res->status != 200) return -1;
  // A failed request and a body without token_requests both give -1.
  return nlohmann::json::parse(res->body).value("token_requests", -1);
}

}  // namespace velk::testing
