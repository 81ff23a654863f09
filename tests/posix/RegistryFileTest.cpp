/*
 * Feeds registry file texts to ParseRegistryFile and checks the map of keys and values it returns.
 * The tests cover the value forms with their types and bytes, the UTF-16 strings of the version
 * 5.00 format, and a table of lines to skip or accept. Find looks values up, and Bytes builds the
 * data they are compared with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/RegistryFile.h"

namespace {

using Platform::ParseRegistryFile;
using Platform::RegistryFileKeys;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The lookup is exact, so callers pass key and name in lower case, as the parser stores them. The
// pointer leads into keys and is valid only as long as that map is.
const Platform::RegistryFileValue* Find(const RegistryFileKeys& keys, const std::string& key,
                                        const std::string& name) {
  const auto k = keys.find(key);
  if (k == keys.end()) return nullptr;
  const auto v = k->second.find(name);
  return v == k->second.end() ? nullptr : &v->second;
}

TEST(RegistryFile, ReadsEveryValueForm) {
  const auto keys = ParseRegistryFile(
      "REGEDIT4\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp]\r\n"
      "\"Text\"=\"C:\\\\Lib \\\"x\\\"\"\r\n"
      "\"Number\"=dword:0000000a\r\n"
      "\"Blob\"=hex:01,02,ff\r\n"
      "\"Expand\"=hex(2):25,41,25,\\\r\n"
      "  00\r\n"
      "\"Multi\"=hex(7):61,00,62,00,00\r\n"
      "@=\"default\"\r\n");
  const std::string key = "software\\corvanta\\quarvel\\1\\evalapp";
  // ASSERT ends the test on null, since the next lines dereference the result.
  ASSERT_NE(Find(keys, key, "text"), nullptr);
  EXPECT_EQ(Find(keys, key, "text")->Type, 1U);
  // The explicit length keeps the terminating zero, which a plain literal would lose: ten
  // characters after unescaping and one zero make 11.
  EXPECT_EQ(Find(keys, key, "text")->Data, Bytes(std::string("C:\\Lib \"x\"\0", 11)));
  // The dword is hexadecimal and stored low byte first, so 0000000a gives 10, 0, 0, 0.
  EXPECT_EQ(Find(keys, key, "number")->Data, (std::vector<std::uint8_t>{10, 0, 0, 0}));
  EXPECT_EQ(Find(keys, key, "blob")->Data, (std::vector<std::uint8_t>{1, 2, 0xff}));
  EXPECT_EQ(Find(keys, key, "expand")->Type, 2U);
  // Under REGEDIT4 a hex(2) list holds single-byte text: 25,41,25 is "%A%", and the backslash at
  // the line's end brings in the closing 00 from the next line.
  EXPECT_EQ(Find(keys, key, "expand")->Data, Bytes(std::string("%A%\0", 4)));
  EXPECT_EQ(Find(keys, key, "multi")->Type, 7U);
  EXPECT_EQ(Find(keys, key, "")->Data, Bytes(std::string("default\0", 8)));
  // Parents of a listed key exist, as after an import.
  EXPECT_NE(keys.find("software\\corvanta"), keys.end());
}

TEST(RegistryFile, VersionFiveHexStringsAreUtf16) {
  const auto keys = ParseRegistryFile(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\Soft]\n"
      "\"E\"=hex(2):fc,00,00,00\n");
  ASSERT_NE(Find(keys, "soft", "e"), nullptr);
  // The pair fc,00 is U+00FC, low byte first, which takes two bytes in UTF-8; with the terminator,
  // four bytes become three.
  EXPECT_EQ(Find(keys, "soft", "e")->Data, Bytes(std::string("\xC3\xBC\0", 3)));
}

TEST(RegistryFile, SkipsWhatItCannotRead) {
  struct Case {
    const char* Name;
    std::string Text;
    bool HasValue;
  };
  const std::string head = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n";
  // A garbage line does not end the reading, and an empty hex list is a value without bytes, not a
  // bad one.
  const Case cases[] = {
      {"no header", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"x\"\n", false},
      {"another root", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"x\"\n", false},
      {"a key to delete", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"x\"\n", false},
      {"a value to delete", head + "\"V\"=-\n", false},
      {"an unclosed string", head + "\"V\"=\"x\n", false},
      {"text after the string", head + "\"V\"=\"x\" y\n", false},
      {"a bad dword", head + "\"V\"=dword:xyz\n", false},
      {"a long dword", head + "\"V\"=dword:123456789\n", false},
      {"a bad hex list", head + "\"V\"=hex:1,zz\n", false},
      {"an odd hex type", head + "\"V\"=hex(:00\n", false},
      {"no equals sign", head + "\"V\" \"x\"\n", false},
      {"an empty key name", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\K]\n\"V\"=\"x\"\n", false},
      {"garbage before a good line", head + "garbage\n\"V\"=\"x\"\n", true},
      {"an empty hex list", head + "\"V\"=hex:\n", true},
  };
  for (const auto& c : cases) {
    const auto keys = ParseRegistryFile(c.Text);
    EXPECT_EQ(Find(keys, "k", "v") != nullptr, c.HasValue) << c.Name;
  }
}

}  // namespace
