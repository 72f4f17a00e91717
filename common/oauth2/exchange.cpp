#include "oauth2/exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/format.hpp"

namespace velk::oauth2 {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collected {
  std::string body;
  bool tooLarge = false;
  std::string statusLine;  // of the last response head seen (redirects reset it)
  std::string contentType;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  size_t len = size * n;
  if (c->body.size() + len > kMaxReplyBytes) {
    c->tooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  c->body.append(data, len);
  return len;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    c->statusLine = trimmed(line);
    c->contentType.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (name == "content-type") c->contentType = trimmed(line.substr(colon + 1));
  }
  return size * n;
}

// "HTTP/1.1 404 Not Found" -> "Not Found"; HTTP/2 heads carry no reason.
std::string reasonOf(const std::string& statusLine) {
  auto first = statusLine.find(' ');
  if (first == std::string::npos) return "";
  auto second = statusLine.find(' ', first + 1);
  if (second == std::string::npos) return "";
  return statusLine.substr(second + 1);
}

std::string methodTitle(const std::string& method) {
  std::string t = method;
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
  return t;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string statusReason(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

Result<HTTPReply> Exchange(const Context& ctx, const HTTPRequest& req) {
  globalInit();
  const std::string what = strfmt("%s %q", methodTitle(req.Method), req.URL);
  if (auto e = ctx.err()) return fail(wrapf(*e, "%s: %w", what, *e));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(strfmt("%s: cannot start an HTTP transfer", what));
  CURL* h = easy.get();

  Collected got;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
  if (req.FollowRedirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (req.Method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.Method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  {
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : req.Headers) {
      std::string line = name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    headers.reset(list);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  auto limit = req.Timeout;
  bool contextLimits = false;  // the context's deadline comes before our own limit
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    left = std::max(left, std::chrono::milliseconds(1));
    if (limit.count() == 0 || left < limit) {
      limit = left;
      contextLimits = true;
    }
  }
  if (limit.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));

  curl_multi_add_handle(multi.get(), h);
  std::atomic<bool> stopped{false};
  CURLM* m = multi.get();
  auto registration = ctx.onDone([&stopped, m] {
    stopped = true;
    curl_multi_wakeup(m);
  });

  int running = 1;
  CURLMcode mc = CURLM_OK;
  for (;;) {
    mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK || running == 0 || stopped) break;
    mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) break;
  }
  registration.reset();

  CURLcode rc = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
      rc = msg->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(m, h);

  if (!finished) {
    if (auto e = ctx.err()) return fail(wrapf(*e, "%s: %w", what, *e));
    return fail(strfmt("%s: %s", what, curl_multi_strerror(mc)));
  }
  if (rc != CURLE_OK) {
    if (got.tooLarge) return fail(strfmt("%s: reply larger than %d bytes", what, kMaxReplyBytes));
    if (auto e = ctx.err()) return fail(wrapf(*e, "%s: %w", what, *e));
    // curl counts whole milliseconds and may give up just before the deadline.
    if (rc == CURLE_OPERATION_TIMEDOUT && contextLimits) {
      return fail(wrapf(ErrDeadlineExceeded, "%s: %w", what, ErrDeadlineExceeded));
    }
    std::string reason = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return fail(strfmt("%s: %s", what, reason));
  }

  HTTPReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.Status);
  std::string reason = reasonOf(got.statusLine);
  if (reason.empty()) reason = statusReason(reply.Status);
  reply.StatusText = reason.empty() ? std::to_string(reply.Status) : std::to_string(reply.Status) + " " + reason;
  reply.ContentType = std::move(got.contentType);
  reply.Body = std::move(got.body);
  return reply;
}

}  // namespace velk::oauth2
