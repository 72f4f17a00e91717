/*
 * Serves the page's attachment operations and guards which local files they may read. A path
 * becomes readable only after the user chooses it in the file dialog or hands it to the window,
 * which adds it to the shared `picked_` set. `mayRead` then checks that set and also refuses
 * anything inside the session directory. Upload and sniff go through `mayRead`, while download
 * fetches by attachment id from the brain service.
 */
#include "app/attachments.hpp"

#include <unistd.h>

#include "app/app.hpp"
#include "app/given_files.hpp"
#include "base/format.hpp"
#include "base/path.hpp"
#include "brainapi/client.hpp"
#include "brainapi/attachments.hpp"
#include "usersession/config.hpp"

namespace velk::app {

// Assigning a fresh object first drops whatever `j` held, and the ordered type keeps the keys in
// the order written.
void to_json(nlohmann::ordered_json& j, const AttachmentSniff& v) {
  j = nlohmann::ordered_json::object();
  j["mime_type"] = v.mime_type;
  j["kind"] = v.kind;
  j["filename"] = v.filename;
}

void to_json(nlohmann::ordered_json& j, const AttachmentDownload& v) {
  j = nlohmann::ordered_json::object();
  j["data"] = v.data;
  j["mime_type"] = v.mime_type;
  j["filename"] = v.filename;
}

Status App::mayRead(const std::string& filePath) const {
  {
    std::lock_guard lock(pickedMu_);
    // The lookup is an exact string match, so another spelling of the same file is refused. The
    // lock is released before the directory check.
    if (!picked_.contains(filePath)) return fail("not a file you picked");
  }
  // The session file holds the refresh token: even when picked, nothing in its
  // directory is read for the page.
  auto dir = usersession::ResolveDir(configDir_);
  // If the session directory cannot be resolved, only the picked check applies.
  if (dir && insideDir(filePath, *dir)) return fail("files of the session directory cannot be attached");
  return {};
}

void App::filesGiven(const shell::FilesGiven& given) {
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // truncated. The return value is ignored, so on failure the host is an empty string.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  auto dir = usersession::ResolveDir(configDir_);
  auto sorted = sortGivenFiles(given.uriList, dir ? std::optional<std::string>(*dir) : std::nullopt, host);
  {
    // The user's own act on the window, like a choice in the file dialog.
    std::lock_guard lock(pickedMu_);
    // Only the accepted paths become readable; the refused ones go to the page in the event.
    picked_.insert(sorted.paths.begin(), sorted.paths.end());
  }
  emit("velk:files", {{"source", given.source}, {"x", given.x}, {"y", given.y}, {"paths", sorted.paths},
                      {"refused", sorted.refused}});
}

Result<types::AttachmentRef> App::UploadAttachment(const std::string& filePath) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (filePath.empty()) return fail("empty file path");
  if (auto st = mayRead(filePath); !st) return fail(st.error());
  auto up = r->brain->UploadAttachment(r->ctx, filePath);
  if (!up) return fail(up.error());
  return types::AttachmentRef{up->AttachmentID, up->MimeType, up->Filename};
}

Result<std::string> App::PickAttachmentPath() {
  if (auto r = ready(); !r) return fail(r.error());
  auto host = host_.get();
  if (!host) return fail("app not started");
  // An empty result is returned unchanged and adds nothing to `picked_`.
  auto chosen = host->openFileDialog("Attach a file", {shell::FileFilter{"All files", {"*.*"}}});
  if (!chosen) return fail(wrap("open file dialog", chosen.error()));
  if (!chosen->empty()) {
    std::lock_guard lock(pickedMu_);
    picked_.insert(*chosen);
  }
  return *chosen;
}

Result<AttachmentSniff> App::SniffAttachment(const std::string& filePath) {
  if (filePath.empty()) return fail("empty file path");
  if (auto st = mayRead(filePath); !st) return fail(st.error());
  auto sniffed = brainapi::SniffAttachment(filePath);
  if (!sniffed) return fail(sniffed.error());
  // The filename is the last component of the path, not a value from the sniffer.
  return AttachmentSniff{sniffed->MimeType, brainapi::String(sniffed->Kind), path::base(filePath)};
}

Result<AttachmentDownload> App::DownloadAttachment(const std::string& id) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (id.empty()) return fail("empty attachment id");
  auto blob = r->brain->GetAttachment(r->ctx, id);
  if (!blob) return fail(blob.error());
  return AttachmentDownload{blob->Data, blob->MimeType, blob->Filename};
}

}  // namespace velk::app
