/*
 * Runs real peers as child processes and ends them. spawnChild forks and execs a command with its
 * output appended to a log file, and can give it a pipe for standard input. It returns the pid and
 * the pipe's write end. endChild signals the child and polls reaped until the child is gone.
 * acceptsConnections checks whether a loopback port is ready.
 */
#include "support/child.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/format.hpp"

namespace velk::testing {

using namespace std::chrono_literals;

Result<Child> spawnChild(const std::vector<std::string>& args, const std::string& logPath, bool pipeInput) {
  // execvp takes non-const char pointers, so argv points into a local copy that lives until the
  // exec.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (pipeInput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(strfmt("pipe: %s", std::strerror(errno)));
  // Recorded before the fork so the child can tell whether its parent already died.
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    if (pipeInput) ::close(pipeFds[0]), ::close(pipeFds[1]);
    return fail(strfmt("fork: %s", std::strerror(err)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent exited before prctl ran, the death signal would never come, so the child gives
    // up with 127.
    if (::getppid() != parent) ::_exit(127);
    // When the log cannot be opened, the child keeps the parent's output.
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    // Both pipe ends are close-on-exec, so only this duplicate survives the exec.
    if (pipeInput) ::dup2(pipeFds[0], STDIN_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Child child{pid, -1};
  if (pipeInput) {
    ::close(pipeFds[0]);
    child.input = pipeFds[1];
  }
  return child;
}

bool reaped(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  // ECHILD also counts as gone: the pid was already reaped or is not our child.
  return r == pid || (r < 0 && errno == ECHILD);
}

void endChild(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  // Polls every 10 ms for five seconds, then forces SIGKILL and blocks until the child is reaped.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!reaped(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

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

}  // namespace velk::testing
