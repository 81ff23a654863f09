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
  EXPECT_EQ(*platform::Widen("C:\\Lib\xED\xA0\x80"), lone);
  EXPECT_EQ(*platform::Widen("C:\\Lib\xEF\xBF\xBD"), L"C:\\Lib\xFFFD");
  // Text that is not WTF-8 names nothing: an error, never the empty name that
  // would stand for the current folder or a key's root.
  for (const auto& path : {platform::Widen("C:\\Lib\xFF"), platform::ExtendedPath("C:\\Lib\xFF")}) {
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().code, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

// A relative path is put below the current folder, as the system puts it,
// and takes the long form: with it, its length never meets the limit.
TEST(Text, ARelativePathIsPutBelowTheCurrentFolder) {
  const std::wstring current = [] {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
  }();
  const std::string relative(MAX_PATH, 'r');
  const auto extended = platform::ExtendedPath(relative);
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->rfind(L"\\\\?\\", 0), 0U) << platform::Narrow(*extended);
  EXPECT_EQ(extended->size(), 4 + current.size() + 1 + relative.size());
}

TEST(Text, ASystemErrorWithoutTextSaysItsCode) {
  EXPECT_EQ(platform::SystemErrorText(0x2000FFFF), "error 536936447");
  EXPECT_FALSE(platform::SystemErrorText(ERROR_ACCESS_DENIED).empty());
  EXPECT_NE(platform::SystemErrorText(ERROR_ACCESS_DENIED).back(), '.');
}

}  // namespace
