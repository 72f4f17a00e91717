#pragma once
// Small answers of the brain service: the minted activity channel, a stored
// attachment and a conversation's file listing.

#include <cstdint>
#include <string>

#include "base/time.hpp"
#include "types/codec.hpp"

namespace velk::types {

struct ActivityChannelMinted {
  std::string ActivityChannelID;
  Time RegisteredAt;
};
VELK_TYPES_JSON(ActivityChannelMinted);

struct AttachmentUploaded {
  std::string AttachmentID;
  std::string Filename;
  std::string MimeType;
  std::int64_t SizeBytes = 0;  // the stored size
  Time CreatedAt;
};
VELK_TYPES_JSON(AttachmentUploaded);

/// The workspace listing of a conversation, as the service writes it.
struct ConversationFiles {
  std::string Content;
};
VELK_TYPES_JSON(ConversationFiles);

}  // namespace velk::types
