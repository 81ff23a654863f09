// The Windows build's text and path forms, tested where they are built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32/Win32.h"

namespace {

// Each form of a path that the wide file calls take, and its \\?\ form.
TEST(ExtendedForm, EveryFormOfAPathGivesItsPlainOneBehindTheLongPrefix) {
  struct Case {
    const wchar_t* Full;
    const wchar_t* Extended;
  };
  const Case cases[] = {
      {L"C:\\Lib\\Vellicor1.dll", L"\\\\?\\C:\\Lib\\Vellicor1.dll"},
      {L"\\\\?\\C:\\Lib\\Vellicor1.dll", L"\\\\?\\C:\\Lib\\Vellicor1.dll"},
      // The folder's own separator and the one joined to it.
      {L"\\\\?\\C:\\Lib\\\\Vellicor1.dll", L"\\\\?\\C:\\Lib\\Vellicor1.dll"},
      {L"\\\\?\\C:\\Lib\\\\\\Vellicor_mcr", L"\\\\?\\C:\\Lib\\Vellicor_mcr"},
      {L"\\\\.\\C:\\Lib\\Vellicor_mcr", L"\\\\?\\C:\\Lib\\Vellicor_mcr"},
      {L"\\\\.\\C:\\Lib\\\\Vellicor_mcr", L"\\\\?\\C:\\Lib\\Vellicor_mcr"},
      {L"\\\\server\\share\\Lib\\Vellicor_mcr", L"\\\\?\\UNC\\server\\share\\Lib\\Vellicor_mcr"},
      {L"\\\\?\\UNC\\server\\share\\Lib\\Vellicor_mcr",
       L"\\\\?\\UNC\\server\\share\\Lib\\Vellicor_mcr"},
      {L"\\\\?\\UNC\\server\\share\\Lib\\\\Vellicor_mcr",
       L"\\\\?\\UNC\\server\\share\\Lib\\Vellicor_mcr"},
      {L"\\\\.\\UNC\\server\\share\\Lib", L"\\\\?\\UNC\\server\\share\\Lib"},
      {L"\\\\?\\Volume{0b2c2d5a-0000-0000-0000-100000000000}\\Lib",
       L"\\\\?\\Volume{0b2c2d5a-0000-0000-0000-100000000000}\\Lib"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ExtendedForm(c.Full), c.Extended) << platform::Narrow(c.Full);
  }
}

TEST(Text, NamesConvertWithoutLossOrNotAtAll) {
  const std::wstring lone = L"C:\\Lib" + std::wstring(1, wchar_t{0xD800});
  EXPECT_EQ(platform::Narrow(lone), "C:\\Lib\xED\xA0\x80");
  EXPECT_EQ(platform::Widen("C:\\Lib\xED\xA0\x80"), lone);
  EXPECT_EQ(platform::Widen("C:\\Lib\xEF\xBF\xBD"), L"C:\\Lib\xFFFD");
  // Text that is not WTF-8 names nothing, rather than a folder with U+FFFD.
  EXPECT_EQ(platform::Widen("C:\\Lib\xFF"), L"");
}

}  // namespace
