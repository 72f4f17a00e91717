#pragma once
// Speech on the brain service: its configuration, transcription of a recording, and
// synthesis as a job of parts that are polled until their audio is ready. Every call
// goes through the REST transport of `brainclient`.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "brainclient/brainclient.hpp"
#include "types/speech.hpp"

namespace velk::speechclient {

/// One fetched part (in memory only).
struct SpeechPartAudio {
  std::string Data;  // encoded audio bytes
  std::string ContentType;
  std::string Model;
  std::string Voice;
};

/// The caller's player for SpeakOrdered: (index from 0, total, audio).
using SpeakPartFunc = std::function<Status(int index, int total, const SpeechPartAudio& audio)>;

/// Largest part body read; the rest is dropped.
inline constexpr std::size_t MaxSpeakPartBytes = 10 * 1024 * 1024;

/// Whether a failed part poll is worth retrying: 429/502/503/504 statuses, network
/// time-outs and broken connections; never 401, other statuses or a cancellation.
bool isTransientSpeakErr(const std::optional<Error>& err);

/// The speech endpoints over one transport. Not changed after construction; safe to
/// use from several threads at once.
struct Client {
  brainclient::Transport Transport;
  /// Step of the linear back-off between transient failures of a part poll.
  std::chrono::milliseconds SpeakBackoff{200};

  Result<types::SpeechConfigResponse> SpeechConfig(const Context& ctx) const;
  Result<types::SpeechTranscript> Transcribe(const Context& ctx, std::string_view audio, std::string_view filename,
                                             std::string_view language) const;
  Result<types::SpeechSpeakJob> Speak(const Context& ctx, std::string_view text, std::string_view voice,
                                      std::string_view format) const;
  /// The part's audio; nullopt while the service is still rendering it (202).
  Result<std::optional<SpeechPartAudio>> GetSpeakPart(const Context& ctx, std::string_view partID) const;
  /// Speaks `text`: fetches the parts one ahead of playback and hands each to `fn`,
  /// in order, on the calling thread. `poll` <= 0 means 100 ms.
  Status SpeakOrdered(const Context& ctx, std::string_view text, std::string_view voice, std::string_view format,
                      std::chrono::milliseconds poll, const SpeakPartFunc& fn) const;
  /// Polls one part until it has audio, retrying transient failures with back-off.
  Result<SpeechPartAudio> waitSpeakPart(const Context& ctx, const std::string& partID,
                                        std::chrono::milliseconds poll) const;
};

}  // namespace velk::speechclient
