/*
 * Converts between UTF-16 and a UTF-8 form that also carries unpaired surrogates, so that any
 * UTF-16 text comes back unchanged. Encoding joins surrogate pairs and hands each code point to
 * AppendUtf8. Decoding checks each sequence as it reads it, and one bad sequence fails the whole
 * text.
 */
#include "platform/common/Wtf8.h"

namespace platform {

namespace {

bool IsLeadSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsTrailSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

// Expects cp to be at most 0x10FFFF and does not check it. 0x20AC takes three bytes: E2 82 AC.
void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Wtf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (IsLeadSurrogate(cp) && i + 1 < text.size() && IsTrailSurrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00U);
      ++i;
    }
    // A surrogate without its partner goes out as it stands, in three bytes: D800 as ED A0 80.
    AppendUtf8(cp, out);
  }
  return out;
}

std::optional<std::u16string> Utf16FromWtf8(std::string_view text) {
  // The smallest code point that each sequence length may carry.
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto first = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (first < 0x80) {
      length = 1;
      cp = first;
    } else if ((first & 0xE0) == 0xC0) {
      length = 2;
      cp = first & 0x1FU;
    } else if ((first & 0xF0) == 0xE0) {
      length = 3;
      cp = first & 0x0FU;
    } else if ((first & 0xF8) == 0xF0) {
      length = 4;
      cp = first & 0x07U;
    } else {
      return std::nullopt;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3FU);
    }
    // Refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogates pass, since Wtf8FromUtf16
    // writes unpaired ones.
    if (cp < kLeast[length] || cp > 0x10FFFF) return std::nullopt;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

}  // namespace platform
