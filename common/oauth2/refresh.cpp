/*
 * Performs the refresh-token grant against an issuer's token endpoint and decides when a stored
 * token still serves. ReuseOrRefresh returns the current token while Valid holds, and otherwise
 * calls RefreshGrant. RefreshGrant bounds all its attempts by kRefreshTimeout and picks the
 * client-authentication style: the one set on the Endpoint, the one its shared Learned cell
 * recorded, or the header and then the form. Each attempt posts the form and decodes the reply as
 * form data or JSON. Refusals become errors carrying a RetrieveError payload, which IsGrantError
 * and IsClientAuthError classify.
 */
#include "oauth2/refresh.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "oauth2/exchange.hpp"

namespace velk::oauth2 {

const Error ErrCannotRenew = Error::Sentinel("oauth2: this token source cannot renew its token");
const Error ErrNoRefreshToken = Error::Sentinel("oauth2: token expired and refresh token is not set");

bool Valid(const Token& t, const Time& now) {
  if (t.AccessToken.empty()) return false;
  // A zero expiry means the issuer gave no lifetime, so a non-empty token never comes due here.
  if (t.Expiry.isZero()) return true;
  // Valid until kExpiryDelta before expiry: with expiry 12:00:00, now 11:59:50 is still valid
  // because it is not after 11:59:50, and 11:59:51 is not.
  return !(now > t.Expiry.add(-std::chrono::nanoseconds(kExpiryDelta)));
}

namespace {

// What a token endpoint reply says, whatever its status.
struct ReplyFields {
  Token token;
  // Seconds as sent; zero, also when the key is absent, means no expiry is set.
  std::int64_t expiresIn = 0;
  std::string code, description, uri;
};

Result<std::int64_t> expiresInOf(const json::Json& v) {
  // A JSON null counts as absent. Floats are floored and taken only when finite and below 9e15 in
  // magnitude. A string must be an integer in full, so "3600" gives 3600, while "3600s" stops
  // after 4 of its 5 characters and fails.
  if (v.is_null()) return 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(std::floor(d));
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return 0;
    std::size_t used = 0;
    try {
      auto n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
  }
  return fail(strfmt("expires_in is not a number of seconds"));
}

Result<ReplyFields> decodeJSON(std::string_view body) {
  auto j = json::parse(body);
  // A body that is not JSON fails here; attempt ignores this failure for non-2xx replies.
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail(strfmt("json: cannot unmarshal %s into a token reply", j->type_name()));
  ReplyFields f;
  try {
    json::get(*j, "access_token", f.token.AccessToken);
    json::get(*j, "token_type", f.token.TokenType);
    json::get(*j, "refresh_token", f.token.RefreshToken);
    json::get(*j, "error", f.code);
    json::get(*j, "error_description", f.description);
    json::get(*j, "error_uri", f.uri);
  } catch (const json::DecodeError& e) {
    return fail(e.what());
  }
  // Read apart from the other keys because its value may be a number or a string.
  if (auto it = j->find("expires_in"); it != j->end()) {
    auto n = expiresInOf(*it);
    if (!n) return fail(n.error());
    f.expiresIn = *n;
  }
  return f;
}

ReplyFields decodeForm(std::string_view body) {
  ReplyFields f;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Splits at each '&'. A pair with no '=' gets an empty value, and a later duplicate key
    // overwrites an earlier one.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    auto eq = pair.find('=');
    std::string key = formUnescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : formUnescape(pair.substr(eq + 1));
    if (key == "access_token") f.token.AccessToken = value;
    else if (key == "token_type") f.token.TokenType = value;
    else if (key == "refresh_token") f.token.RefreshToken = value;
    else if (key == "error") f.code = value;
    else if (key == "error_description") f.description = value;
    else if (key == "error_uri") f.uri = value;
    else if (key == "expires_in") {
      // An unparsable lifetime is dropped, leaving zero and so no expiry. stoll also takes a
      // leading number, so "3600abc" gives 3600.
      try {
        f.expiresIn = std::stoll(value);
      } catch (const std::exception&) {
      }
    }
  }
  return f;
}

std::string mediaType(std::string_view contentType) {
  // Drops parameters after ';', all whitespace and case: "Application/JSON; charset=utf-8" becomes
  // "application/json".
  auto semi = contentType.find(';');
  std::string t(contentType.substr(0, semi));
  t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }), t.end());
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t;
}

