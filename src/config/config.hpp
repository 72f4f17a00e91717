#pragma once
// Session assembly: the session file, the issuer's token endpoint, the refreshing token
// source over the file and the brain service client over that source.

#include <memory>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/session.hpp"

namespace velk::config {

/// Loads the session file chosen by `override` (the --config-dir directory, or empty)
/// and assembles the session. Discovery runs on every call, so the issuer must be
/// reachable even when the stored access token is still valid. `ctx` becomes the
/// token source's context for every later refresh.
Result<std::shared_ptr<Session>> Load(const Context& ctx, std::string_view override);

}  // namespace velk::config
