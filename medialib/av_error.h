// The exception type raised by the engine with its fixed English messages.
#pragma once

#include <stdexcept>
#include <string>

class EAVError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// printf-style formatting of the engine's messages ("Load %s failed!").
std::string FormatMessage(const char* format, const std::string& a);
std::string FormatMessage(const char* format, const std::string& a, const std::string& b);
