#include "base/url.hpp"

namespace velk {

namespace {

std::string redactOne(std::string_view url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto hostEnd = url.find_first_of("/?#", start);
  auto at = url.rfind('@', hostEnd == std::string_view::npos ? url.size() : hostEnd);
  if (at == std::string_view::npos || at < start) return std::string(url);
  auto colon = url.find(':', start);
  std::string out(url.substr(0, start));
  if (colon != std::string_view::npos && colon < at) out += url.substr(start, colon + 1 - start);
  out += "xxxxx";
  out += url.substr(at);
  return out;
}

}  // namespace

std::string redactURL(std::string_view url) {
  std::string out;
  for (;;) {
    auto comma = url.find(',');
    out += redactOne(url.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    out += ',';
    url.remove_prefix(comma + 1);
  }
}

}  // namespace velk
