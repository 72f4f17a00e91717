#include "app/app.hpp"
#include "app/given_files.hpp"
#include "base/files.hpp"
#include "base/path.hpp"
#include "usersession/config.hpp"

namespace velk::app {

Result<std::string> App::ExportConversation(const std::string& name, const std::string& markdown) {
  auto host = host_.get();
  if (!host) return fail("app not started");
  auto chosen = host->saveFileDialog("Export conversation", name);
  if (!chosen) return fail(wrap("save file dialog", chosen.error()));
  if (chosen->empty()) return std::string();
  // The session file must never be replaced by an export, even by the user's choice.
  auto dir = usersession::ResolveDir(configDir_);
  if (dir && insideDir(path::dir(*chosen), *dir, true)) return fail("files of the session directory cannot be written");
  if (auto st = writeFileAtomic(*chosen, markdown); !st) return fail(wrap("export conversation", st.error()));
  return *chosen;
}

}  // namespace velk::app
