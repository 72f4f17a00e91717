/*
 * Runs one nats-server child with JetStream on a loopback port, keeping its store and its log in a
 * private temporary directory that the destructor deletes. Start picks a free port unless one is
 * already set and retries launch; launch spawns the process and polls until it either exits or
 * accepts connections. Stop and Kill both go through end, which sends a signal through endChild
 * and forgets the pid, so running() turns false. A later Start then relaunches on the same port
 * and store. Shared holds one process-wide instance that is started on first use.
 */
#include "support/nats_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "support/child.hpp"

namespace velk::testing {

using namespace std::chrono_literals;

// Binds to port 0 so the kernel assigns a free port, reads that port back, and closes the socket;
// any failure returns 0. The port is only known to be free at this moment, so another process can
// take it before the server binds, which is why Start draws a new one on each attempt.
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

// mkdtemp fills in the XXXXXX in place; if it fails, dir_ stays empty and Start refuses to run.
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
  // With a chosen port, each of the five attempts draws a new port. With a fixed port (a restart
  // or a cluster node), the failure at attempt 2 is returned, so there are three launches 100 ms
  // apart.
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
  std::vector<std::string> args = {"nats-server", "-js", "-a", "127.0.0.1", "-p", std::to_string(port_), "-sd", dir_ + "/store"};
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  auto child = spawnChild(args, dir_ + "/server.log");
  if (!child) return fail(child.error());
  pid_ = child->pid;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Once the child is reaped, pid_ is cleared so that running() is false and a later Stop
    // signals nothing.
    if (reaped(pid_)) {
      pid_ = -1;
      return fail(strfmt("nats-server exited at start on port %d", port_));
    }
    if (acceptsConnections(port_)) return {};
    std::this_thread::sleep_for(20ms);
  }
  // On timeout the child may still be alive, so it is stopped before reporting; otherwise the next
  // attempt would leave it behind.
  Stop();
  return fail(strfmt("nats-server did not accept connections on port %d", port_));
}

void NatsServer::Stop() { end(SIGTERM); }

void NatsServer::Kill() { end(SIGKILL); }

void NatsServer::end(int signal) {
  endChild(pid_, signal);
  pid_ = -1;
}

// port_ is nonzero by now, so Start relaunches on the same port instead of drawing a new one.
Status NatsServer::Restart() {
  Stop();
  return Start();
}

}  // namespace velk::testing
