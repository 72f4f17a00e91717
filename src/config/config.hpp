#pragma once
// Session assembly: the session file, the issuer's token endpoint, the refreshing token
// source over the file and the brain service client over that source.

#include <functional>
#include <memory>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/session.hpp"

namespace velk::config {

/// Loads the session file chosen by `override` (the --config-dir directory, or empty)
/// and assembles the session. The issuer is asked for its token endpoint here; when it
/// does not answer, the session keeps the file's sign-in (a still valid access token
/// serves meanwhile) and the discovery is tried again in the background, and by any
/// refresh that comes first, until it answers or `ctx` ends. `changed` runs once then,
/// on the thread that found it. `ctx` becomes the token source's context for every
/// later refresh.
Result<std::shared_ptr<Session>> Load(const Context& ctx, std::string_view override,
                                      std::function<void()> changed = {});

}  // namespace velk::config
