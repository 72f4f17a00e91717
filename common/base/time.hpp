#pragma once
// Instants as the platform writes them: RFC 3339 with up to nine fractional digits,
// keeping the UTC offset the sender wrote so that display times stay in that offset.
// The zero time is January 1 of year 1, 00:00:00 UTC.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velk {

class Time {
 public:
  /// The zero time.
  Time() = default;

  static Time Now();  // local offset
  static Time FromUnix(std::int64_t sec, std::int32_t nsec = 0, std::int32_t offsetSeconds = 0);
  static Time FromSystem(std::chrono::system_clock::time_point tp, std::int32_t offsetSeconds = 0);
  /// Parses "2006-01-02T15:04:05.999999999Z07:00" forms.
  static Result<Time> Parse(std::string_view text);

  bool isZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  std::int64_t unix() const { return sec_; }
  std::int32_t nanos() const { return nsec_; }
  std::int32_t offset() const { return offset_; }
  std::chrono::system_clock::time_point system() const;

  Time truncateToSeconds() const { return FromUnix(sec_, 0, offset_); }
  Time add(std::chrono::nanoseconds d) const;
  /// Same instant written in UTC.
  Time utc() const { return FromUnix(sec_, nsec_, 0); }

  /// RFC 3339 with trailing zeros of the fraction dropped; "Z" for a zero offset.
  std::string rfc3339() const;
  /// "YYYY-MM-DD HH:MM" in the time's own offset.
  std::string display() const;

  /// Same instant (offsets may differ).
  bool operator==(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  auto operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }

 private:
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t sec_ = kZeroUnix;
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;  // seconds east of UTC
};

/// The display time of a page-facing record.
inline std::string displayTime(const Time& t) { return t.display(); }

template <class Json>
void to_json(Json& j, const Time& t) {
  j = t.rfc3339();
}

/// Throws nlohmann::json::other_error for text that is not RFC 3339.
template <class Json>
void from_json(const Json& j, Time& t) {
  auto parsed = Time::Parse(j.template get_ref<const std::string&>());
  if (!parsed) throw nlohmann::json::other_error::create(501, parsed.error().text(), &j);
  t = *parsed;
}

}  // namespace velk
