/*
 * Runs attachment uploads, attachment downloads and pasted-image uploads under ids the page
 * chooses. Each one is started with transfers_.begin, so CancelTransfer can end it, and it reports
 * progress as velk:transfer events. A pasted image is kept in a bounded queue under a "pasted-N"
 * token. The page is told of it through a velk:files event and later passes that token back to
 * UploadPastedFile.
 */
#include "app/app.hpp"

#include <algorithm>
#include <ctime>

#include "brainapi/client.hpp"

namespace velk::app {

// An upload reports the sent counts and a download the received ones. For example, a 1000-byte
// upload halfway through emits done 500 and total 1000.
brainapi::TransferOptions App::transferProgress(const std::string& transferID, bool upload) {
  brainapi::TransferOptions opts;
  opts.OnProgress = [this, transferID, upload](const httpclient::Progress& p) {
    auto done = upload ? p.Sent : p.Received;
    auto total = upload ? p.SendTotal : p.ReceiveTotal;
    emit("velk:transfer", {{"id", transferID}, {"done", done}, {"total", total}});
  };
  return opts;
}

Result<types::AttachmentRef> App::UploadAttachmentWithProgress(const std::string& filePath,
                                                               const std::string& transferID) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (filePath.empty()) return fail("empty file path");
  if (auto st = mayRead(filePath); !st) return fail(st.error());
  // The returned Running holds the id until this function returns; its destructor then forgets it,
  // so the id can be reused afterwards.
  auto running = transfers_.begin(transferID, r->ctx);
  if (!running) return fail(running.error());
  auto up = r->brain->UploadAttachment(running->ctx(), filePath, transferProgress(transferID, true));
  if (!up) return fail(up.error());
  return types::AttachmentRef{up->AttachmentID, up->MimeType, up->Filename};
}

Result<AttachmentDownload> App::DownloadAttachmentWithProgress(const std::string& id, const std::string& transferID) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (id.empty()) return fail("empty attachment id");
  auto running = transfers_.begin(transferID, r->ctx);
  if (!running) return fail(running.error());
  auto blob = r->brain->GetAttachment(running->ctx(), id, transferProgress(transferID, false));
  if (!blob) return fail(blob.error());
  return AttachmentDownload{blob->Data, blob->MimeType, blob->Filename};
}

namespace {

// "pasted-image-2026-12-17-140533.png", in local time.
std::string pastedImageName() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "pasted-image-%Y-%m-%d-%H%M%S.png", &local);
  return buf;
}

}  // namespace

// The token is assigned under pastedMu_, so the sequence number and the queue agree. Past
// kPastedKept entries, the oldest paste is dropped and its token no longer uploads.
void App::pastedImage(std::string png) {
  Pasted p{.token = {}, .filename = pastedImageName(), .bytes = std::make_shared<const std::string>(std::move(png))};
  {
    std::lock_guard lock(pastedMu_);
    p.token = "pasted-" + std::to_string(++pastedSeq_);
    pasted_.push_back(p);
    if (pasted_.size() > kPastedKept) pasted_.pop_front();
  }
  nlohmann::ordered_json item = {{"token", p.token}, {"filename", p.filename}, {"size", p.bytes->size()}};
  // Uses the same event shape as a file drop, with zero coordinates and empty path lists, so the
  // page handles both alike.
  emit("velk:files", {{"source", "paste"}, {"x", 0}, {"y", 0}, {"paths", nlohmann::ordered_json::array()},
                      {"refused", nlohmann::ordered_json::array()}, {"pasted", nlohmann::ordered_json::array({item})}});
}

Result<types::AttachmentRef> App::UploadPastedFile(const std::string& token, const std::string& transferID) {
  auto r = ready();
  if (!r) return fail(r.error());
  if (token.empty()) return fail("empty paste token");
  Pasted found;
  {
    std::lock_guard lock(pastedMu_);
    // The entry is copied out under the lock, and the upload runs without holding it. The shared
    // bytes keep the image alive even if the paste is dropped from the queue meanwhile.
    auto it = std::find_if(pasted_.begin(), pasted_.end(), [&](const Pasted& p) { return p.token == token; });
    if (it == pasted_.end()) return fail("not something you pasted");
    found = *it;
  }
  auto running = transfers_.begin(transferID, r->ctx);
  if (!running) return fail(running.error());
  auto up = r->brain->UploadAttachmentBytes(running->ctx(), found.filename, found.bytes, transferProgress(transferID, true));
  if (!up) return fail(up.error());
  return types::AttachmentRef{up->AttachmentID, up->MimeType, up->Filename};
}

// An id that is not running yet is remembered, so a transfer that starts later under it starts
// already cancelled.
Status App::CancelTransfer(const std::string& transferID) {
  if (transferID.empty()) return fail("empty transfer id");
  transfers_.cancel(transferID);
  return {};
}

}  // namespace velk::app
