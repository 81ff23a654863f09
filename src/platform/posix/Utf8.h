// UTF-8 helpers of the POSIX build, where the ANSI code page is UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// Appends the code point's UTF-8 form.
void AppendUtf8(std::uint32_t cp, std::string& out);
/// Decodes UTF-16LE bytes; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const std::string& bytes);

}  // namespace platform
