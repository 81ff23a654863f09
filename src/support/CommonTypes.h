// Types and run state shared by every module.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Platform.h"

/// A dynamic array of signed 32-bit integers.
using TIArray = std::vector<std::int32_t>;

/// The run mode: true after "/u" or "/U" as the first argument.
extern bool UnregisterMode;
/// True on the Windows NT platform family; picks the wide shell API.
extern bool UseWideApi;

/// An error that ends the run. It remembers where it was raised, for the report.
class ERunError : public std::runtime_error {
 public:
  __attribute__((noinline)) explicit ERunError(const std::string& message)
      : std::runtime_error(message), Address(__builtin_return_address(0)) {}
  const void* Address;
};

/// A fixed path text written with backslashes, in the platform's own form.
inline std::string NativePath(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = Platform::kPathDelimiter;
  }
  return text;
}