// A short, single-line view of a reply body for an error text; the whole body stays in
// the payload.
std::string excerpt(std::string_view body) {
  constexpr std::size_t kMax = 512;
  std::string out(body.substr(0, kMax));
  for (char& c : out) {
    // Control bytes become spaces so the text stays on one line.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (body.size() > kMax) out += "...";
  return out;
}

Error retrieveError(const HTTPReply& reply, ReplyFields f) {
  // The payload keeps the status, the issuer's error fields and the whole body for IsGrantError
  // and IsClientAuthError.
  RetrieveError payload{reply.Status, reply.StatusText, f.code, f.description, f.uri, reply.Body};
  std::string text;
  if (!f.code.empty()) {
    // The issuer's own words, bounded: the text reaches logs and the page, the whole
    // reply stays in the payload.
    text = "oauth2: " + quote(excerpt(f.code));
    if (!f.description.empty()) text += " " + quote(excerpt(f.description));
    if (!f.uri.empty()) text += " " + quote(excerpt(f.uri));
  } else {
    // Without an "error" field, the message falls back to the HTTP status text and an excerpt of
    // the body.
    text = strfmt("oauth2: cannot fetch token: %s; response: %s", reply.StatusText, excerpt(reply.Body));
  }
  return Error::WithPayload(std::move(text), std::move(payload));
}

Result<Token> attempt(const Context& ctx, const Endpoint& ep, std::string_view clientID, std::string_view refreshToken,
                      bool inHeader) {
  // Keys in sorted order, as form encoders conventionally write them.
  std::vector<std::pair<std::string, std::string>> form;
  // In header style the client id travels only in the Authorization header.
  if (!inHeader && !clientID.empty()) form.emplace_back("client_id", std::string(clientID));
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", std::string(refreshToken));
  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "POST";
  req.URL = ep.TokenURL;
  std::string body;
  for (const auto& [k, v] : form) {
    if (!body.empty()) body += '&';
    body += formEscape(k) + "=" + formEscape(v);
  }
  req.Body = std::move(body);
  req.Header.add("Content-Type", "application/x-www-form-urlencoded");
  req.Header.add("Accept", "application/json");
  if (inHeader) {
    // The Basic credentials are the form-escaped client id and an empty secret.
    req.Header.add("Authorization", "Basic " + base64Encode(formEscape(clientID) + ":" + formEscape("")));
  }
  // A redirect would carry the refresh token to wherever it points; token endpoints
  // answer in place, so a 3xx stays an error reply.
  req.FollowRedirects = false;

  auto reply = Exchange(req, std::chrono::milliseconds(0));  // the context carries the refresh time-out
  // Transport failures, including a deadline that has passed, return here wrapped with no
  // RetrieveError payload, so neither classifier matches them.
  if (!reply) return fail(wrap("oauth2: cannot fetch token", reply.error()));

  const bool failure = reply->Status < 200 || reply->Status > 299;
  ReplyFields fields;
  std::string type = mediaType(reply->ContentType);
  // Form and plain-text replies are read as form data, and any other type is tried as JSON. An
  // undecodable body is an error only on a 2xx reply. On other statuses the fields stay empty and
  // retrieveError reports the status.
  if (type == "application/x-www-form-urlencoded" || type == "text/plain") {
    fields = decodeForm(reply->Body);
  } else if (auto decoded = decodeJSON(reply->Body)) {
    fields = std::move(*decoded);
  } else if (!failure) {
    return fail(wrap("oauth2: cannot parse json", decoded.error()));
  }
  // A 2xx reply that still names an "error" is treated as a refusal.
  if (failure || !fields.code.empty()) return fail(retrieveError(*reply, std::move(fields)));
  if (fields.token.AccessToken.empty()) return fail("oauth2: server response missing access_token");

  Token t = std::move(fields.token);
  if (fields.expiresIn != 0) {
    // Bounded so that an absurd lifetime cannot overflow the clock arithmetic.
    constexpr std::int64_t kMaxLifetime = std::int64_t{1} << 31;
    // Example: expires_in 3600 sets the expiry an hour from now. A negative value gives an expiry
    // already past, so the token is due again at once.
    auto lifetime = std::clamp(fields.expiresIn, -kMaxLifetime, kMaxLifetime);
    t.Expiry = Time::Now().add(std::chrono::seconds(lifetime));
  }
  // A reply without a refresh token keeps the one just sent, so the next refresh still has
  // something to send.
  if (t.RefreshToken.empty()) t.RefreshToken = std::string(refreshToken);
  return t;
}

}  // namespace

