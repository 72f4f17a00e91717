/*
 * Encodes and decodes the three small records of http.hpp as JSON. Each encode writes every field
 * unconditionally, and each decode checks its input with beginRecord before reading any key.
 */
#include "types/http.hpp"

namespace velk::types {

using json::beginRecord;

namespace {

template <class J>
void encode(J& j, const ActivityChannelMinted& v) {
  j = J::object();
  j["activity_channel_id"] = v.ActivityChannelID;
  j["registered_at"] = v.RegisteredAt;
}

template <class J>
void decode(const J& j, ActivityChannelMinted& v) {
  if (!beginRecord(j, "ActivityChannelMinted")) return;
  json::get(j, "activity_channel_id", v.ActivityChannelID);
  json::get(j, "registered_at", v.RegisteredAt);
}

// size_bytes is written as the 64-bit integer the record holds, even when it is zero.
template <class J>
void encode(J& j, const AttachmentUploaded& v) {
  j = J::object();
  j["attachment_id"] = v.AttachmentID;
  j["filename"] = v.Filename;
  j["mime_type"] = v.MimeType;
  j["size_bytes"] = v.SizeBytes;
  j["created_at"] = v.CreatedAt;
}

template <class J>
void decode(const J& j, AttachmentUploaded& v) {
  if (!beginRecord(j, "AttachmentUploaded")) return;
  json::get(j, "attachment_id", v.AttachmentID);
  json::get(j, "filename", v.Filename);
  json::get(j, "mime_type", v.MimeType);
  json::get(j, "size_bytes", v.SizeBytes);
  json::get(j, "created_at", v.CreatedAt);
}

// Unnamed on the wire: a decode error calls it an object.
template <class J>
void encode(J& j, const ConversationFiles& v) {
  // The one field is written even when the listing is empty, so the encoded object is never {}.
  j = J::object();
  j["content"] = v.Content;
}

template <class J>
void decode(const J& j, ConversationFiles& v) {
  if (!beginRecord(j, "object")) return;
  json::get(j, "content", v.Content);
}

}  // namespace

VELK_TYPES_JSON_DEFINE(ActivityChannelMinted)
VELK_TYPES_JSON_DEFINE(AttachmentUploaded)
VELK_TYPES_JSON_DEFINE(ConversationFiles)

}  // namespace velk::types
