#pragma once
// The loaded session: assembled once at start-up and never rebuilt. The record is
// shared with the token source, whose refreshes update it in place.

#include <memory>
#include <string>

#include "usersession/config.hpp"

namespace velk::usersession {
class FileTokenSource;
}
namespace velk::brainapi {
class Client;
}

namespace velk::config {

struct Session {
  std::shared_ptr<usersession::Config> Config;
  std::shared_ptr<usersession::FileTokenSource> Tokens;
  std::shared_ptr<brainapi::Client> Brain;
  std::string UserID;
};

}  // namespace velk::config