bool IsGrantError(const Error& err) {
  const auto* re = as<RetrieveError>(err);
  if (re == nullptr) return false;
  // "invalid_grant" decides on its own; otherwise the description and body are searched,
  // case-sensitively, for "RefreshToken".
  if (re->ErrorCode == "invalid_grant") return true;
  return (re->ErrorDescription + " " + re->Body).find("RefreshToken") != std::string::npos;
}

bool IsClientAuthError(const Error& err) {
  const auto* re = as<RetrieveError>(err);
  // A grant refusal is checked first, so a 401 that says invalid_grant still counts as a grant
  // error and no other style is tried.
  if (re == nullptr || IsGrantError(err)) return false;
  if (re->ErrorCode == "invalid_client" || re->ErrorCode == "unauthorized_client" || re->Status == 401) return true;
  if (re->ErrorCode != "invalid_request") return false;
  std::string about = re->ErrorDescription;
  std::transform(about.begin(), about.end(), about.begin(), [](unsigned char c) { return std::tolower(c); });
  // Only an "invalid_request" whose lower-cased description mentions "client" counts here.
  return about.find("client") != std::string::npos;
}

Result<Token> RefreshGrant(const Context& ctx, const Endpoint& ep, std::string_view clientID,
                           std::string_view refreshToken) {
  // One deadline covers both attempts, and Release cancels the derived context on every return
  // path.
  auto [limited, cancel] = Context::WithTimeout(ctx, kRefreshTimeout);
  struct Release {
    CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};

  AuthStyle style = ep.Style;
  // A learned style replaces AutoDetect only; an explicit Style on the endpoint wins over it.
  if (style == AuthStyle::AutoDetect && ep.Learned) style = ep.Learned->load();
  // A style that worked is the client's way in: another refusal is about the grant or
  // the issuer, and the other style would only hide it behind its own refusal.
  if (style != AuthStyle::AutoDetect) return attempt(limited, ep, clientID, refreshToken, style == AuthStyle::InHeader);

  auto t = attempt(limited, ep, clientID, refreshToken, true);
  style = AuthStyle::InHeader;
  // The second attempt is skipped once the limited context has ended, since it would run on that
  // same ended context.
  if (!t && !limited.done() && IsClientAuthError(t.error())) {
    // The first refusal was about the client, never the grant, so the second answer is
    // the one that says what became of the grant.
    t = attempt(limited, ep, clientID, refreshToken, false);
    style = AuthStyle::InParams;
  }
  // Only a success is recorded, so runs that fail leave later calls still auto-detecting.
  if (t && ep.Learned) ep.Learned->store(style);
  return t;
}

Result<Token> ReuseOrRefresh(const Context& ctx, const Endpoint& ep, std::string_view clientID, const Token& current) {
  // Checked against the clock at call time; a token without a refresh token is returned only while
  // it is still valid.
  if (Valid(current, Time::Now())) return current;
  if (current.RefreshToken.empty()) return fail(ErrNoRefreshToken);
  return RefreshGrant(ctx, ep, clientID, current.RefreshToken);
}

}  // namespace velk::oauth2
