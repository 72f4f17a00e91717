// Prints: the throughput of uploading a generated 200 MB file to the local stand-in through
// brainapi::Client::UploadAttachment with progress reports on, and of the curl command-line
// tool uploading the same file as the same multipart part with the same token, in alternating
// rounds; the ratio ours/curl (goal >= 0.8x); and how far our process's resident memory rose
// while it streamed (goal < 16 MiB).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/heap.hpp"
#include "brainapi/client.hpp"
#include "paired.hpp"

// The environment handed to each spawned process, so curl and node see the same PATH and variables
// as this one.
extern char** environ;

using namespace velk;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Decimal megabytes: 200,000,000 bytes, which is also the size the upload must report back.
constexpr std::uint64_t FileBytes = 200ull * 1000 * 1000;
constexpr int Rounds = 5;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs argv[0] looked up in PATH without waiting for it; returns -1 when the spawn fails. The
// strings must outlive the call, and they do, since argv is held by the caller.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// The child's exit code, or -1 when waitpid fails or the child ended by a signal.
int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The field `key` of /proc/self/status in KiB.
long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // A line reads like "VmRSS:   51234 kB": skipping the key and its colon leaves spaces, which
    // stol passes over, and it stops at " kB".
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size() + 1));
  }
  return -1;
}

// Starts the peak-RSS mark again from the current RSS (Linux: "5" to clear_refs).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Writes 190 full 1 MiB blocks and then a remainder of 770,560 bytes, every block the same fixed
// pattern.
void writeFile(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + (i >> 11)) & 0xff);
  for (std::uint64_t left = FileBytes; left > 0;) {
    auto n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

struct StandIn {
  pid_t pid = -1;
  std::string brainURL, token;
};

StandIn startStandIn(const fs::path& dir) {
  StandIn s;
  s.pid = spawn({"node", std::string(VELK_SOURCE_DIR) + "/tools/brain-sim/src/cli.js", "--no-bus", "--quiet",
                 "--write-session", dir.string()});
  auto config = dir / "config.json";
  // Waits up to 300 × 50 ms = 15 s for the session file; if it never appears or does not parse,
  // brainURL stays empty and main gives up.
  for (int i = 0; i < 300 && !fs::exists(config); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(config);
  // Parsing without exceptions: bad JSON gives a value that is not an object, so the fields stay
  // empty.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_object()) {
    s.brainURL = j.value("brain_url", "");
    s.token = j.value("access_token", "");
  }
  return s;
}

// MB/s of curl's own multipart upload of `file` as the part "file".
double curlRate(const StandIn& s, const fs::path& file) {
  auto start = Clock::now();
  // --fail makes an HTTP error a nonzero exit; the timed span includes starting the curl process.
  pid_t pid = spawn({"curl", "-sS", "-o", "/dev/null", "--fail", "-H", "Authorization: Bearer " + s.token, "-F",
                     "file=@" + file.string() + ";type=application/octet-stream", s.brainURL + "/api/attachments"});
  if (pid < 0 || waitExit(pid) != 0) {
    std::fprintf(stderr, "curl upload failed\n");
    // A rate of 0 makes main's ratio for this round 0 instead of dividing by it.
    return 0;
  }
  return FileBytes / 1e6 / secondsSince(start);
}

struct Ours {
  double rate = 0;
  long rssGrowthKiB = 0;
  int progressEvents = 0;
};

Ours clientRate(const brainapi::Client& c, const fs::path& file) {
  std::atomic<int> events{0};
  brainapi::TransferOptions opts;
  opts.OnProgress = [&](const httpclient::Progress& p) {
    // Only reports with bytes already sent are counted; the counter is atomic because the callback
    // need not run on this thread.
    if (p.Sent > 0) events.fetch_add(1, std::memory_order_relaxed);
  };
  // The peak is reset first, so VmHWM afterwards is the highest RSS during this upload, and growth
  // is that peak minus the RSS at the start.
  resetPeak();
  long before = statusKiB("VmRSS:");
  auto start = Clock::now();
  auto up = c.UploadAttachment(Context::Background(), file.string(), opts);
  Ours o;
  o.rate = FileBytes / 1e6 / secondsSince(start);
  o.rssGrowthKiB = statusKiB("VmHWM:") - before;
  o.progressEvents = events.load();
  if (!up) {
    std::fprintf(stderr, "client upload failed: %s\n", up.error().text().c_str());
    // A failed upload reports rate 0, while a wrong stored size is only printed and keeps its
    // rate.
    o.rate = 0;
  } else if (up->SizeBytes != static_cast<std::int64_t>(FileBytes)) {
    std::fprintf(stderr, "client upload stored %lld bytes\n", static_cast<long long>(up->SizeBytes));
  }
  return o;
}

}  // namespace

int main() {
  keepFreedHeap();  // as the program's own main does
  // Ignored so that a write to a closed connection returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/velk-upload-bench-XXXXXX";
  // mkdtemp replaces the X's in tmpl in place, so tmpl then names the new directory.
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  auto file = dir / "payload.bin";
  writeFile(file);
  auto s = startStandIn(dir / "session");
  if (s.brainURL.empty()) {
    std::fprintf(stderr, "the stand-in did not start (node tools/brain-sim)\n");
    // The server is killed and reaped before leaving, so no process is left behind.
    if (s.pid > 0) kill(s.pid, SIGTERM), waitExit(s.pid);
    fs::remove_all(dir);
    return 1;
  }
  brainapi::Client client(s.brainURL, std::make_shared<oauth2::StaticTokenSource>(oauth2::Token{.AccessToken = s.token}));

  // The ratio is taken per round.
  std::vector<double> theirs, ours, ratios, growth;
  int events = 0;
  for (int round = 0; round < Rounds; ++round) {
    double t = 0;
    Ours o;
    bench::inTurn(round, [&] { t = curlRate(s, file); }, [&] { o = clientRate(client, file); });
    theirs.push_back(t);
    ours.push_back(o.rate);
    // Each round's ratio compares the two uploads of that round; a failed curl upload gives 0.
    ratios.push_back(t > 0 ? o.rate / t : 0);
    growth.push_back(o.rssGrowthKiB / 1024.0);
    events += o.progressEvents;
  }
  // The server is stopped and the files removed before printing, since only the collected numbers
  // are needed.
  kill(s.pid, SIGTERM);
  waitExit(s.pid);
  fs::remove_all(dir);

  auto show = [](const char* what, const std::vector<double>& rates) {
    auto sp = bench::spreadOf(rates);
    std::printf("  %-31s %7.1f MB/s  (%.1f–%.1f MB/s)\n", what, sp.median, sp.min, sp.max);
  };
  std::printf("Upload of a %llu MB file to the local stand-in (median of %d alternating rounds)\n",
              static_cast<unsigned long long>(FileBytes / 1000000), Rounds);
  show("curl -F file=@path:", theirs);
  show("brainapi.Client, progress on:", ours);
  // The mean number of counted progress reports per upload over all rounds.
  std::printf("  progress reports per upload: %.0f\n", static_cast<double>(events) / Rounds);
  std::printf("  client/curl throughput: %s (goal >= 0.8x)\n", bench::ratioText(ratios).c_str());
  auto g = bench::spreadOf(growth);
  std::printf("  RSS growth while streaming: %.1f MiB median, %.1f MiB at most (goal < 16 MiB)\n", g.median, g.max);
  return 0;
}
