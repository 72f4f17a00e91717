// File transfers: no whole-exchange limit, only a stall ends them; progress while bytes
// move; a cancelled context ends an upload at once.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>

#include "httpclient/httpclient.hpp"
#include "support/context.hpp"

namespace velk::httpclient {
namespace {

using namespace std::chrono_literals;

// A server on loopback with three ways to send a reply and one slow reader of uploads.
class SlowServer {
 public:
  SlowServer() {
    // 20 bytes, one every 50 ms: a second in all, never 50 ms without a byte.
    server_.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 20) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(50ms);
        return sink.write("x", 1);
      });
    });
    // Ten bytes, then nothing until the server stops.
    server_.Get("/stops", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("0123456789", 10);
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_; });
        return false;
      });
    });
    // Reads an upload slowly, counting what arrived.
    server_.Post("/upload", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      reader([this](const char*, size_t n) {
        received += n;
        std::this_thread::sleep_for(5ms);
        return true;
      });
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~SlowServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::atomic<std::uint64_t> received{0};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;  // guards stopping_
  std::condition_variable cv_;
  bool stopping_ = false;
};

TEST(TransferTest, OnlyAStallEndsAFileTransfer) {
  SlowServer server;
  struct Case {
    const char* name;
    const char* path;
    std::chrono::milliseconds stallAfter;  // 0: an ordinary call under the client's limit
    bool wantOK;
    std::string wantErr;
  };
  const Case cases[] = {
      {"steady for longer than the client's limit", "/steady", 300ms, true, ""},
      {"an ordinary call keeps the limit", "/steady", 0ms, false, "Operation timed out*"},
      {"a transfer that stops sending", "/stops", 300ms, false, "transfer stalled: nothing moved for 300ms"},
  };
  HTTPClient client(500ms);  // half the steady reply's second
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.Ctx = testing::testContext();
    req.Method = "GET";
    req.URL = server.url(c.path);
    req.StallAfter = c.stallAfter;
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().text();
    if (c.wantOK) {
      EXPECT_FALSE(resp->BodyErr) << resp->BodyErr->text();
      EXPECT_EQ(resp->Body, std::string(20, 'x'));
      continue;
    }
    ASSERT_TRUE(resp->BodyErr);
    std::string text = resp->BodyErr->text();
    if (c.wantErr.ends_with('*')) {
      EXPECT_TRUE(text.starts_with(c.wantErr.substr(0, c.wantErr.size() - 1))) << text;
    } else {
      EXPECT_EQ(text, c.wantErr);
    }
    auto* ne = as<NetError>(*resp->BodyErr);
    ASSERT_NE(ne, nullptr);
    EXPECT_TRUE(ne->Timeout);
  }
}

// A body of `size` bytes that fills every read.
BodyReader zeros(std::uint64_t size) {
  auto left = std::make_shared<std::uint64_t>(size);
  return BodyReader{.Size = size, .Read = [left](char* buf, std::size_t max) -> Result<std::size_t> {
                      std::size_t n = std::min<std::uint64_t>(max, *left);
                      std::memset(buf, 0, n);
                      *left -= n;
                      return n;
                    }};
}

TEST(TransferTest, ProgressReportsAndCancellationMidUpload) {
  SlowServer server;
  HTTPClient client(60s);
  constexpr std::uint64_t kSize = 64ull << 20;  // far more than the server reads before the cancel
  auto [ctx, cancel] = Context::WithCancel(testing::testContext(20s));
  std::mutex mu;  // guards reports
  std::vector<Progress> reports;
  Request req;
  req.Ctx = ctx;
  req.Method = "POST";
  req.URL = server.url("/upload");
  req.Stream = zeros(kSize);
  req.StallAfter = 10s;
  req.OnProgress = [&, cancel = cancel](const Progress& p) {
    std::lock_guard lock(mu);
    reports.push_back(p);
    if (reports.size() == 3) cancel();  // the user's "x", from another thread's view
  };
  auto resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), ErrCanceled.text());

  std::lock_guard lock(mu);
  ASSERT_EQ(reports.size(), 3u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].SendTotal, kSize);
    EXPECT_GT(reports[i].Sent, 0u);
    if (i > 0) {
      EXPECT_GE(reports[i].Sent, reports[i - 1].Sent);
    }
  }
  EXPECT_LT(reports.back().Sent, kSize);
  EXPECT_LT(server.received.load(), kSize);
}

}  // namespace
}  // namespace velk::httpclient
