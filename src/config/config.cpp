#include "config/config.hpp"

#include <utility>

#include "brainapi/client.hpp"
#include "usersession/config.hpp"
#include "usersession/discovery.hpp"
#include "usersession/tokensource.hpp"

namespace velk::config {

Result<std::shared_ptr<Session>> Load(const Context& ctx, std::string_view override) {
  auto loaded = usersession::Load(override);
  if (!loaded) return fail(loaded.error());
  auto endpoint = usersession::TokenEndpoint(ctx, loaded->Issuer);
  if (!endpoint) return fail(wrap("oidc discovery", endpoint.error()));
  auto path = usersession::Path(override);
  if (!path) return fail(path.error());

  auto record = std::make_shared<usersession::Config>(std::move(*loaded));
  auto tokens = usersession::NewFileTokenSource(ctx, *path, record, std::move(*endpoint));
  std::string base = record->BrainURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto brain = std::make_shared<brainapi::Client>(std::move(base), tokens);
  return std::make_shared<Session>(Session{record, tokens, std::move(brain), record->UserID});
}

}  // namespace velk::config
