#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/common/Wtf8.h"

namespace {

using platform::Utf16FromWtf8;
using platform::Wtf8FromUtf16;

// Every UTF-16 text converts, and back to the same units: a name holding an
// unpaired surrogate (Windows allows one) never becomes U+FFFD, another name.
TEST(Wtf8, EveryUtf16TextConvertsAndBackUnchanged) {
  struct Case {
    std::u16string Units;
    std::string Bytes;
  };
  const Case cases[] = {
      {u"", ""},
      {u"C:\\Lib", "C:\\Lib"},
      {u"\u00FC\u0416", "\xC3\xBC\xD0\x96"},
      {u"\uFFFD", "\xEF\xBF\xBD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {u"C:\\Lib" + std::u16string(1, char16_t{0xD800}), "C:\\Lib\xED\xA0\x80"},
      {std::u16string{char16_t{0xD800}, u'A'},
       "\xED\xA0\x80"
       "A"},
      {std::u16string(1, char16_t{0xDFFF}), "\xED\xBF\xBF"},
      // A trail before a lead is no pair: both stay on their own.
      {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xED\xB0\x80\xED\xA0\x80"},
      {std::u16string(1, char16_t{0}), std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wtf8FromUtf16(c.Units), c.Bytes) << testing::PrintToString(c.Bytes);
    EXPECT_EQ(Utf16FromWtf8(c.Bytes), c.Units) << testing::PrintToString(c.Bytes);
  }
}

// Bytes that no UTF-16 text gives are refused, never guessed at.
TEST(Wtf8, BytesThatNoUtf16TextGivesAreRefused) {
  const std::string refused[] = {
      "\x80",              // a continuation on its own
      "A\xC3",             // cut short
      "\xC3(",             // a sequence broken off
      "\xC0\x80",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xF0\x8F\xBF\xBF",  // overlong
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
      "\xF8\x88\x80\x80\x80",
  };
  for (const auto& bytes : refused) {
    EXPECT_EQ(Utf16FromWtf8(bytes), std::nullopt) << testing::PrintToString(bytes);
  }
}

// A text ending in a lead surrogate joined to one starting with a trail gives
// the pair, as the two joined in UTF-16 would.
TEST(Wtf8, JoinedSurrogatesGiveThePair) {
  EXPECT_EQ(Utf16FromWtf8("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600");
}

}  // namespace
