// UTF-8 helpers of the POSIX build, where the ANSI code page is UTF-8.
#pragma once

#include <string>

#include "platform/common/Wtf8.h"

namespace platform {

/// Decodes UTF-16LE bytes as WTF-8, so that an unpaired surrogate stays itself.
std::string Utf16LeToUtf8(const std::string& bytes);

}  // namespace platform
