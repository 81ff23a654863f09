// WTF-8: UTF-8 that may also hold a surrogate on its own. A Windows name is
// any sequence of 16-bit units, unpaired surrogates included; as WTF-8 every
// one of them converts to the program's text and back unchanged, so no name
// turns into another on its way to a file call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// Appends the code point's UTF-8 form (a surrogate's too, as WTF-8 writes it).
void AppendUtf8(std::uint32_t cp, std::string& out);
/// UTF-16 as WTF-8: pairs as one code point, an unpaired surrogate on its own.
std::string Wtf8FromUtf16(std::u16string_view text);
/// WTF-8 as UTF-16; none for bytes that no UTF-16 text gives (a stray or
/// overlong byte sequence, a code point past U+10FFFF). A lead surrogate
/// followed by a trail surrogate joins into the pair, as the two texts joined
/// in UTF-16 would.
std::optional<std::u16string> Utf16FromWtf8(std::string_view text);

}  // namespace platform
