#include "httpclient/httpclient.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include <curl/curl.h>

#include "base/duration.hpp"
#include "base/format.hpp"

namespace velk::httpclient {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header text that could end the field early and start another one.
bool badHeaderText(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool badHeaderName(std::string_view s) {
  if (s.empty()) return true;
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u >= 0x7f || c == ':';
  });
}

struct Transfer {
  const Request* req = nullptr;
  CURL* handle = nullptr;
  Response resp;
  std::uint64_t sent = 0;            // bytes of req->Stream handed to the library
  std::optional<Error> streamErr;    // req->Stream failed; the transfer was aborted
  bool headersDone = false;   // the final reply's header block has ended
  bool truncated = false;     // MaxBody reached; the rest was dropped on purpose
  bool sawLocation = false;   // the current header block names a redirect target
  bool stalled = false;       // no byte moved for req->StallAfter
};

// Watches a transfer between two turns of the loop: reports progress to the request's
// callback, no more often than ProgressInterval, and notices when nothing moved for
// the request's StallAfter.
class Watch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Watch(const Request& req) : req_(req), moved_(Clock::now()) {}

  /// False once the transfer has stalled.
  bool check(CURL* h) {
    Progress p;
    curl_off_t v = 0;
    if (curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &v) == CURLE_OK && v > 0) p.Sent = v;
    if (curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &v) == CURLE_OK && v > 0) p.Received = v;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &v) == CURLE_OK && v > 0) p.SendTotal = v;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &v) == CURLE_OK && v > 0) p.ReceiveTotal = v;
    auto now = Clock::now();
    std::uint64_t bytes = p.Sent + p.Received;
    if (bytes != bytes_) {
      bytes_ = bytes;
      moved_ = now;
      if (req_.OnProgress && now - reported_ >= ProgressInterval) {
        reported_ = now;
        req_.OnProgress(p);
      }
      return true;
    }
    return req_.StallAfter.count() <= 0 || now - moved_ < req_.StallAfter;
  }

  /// How long the loop may wait before it looks again.
  int pollMs() const {
    if (req_.StallAfter.count() <= 0) return 1000;
    return static_cast<int>(std::clamp<std::int64_t>(req_.StallAfter.count() / 4, 10, 1000));
  }

 private:
  const Request& req_;
  std::uint64_t bytes_ = 0;
  Clock::time_point moved_;
  Clock::time_point reported_{};
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new header block: a redirect or an interim reply came before it.
    t->resp.Header = Headers();
    t->headersDone = false;
    t->sawLocation = false;
    t->resp.Reason.clear();
    auto sp = line.find(' ');
    t->resp.Status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    if (sp != std::string_view::npos && line.size() > sp + 4) t->resp.Reason = trim(line.substr(sp + 4));
    return size * n;
  }
  auto body = trim(line);
  if (body.empty()) {
    bool redirect = t->resp.Status >= 300 && t->resp.Status < 400 && t->sawLocation;
    if (t->resp.Status >= 200 && !redirect) t->headersDone = true;
    return size * n;
  }
  auto colon = body.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name(trim(body.substr(0, colon)));
  std::string value(trim(body.substr(colon + 1)));
  if (sameName(name, "Location")) t->sawLocation = true;
  t->resp.Header.add(std::move(name), std::move(value));
  return size * n;
}

// A reply may announce any length; only this much is set aside before it arrives.
constexpr std::uint64_t kMostReserved = 64u << 20;

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->headersDone = true;
  if (t->resp.Body.empty()) {
    // Sized once from the announced length: growing a long history's megabyte by
    // doubling copied it about twice over.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
      auto want = static_cast<std::uint64_t>(announced);
      if (t->req->MaxBody > 0) want = std::min<std::uint64_t>(want, t->req->MaxBody);
      t->resp.Body.reserve(static_cast<size_t>(std::min<std::uint64_t>(want, kMostReserved)));
    }
  }
  if (t->req->MaxBody > 0) {
    size_t room = t->req->MaxBody - std::min(t->req->MaxBody, t->resp.Body.size());
    if (len > room) {
      t->resp.Body.append(data, room);
      t->truncated = true;
      return 0;  // stops the transfer; reported as success below
    }
  }
  t->resp.Body.append(data, len);
  return len;
}

// Called by the library during the transfer; a non-zero return aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->req->Ctx.done() ? 1 : 0;
}

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const BodyReader& body = *t->req->Stream;
  std::size_t room = std::min<std::uint64_t>(size * n, body.Size - t->sent);
  if (room == 0) return 0;
  auto got = body.Read(buf, room);
  if (!got) {
    t->streamErr = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0) {
    // The source ended before the announced size: the body would be cut short.
    t->streamErr = Error("body ended early");
    return CURL_READFUNC_ABORT;
  }
  t->sent += *got;
  return *got;
}

bool expectsBody(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

}  // namespace

// One pooled connection: an easy handle inside its own multi handle. The multi
// handle keeps the connection cache, so a later request on the same pair reuses the
// kept-alive connection; curl_multi_poll lets a cancelled context wake the wait.
struct HTTPClient::Conn {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  ~Conn() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (sameName(k, name)) return v;
  }
  return "";
}

