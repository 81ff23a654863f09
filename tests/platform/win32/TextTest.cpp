// The Windows build's text and path forms, tested where they are built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32/Win32.h"
#include "TestSupport.h"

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

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

// A relative path is put below the current folder, as the system puts it,
// and takes the long form: with it, its length never meets the limit. Below
// a current folder longer than MAX_PATH, the full form outgrows the first
// buffer that GetFullPathNameW is given.
TEST(Text, ARelativePathIsPutBelowTheCurrentFolder) {
  const TestSupport::TempDir temp;
  const std::string deep = TestSupport::Join(temp.Path(), std::string(150, 'd'));
  TestSupport::MakeDir(deep);
  TestSupport::MakeDir(TestSupport::Join(deep, std::string(150, 'e')));
  const std::wstring before = CurrentFolder();
  for (const std::string& current : {temp.Path(), TestSupport::Join(deep, std::string(150, 'e'))}) {
    SCOPED_TRACE(current.size() < MAX_PATH ? "a short current folder" : "a long current folder");
    const auto wide = platform::ExtendedPath(current);
    ASSERT_TRUE(wide);
    if (!SetCurrentDirectoryW(wide->c_str())) {
      GTEST_SKIP() << "a current folder past MAX_PATH needs long paths turned on";
    }
    // The folder as the system gives it back, in its plain form.
    std::wstring folder = CurrentFolder();
    if (folder.rfind(L"\\\\?\\", 0) == 0) folder.erase(0, 4);
    const std::string relative(MAX_PATH, 'r');
    const auto extended = platform::ExtendedPath(relative);
    SetCurrentDirectoryW(before.c_str());
    ASSERT_TRUE(extended);
    EXPECT_EQ(*extended,
              L"\\\\?\\" + folder + L"\\" + std::wstring(relative.begin(), relative.end()));
  }
}

TEST(Text, ASystemErrorWithoutTextSaysItsCode) {
  EXPECT_EQ(platform::SystemErrorText(0x2000FFFF), "error 536936447");
  EXPECT_FALSE(platform::SystemErrorText(ERROR_ACCESS_DENIED).empty());
  EXPECT_NE(platform::SystemErrorText(ERROR_ACCESS_DENIED).back(), '.');
}

}  // namespace
