#include "support/nats_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.hpp"

namespace velk::testing {

namespace {

using namespace std::chrono_literals;

bool acceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Reaps the child when it has exited; true when it is gone.
bool reaped(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

NatsServer::NatsServer() {
  char tmpl[] = "/tmp/velk-nats-XXXXXX";
  if (char* d = ::mkdtemp(tmpl)) dir_ = d;
}

NatsServer::NatsServer(int port, std::vector<std::string> extraArgs) : NatsServer() {
  port_ = port;
  extraArgs_ = std::move(extraArgs);
}

NatsServer::~NatsServer() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

NatsServer& NatsServer::Shared() {
  // Destroyed at exit, which stops the server; a crash of the test process kills
  // it through the parent-death signal set in launch().
  static NatsServer server;
  if (!server.running()) {
    auto st = server.Start();
    if (!st) {
      ADD_FAILURE() << "nats-server: " << st.error().text() << "\n" << server.output();
      std::abort();
    }
  }
  return server;
}

std::string NatsServer::url() const { return strfmt("nats://127.0.0.1:%d", port_); }

std::string NatsServer::output() const {
  std::ifstream in(dir_ + "/server.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Status NatsServer::Start() {
  if (running()) return {};
  if (dir_.empty()) return fail("no temporary directory for the store");
  // A fresh server picks a port; a restart keeps the one it had.
  bool pickPort = port_ == 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (pickPort) port_ = FreeLoopbackPort();
    auto st = launch();
    if (st) return st;
    if (!pickPort && attempt >= 2) return st;
    std::this_thread::sleep_for(100ms);
  }
  return fail("nats-server did not start");
}

Status NatsServer::launch() {
  std::string port = std::to_string(port_);
  std::string store = dir_ + "/store";
  std::string logPath = dir_ + "/server.log";
  std::vector<std::string> args = {"nats-server", "-js", "-a", "127.0.0.1", "-p", port, "-sd", store};
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return fail(strfmt("fork: %s", std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    ::execvp("nats-server", argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reaped(pid_)) {
      pid_ = -1;
      return fail(strfmt("nats-server exited at start on port %d", port_));
    }
    if (acceptsConnections(port_)) return {};
    std::this_thread::sleep_for(20ms);
  }
  Stop();
  return fail(strfmt("nats-server did not accept connections on port %d", port_));
}

void NatsServer::Stop() { end(SIGTERM); }

void NatsServer::Kill() { end(SIGKILL); }

void NatsServer::end(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!reaped(pid_)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

Status NatsServer::Restart() {
  Stop();
  return Start();
}

}  // namespace velk::testing
