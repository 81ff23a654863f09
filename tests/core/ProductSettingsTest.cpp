/*
 * Checks how ReadLibraryFolder turns registry settings into a folder text, and how RegistryKey
 * opens keys and reads values. ReadLibraryFolder takes no argument, so each test sets up a
 * TestRegistry first and fills it before the code reads. The expected texts end in the platform's
 * own separator, which lets the same cases run on Windows and POSIX.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ProductSettings.h"
#include "platform/Platform.h"

namespace {

const char kProduct[] = "SOFTWARE\\Corvanta\\Quarvel\\1";
const char kEvalApp[] = "SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp";

// Gives the four bytes of a registry DWORD, lowest first: Dword(10) is 0A 00 00 00.
std::string Dword(std::uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

struct Case {
  const char* Name;
  std::function<void(TestSupport::TestRegistry&)> Setup;
  std::string Expected;
};

TEST(ReadLibraryFolder, FallsBackAsTheSettingsAllow) {
  const std::string d(1, platform::kPathSeparator);
  const std::string lib = "C:\\Lib";
  // Three outcomes are told apart. A missing EvalApp key or a value of the wrong type gives an
  // empty text. An existing key with no value, or an empty one, gives the separator alone. Any
  // other text gets a separator added even if it already ends in a backslash, and %ProgramFiles%
  // stays unexpanded.
  const Case cases[] = {
      {"no product key", [](auto&) {}, ""},
      {"product key without EvalApp", [](auto& r) { r.CreateKey(kProduct); }, ""},
      {"EvalApp without the value", [](auto& r) { r.CreateKey(kEvalApp); }, d},
      {"a folder", [&](auto& r) { r.SetString(kEvalApp, "CurveFitDir", lib); }, lib + d},
      {"a folder ending in a backslash",
       [&](auto& r) { r.SetString(kEvalApp, "CurveFitDir", lib + "\\"); }, lib + "\\" + d},
      {"an empty string", [](auto& r) { r.SetString(kEvalApp, "CurveFitDir", ""); }, d},
      {"text after a zero is dropped",
       [](auto& r) { r.SetValue(kEvalApp, "CurveFitDir", 1, std::string("ab\0cd\0", 6)); },
       "ab" + d},
      {"the value name in other case", [&](auto& r) { r.SetString(kEvalApp, "curvefitdir", lib); },
       lib + d},
      {"a DWORD", [](auto& r) { r.SetValue(kEvalApp, "CurveFitDir", 4, Dword(10)); }, ""},
      {"binary data", [](auto& r) { r.SetValue(kEvalApp, "CurveFitDir", 3, "\x01\x02"); }, ""},
      {"binary data of no size", [](auto& r) { r.SetValue(kEvalApp, "CurveFitDir", 3, ""); }, d},
      {"an unexpanded string",
       [](auto& r) { r.SetString(kEvalApp, "CurveFitDir", "%ProgramFiles%\\X", 2); },
       "%ProgramFiles%\\X" + d},
      {"the value on the product key instead",
       [&](auto& r) { r.SetString(kProduct, "CurveFitDir", lib); }, ""},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so that each case starts from its own registry; the first two rely on
    // EvalApp being absent.
    TestSupport::TestRegistry registry;
    c.Setup(registry);
    EXPECT_EQ(ReadLibraryFolder(), c.Expected) << c.Name;
  }
}

// The file was written by `reg export` on Windows (UTF-16LE, a hex(2) list
// continued over lines); both builds must read from it what Windows stores.
TEST(ReadLibraryFolder, ReadsAKeyExportedOnWindows) {
  TestSupport::TestRegistry registry;
  registry.CreateKey(kEvalApp);
  const std::string file = TestSupport::Join(
      TestSupport::Join(TestSupport::ExecutableDir(), "testdata"), "corvanta-export.reg");
  ASSERT_TRUE(TestSupport::ImportRegistryFile(file));
  const std::string u = TestSupport::Utf8Text(L"\u00fc");

  EXPECT_EQ(ReadLibraryFolder(),
            "C:\\Program Files\\Quarvel Lab\\Kurven Ordner " + u + platform::kPathSeparator);

  platform::RegistryKey key;
  // RegistryKey is given the path with a leading backslash, while TestRegistry takes it without
  // one.
  ASSERT_TRUE(key.Open(std::string("\\") + kEvalApp));
  const auto expandable = key.Value("CurveFitTemplate");
  ASSERT_TRUE(expandable);
  EXPECT_EQ(expandable->kind, platform::RegistryValue::Kind::Text);
  EXPECT_EQ(expandable->text,
            "%ProgramFiles%\\Quarvel Lab\\Kurven Ordner f" + u + "r sehr lange Pfade\\Vellicor");
  const auto number = key.Value("Build");
  ASSERT_TRUE(number);
  // A number is no text, so its kind is Other, but its size is still reported: four bytes for a
  // DWORD.
  EXPECT_EQ(number->kind, platform::RegistryValue::Kind::Other);
  EXPECT_EQ(number->size, 4U);
}

TEST(RegistryKey, OpeningAnotherKeyClosesTheOneThatWasOpen) {
  TestSupport::TestRegistry registry;
  registry.SetString(kProduct, "CurveFitDir", "C:\\Product");
  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(std::string("\\") + kProduct));
  ASSERT_TRUE(key.Value("CurveFitDir"));
  // EvalApp was not created here, so this Open fails. The product key still holds CurveFitDir, so
  // the empty read that follows shows that even a failed Open lets go of the earlier key.
  EXPECT_FALSE(key.Open(std::string("\\") + kEvalApp));
  EXPECT_FALSE(key.Value("CurveFitDir"));
}

}  // namespace