bool Headers::has(std::string_view name) const { return count(name) > 0; }

std::size_t Headers::count(std::string_view name) const {
  return std::count_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); });
}

void Headers::set(std::string name, std::string value) {
  del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return sameName(f.first, name); });
}

HTTPClient::HTTPClient(std::chrono::milliseconds timeout) : timeout_(timeout) { globalInit(); }

HTTPClient::~HTTPClient() {
  for (Conn* c : idle_) delete c;
}

HTTPClient::Conn* HTTPClient::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      Conn* c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  auto c = std::make_unique<Conn>();
  c->multi = curl_multi_init();
  c->easy = curl_easy_init();
  if (!c->multi || !c->easy) return nullptr;
  return c.release();
}

void HTTPClient::release(Conn* c) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(c);
      return;
    }
  }
  delete c;
}

void HTTPClient::setReachability(std::function<void(bool answered)> fn) {
  std::lock_guard lock(reachMu_);
  reach_ = std::move(fn);
}

Result<Response> HTTPClient::Do(const Request& req) {
  auto out = exchange(req);
  std::optional<bool> answered;
  if (out) {
    answered = true;
  } else if (auto* ne = as<NetError>(out.error()); ne && ne->Unreached) {
    answered = false;
  }
  if (answered) {
    std::function<void(bool)> fn;
    {
      std::lock_guard lock(reachMu_);
      fn = reach_;
    }
    if (fn) fn(*answered);
  }
  return out;
}

Result<Response> HTTPClient::exchange(const Request& req) {
  if (auto e = req.Ctx.err()) return fail(*e);
  for (const auto& [k, v] : req.Header.all()) {
    if (badHeaderName(k)) return fail(strfmt("invalid header field name %q", k));
    if (badHeaderText(v)) return fail(strfmt("invalid header field value for %q", k));
  }

  Conn* c = acquire();
  if (!c) return fail("cannot create an HTTP handle");
  std::unique_ptr<Conn, std::function<void(Conn*)>> hold(c, [this](Conn* p) { release(p); });
  CURL* h = c->easy;
  curl_easy_reset(h);

  Transfer t;
  t.req = &req;
  t.handle = h;
  c->errbuf[0] = 0;

  curl_slist* list = nullptr;
  for (const auto& [k, v] : req.Header.all()) list = curl_slist_append(list, (k + ": " + v).c_str());
  // The library adds these on its own; a request that does not set them sends none.
  for (const char* own : {"Accept", "Content-Type", "Expect"}) {
    if (!req.Header.has(own)) list = curl_slist_append(list, (std::string(own) + ":").c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> listHold(list, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.FollowRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  if (req.StallAfter.count() > 0) {
    // A file transfer may take as long as it needs; only a stall ends it (Watch).
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.StallAfter.count()));
  } else {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c->errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  if (req.Method == "GET" && !req.Body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.Method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.Stream && expectsBody(req.Method)) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Stream->Size));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
    } else if (req.Body || expectsBody(req.Method)) {
      static const std::string none;
      const std::string& b = req.Body ? *req.Body : none;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.data());
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }

  curl_multi_add_handle(c->multi, h);
  CURLcode rc = CURLE_OK;
  bool cancelled = false;
  Watch watch(req);
  {
    auto wake = req.Ctx.onDone([m = c->multi] { curl_multi_wakeup(m); });
    for (;;) {
      if (req.Ctx.done()) {
        cancelled = true;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(c->multi, &running);
      if (mc != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        std::snprintf(c->errbuf, sizeof c->errbuf, "%s", curl_multi_strerror(mc));
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(c->multi, &left)) {
          if (m->msg == CURLMSG_DONE) rc = m->data.result;
        }
        break;
      }
      if (!watch.check(h)) {
        t.stalled = true;
        break;
      }
      curl_multi_poll(c->multi, nullptr, 0, watch.pollMs(), nullptr);
    }
  }
  curl_multi_remove_handle(c->multi, h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && req.Ctx.done()) cancelled = true;

  std::optional<Error> failure;
  if (cancelled) {
    failure = req.Ctx.err().value_or(ErrCanceled);
  } else if (t.stalled) {
    failure = Error::WithPayload("transfer stalled: nothing moved for " + formatDuration(req.StallAfter),
                                 NetError{.Timeout = true});
  } else if (t.streamErr) {
    failure = *t.streamErr;
  } else if (rc == CURLE_WRITE_ERROR && t.truncated) {
    // MaxBody reached: what was read is the reply.
  } else if (rc != CURLE_OK) {
    std::string text = c->errbuf[0] ? c->errbuf : curl_easy_strerror(rc);
    NetError ne{.Timeout = rc == CURLE_OPERATION_TIMEDOUT,
                .Temporary = rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_PARTIAL_FILE,
                .Unreached = !t.headersDone && (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                                                rc == CURLE_OPERATION_TIMEDOUT)};
    failure = Error::WithPayload(std::move(text), ne);
  }
  if (failure) {
    if (!t.headersDone) return fail(*failure);
    t.resp.BodyErr = *failure;
  }
  return std::move(t.resp);
}

}  // namespace velk::httpclient
