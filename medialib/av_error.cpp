/*
 * Builds message text in two snprintf passes, one to measure and one to write.
 */
#include "medialib/av_error.h"

#include <cstdio>
#include <vector>

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0)
    return {};
  // One more byte for the terminator: a 14-character text needs 15, and the returned string drops
  // it.
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::snprintf(buf.data(), buf.size(), format, args...);
  return std::string(buf.data(), static_cast<size_t>(n));
}

} // namespace

std::string FormatMessage(const char* format, const std::string& a) {
  return Format(format, a.c_str());
}

std::string FormatMessage(const char* format, const std::string& a, const std::string& b) {
  return Format(format, a.c_str(), b.c_str());
}
