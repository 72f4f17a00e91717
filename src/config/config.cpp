/*
 * Assembles a Session: loads the session record, asks the issuer for its token endpoint, then
 * builds the file token source and the brain client over them. When discovery fails while ctx is
 * still live, the issuer starts unknown with a callback that logs and runs changed, and a
 * DiscoveryRetry keeps trying in the background.
 */
#include "config/config.hpp"

#include <utility>

#include "base/log.hpp"
#include "brainapi/client.hpp"
#include "usersession/config.hpp"
#include "usersession/discovery.hpp"
#include "usersession/tokensource.hpp"

namespace velk::config {

Result<std::shared_ptr<Session>> Load(const Context& ctx, std::string_view override, std::function<void()> changed) {
  auto loaded = usersession::Load(override);
  if (!loaded) return fail(loaded.error());
  // The path is resolved separately from the load, and its failure also ends loading.
  auto path = usersession::Path(override);
  if (!path) return fail(path.error());
  auto record = std::make_shared<usersession::Config>(std::move(*loaded));

  std::shared_ptr<usersession::IssuerEndpoint> issuer;
  std::shared_ptr<DiscoveryRetry> retry;
  if (auto endpoint = usersession::TokenEndpoint(ctx, record->Issuer)) {
    issuer = std::make_shared<usersession::IssuerEndpoint>(record->Issuer, std::move(*endpoint));
  } else if (ctx.done()) {
    // A failure after ctx has ended is returned as an error instead of falling back to retries.
    return fail(wrap("oidc discovery", endpoint.error()));  // the window went while we asked
  } else {
    // Logged once for the whole outage: the retries stay quiet until one answers.
    log::linef("velk-zuzo: oidc discovery: %v; retrying", endpoint.error());
    issuer = std::make_shared<usersession::IssuerEndpoint>(record->Issuer, [changed = std::move(changed)] {
      log::line("velk-zuzo: oidc discovery: sign-in service reachable");
      if (changed) changed();
    });
    retry = std::make_shared<DiscoveryRetry>(ctx, issuer);
  }

  auto tokens = usersession::NewFileTokenSource(ctx, *path, record, issuer);
  std::string base = record->BrainURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto brain = std::make_shared<brainapi::Client>(std::move(base), tokens);
  return std::make_shared<Session>(
      Session{record, tokens, std::move(brain), record->UserID, std::move(issuer), std::move(retry)});
}

}  // namespace velk::config
