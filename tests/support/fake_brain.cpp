#include "support/fake_brain.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

namespace velk::testing {

std::vector<std::string> RecordedRequest::header(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : Headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  }
  return out;
}

std::string RecordedRequest::header1(const std::string& name) const {
  auto all = header(name);
  return all.empty() ? "" : all.front();
}

struct FakeBrain::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;  // guards handlers, log, stopping
  std::condition_variable cv;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<RecordedRequest> log;
  bool stopping = false;

  // Reads the body (a multipart body as its parts: the server library does not hand
  // over the raw bytes of one) and then answers.
  void serveWithReader(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    std::vector<FormPart> parts;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& h) {
            parts.push_back({.Name = h.name, .Filename = h.filename, .ContentType = h.content_type});
            return true;
          },
          [&](const char* data, size_t n) {
            parts.back().Content.append(data, n);
            return true;
          });
    } else {
      reader([&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
    }
    serve(req, res, &body, std::move(parts));
  }

  void serve(const httplib::Request& req, httplib::Response& res, const std::string* rawBody = nullptr,
             std::vector<FormPart> parts = {}) {
    RecordedRequest rec;
    rec.Method = req.method;
    rec.Target = req.target;
    rec.Path = req.target.substr(0, req.target.find('?'));
    for (const auto& [k, v] : req.headers) {
      // The server library adds these itself; they did not come from the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.Headers.emplace_back(k, v);
    }
    rec.Body = rawBody ? *rawBody : req.body;
    rec.Parts = std::move(parts);
    rec.At = std::chrono::steady_clock::now();
    rec.RemotePort = req.remote_port;

    Handler h;
    {
      std::lock_guard lock(mu);
      log.push_back(rec);
      auto it = handlers.find({rec.Method, rec.Path});
      if (it != handlers.end()) h = it->second;
    }
    Reply r = h ? h(rec) : Reply{.Status = 404, .Body = "no route " + rec.Method + " " + rec.Path, .ContentType = "text/plain"};
    if (r.Delay.count() > 0) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, r.Delay, [&] { return stopping; });
    }
    res.status = r.Status;
    for (const auto& [k, v] : r.Headers) res.set_header(k, v);
    if (r.DropAfter) {
      auto body = std::make_shared<std::string>(r.Body);
      auto cut = std::min(*r.DropAfter, body->size());
      res.set_content_provider(body->size(), r.ContentType, [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset < cut) {
          sink.write(body->data() + offset, cut - offset);
          return true;
        }
        return false;  // drops the connection mid-body
      });
      return;
    }
    // The server library labels any body without a type text/plain; an empty value is
    // the closest it comes to sending none.
    res.set_header("Content-Type", r.ContentType);
    res.body = std::move(r.Body);
  }
};

FakeBrain::FakeBrain() : FakeBrain(0) {}

FakeBrain::FakeBrain(int port) : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    impl_->serveWithReader(req, res, reader);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", withBody);
  impl_->server.Put(".*", withBody);
  impl_->server.Patch(".*", withBody);
  impl_->server.Delete(".*", handler);
  impl_->server.Options(".*", handler);
  // Replies go out as several writes; without TCP_NODELAY (inherited by accepted
  // sockets) each kept-alive request would wait on the client's delayed ACK.
  impl_->server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // Clients may keep one connection for a whole suite or benchmark.
  impl_->server.set_keep_alive_max_count(1000000);
  // Binding also listens, so requests queue up even before the accept loop runs.
  impl_->port = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                          : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (impl_->port <= 0) ADD_FAILURE() << "fake brain: cannot bind a loopback port";
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only reaches a server whose accept loop runs; wait for it so that a fake
  // destroyed at once still shuts down.
  while (impl_->port > 0 && !impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBrain::~FakeBrain() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeBrain::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeBrain::on(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[{method, path}] = std::move(h);
}

void FakeBrain::reply(const std::string& method, const std::string& path, Reply r) {
  on(method, path, [r](const RecordedRequest&) { return r; });
}

void FakeBrain::replies(const std::string& method, const std::string& path, std::vector<Reply> seq) {
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  on(method, path, [state, seq = std::move(seq)](const RecordedRequest&) {
    std::lock_guard lock(state->first);
    auto i = std::min(state->second++, seq.size() - 1);
    return seq[i];
  });
}

std::vector<RecordedRequest> FakeBrain::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

RecordedRequest FakeBrain::last() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->log.empty()) {
    ADD_FAILURE() << "fake brain: no request arrived";
    return {};
  }
  return impl_->log.back();
}

std::size_t FakeBrain::count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

void FakeBrain::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

}  // namespace velk::testing
