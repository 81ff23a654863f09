/*
 * Feeds registry export text to the parser and looks up what it kept. The result maps a key path
 * to its values, with paths and value names in lower case and the HKEY_LOCAL_MACHINE root left
 * off, so the lookups here are written that way. The tests cover the value forms, the two header
 * versions and their text encodings, lines that are skipped while reading goes on, and very long
 * key lines and hex lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/RegistryFile.h"

namespace {

using platform::ParseRegistryFile;
using platform::RegistryFileKeys;

// Takes a std::string, not a C string, so that the closing NUL stored with text values can be part
// of the expected bytes.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Gives null when either the key or the value is absent. The names must already be in lower case,
// and the default value has the empty name. The pointer leads into keys, so the map must outlive
// it.
const platform::RegistryFileValue* Find(const RegistryFileKeys& keys, const std::string& key,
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
  ASSERT_NE(Find(keys, key, "text"), nullptr);
  EXPECT_EQ(Find(keys, key, "text")->Type, 1U);
  // The length is given because a plain literal would stop at the NUL: ten characters of C:\Lib
  // "x" and the terminator make 11.
  EXPECT_EQ(Find(keys, key, "text")->Data, Bytes(std::string("C:\\Lib \"x\"\0", 11)));
  // A dword is stored low byte first, so 0000000a becomes 10, 0, 0, 0.
  EXPECT_EQ(Find(keys, key, "number")->Data, (std::vector<std::uint8_t>{10, 0, 0, 0}));
  EXPECT_EQ(Find(keys, key, "blob")->Data, (std::vector<std::uint8_t>{1, 2, 0xff}));
  EXPECT_EQ(Find(keys, key, "expand")->Type, 2U);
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
  // Under this header the four hex bytes are two UTF-16 units, U+00FC and NUL. They are stored as
  // UTF-8: C3 BC and a single 00. Under REGEDIT4 the same form is taken byte for byte, as the %A%
  // value above shows.
  EXPECT_EQ(Find(keys, "soft", "e")->Data, Bytes(std::string("\xC3\xBC\0", 3)));
}

// A lone surrogate stays itself (as WTF-8), never U+FFFD, which names another
// folder; in a hex string as in a whole file in UTF-16.
TEST(RegistryFile, AnUnpairedSurrogateIsKeptWhole) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n"
      u"[HKEY_LOCAL_MACHINE\\Soft]\r\n"
      u"\"E\"=hex(2):4c,00,00,d8,00,00\r\n"
      u"\"T\"=\"L" +
      std::u16string(1, char16_t{0xDC00}) + u"\"\r\n";
  // The byte order mark FF FE announces little-endian UTF-16, so the loop writes the low byte of
  // each unit first.
  std::string file = "\xFF\xFE";
  for (const char16_t unit : text) {
    file += static_cast<char>(unit & 0xFF);
    file += static_cast<char>(unit >> 8);
  }
  const auto keys = ParseRegistryFile(file);
  ASSERT_NE(Find(keys, "soft", "e"), nullptr);
  // Units 004C, D800 and 0000 become 4C, ED A0 80 and 00: five bytes.
  EXPECT_EQ(Find(keys, "soft", "e")->Data, Bytes(std::string("L\xED\xA0\x80\0", 5)));
  ASSERT_NE(Find(keys, "soft", "t"), nullptr);
  EXPECT_EQ(Find(keys, "soft", "t")->Data, Bytes(std::string("L\xED\xB0\x80\0", 5)));
}

TEST(RegistryFile, SkipsWhatItCannotRead) {
  struct Case {
    const char* Name;
    std::string Text;
    bool HasValue;
  };
  const std::string head = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n";
  // The map's paths carry no root, so a value taken from HKEY_CURRENT_USER\K would turn up under
  // "k" as well; its absence shows that the root was checked. The last two rows show that a bad
  // line does not close the open key, and that an empty hex list is still a value.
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

// A key line names at most 512 levels, as a Windows registry holds; a deeper
// one is skipped like any line that cannot be read, and the lines after it
// still count.
TEST(RegistryFile, ReadsLongKeyLines) {
  struct Case {
    const char* Name;
    std::size_t Depth;
    std::size_t NameLength;
    bool Opens;
  };
  const Case cases[] = {
      {"100 KB of one-letter names", 51200, 1, false},
      {"200 KB of one-letter names", 102400, 1, false},
      {"512 levels", 512, 1, true},
      {"513 levels", 513, 1, false},
      {"200 KB in 400 long names", 400, 511, true},
      {"one 200 KB name", 1, 204800, true},
  };
  for (const auto& c : cases) {
    // Both paths are built with a leading backslash: path needs it after the root name, while the
    // lookup drops it from lower with substr(1).
    std::string path;
    std::string lower;
    for (std::size_t i = 0; i < c.Depth; ++i) {
      path += "\\" + std::string(c.NameLength, 'N');
      lower += "\\" + std::string(c.NameLength, 'n');
    }
    const auto keys = ParseRegistryFile("REGEDIT4\n[HKEY_LOCAL_MACHINE" + path +
                                        "]\n\"V\"=\"x\"\n[HKEY_LOCAL_MACHINE\\After]\n"
                                        "\"W\"=dword:00000001\n");
    // At 512 levels the map holds 512 keys and "after", 513 in all. At 513 levels it holds "after"
    // alone, so a refused line leaves none of its parents behind.
    EXPECT_EQ(Find(keys, lower.substr(1), "v") != nullptr, c.Opens) << c.Name;
    // The key itself, each of its parents, and "after".
    EXPECT_EQ(keys.size(), (c.Opens ? c.Depth : 0) + 1) << c.Name;
    EXPECT_NE(Find(keys, "after", "w"), nullptr) << c.Name;
  }
}

TEST(RegistryFile, ReadsLongHexContinuations) {
  struct Case {
    const char* Name;
    std::string Indent;
    std::size_t BytesPerLine;
    std::size_t Lines;
    std::string LineEnd;
  };
  // A short line is five characters, two digits, a comma, a backslash and a newline, so 32,768 of
  // them make 160 KB.
  const Case cases[] = {
      {"160 KB in short lines", "", 1, 32768, "\n"},
      {"640 KB in short lines", "", 1, 131072, "\n"},
      {"100,000 lines as regedit writes them", "  ", 25, 100000, "\r\n"},
  };
  const char digits[] = "0123456789abcdef";
  for (const auto& c : cases) {
    std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:";
    std::vector<std::uint8_t> expected;
    for (std::size_t line = 0; line < c.Lines; ++line) {
      text += c.Indent;
      for (std::size_t i = 0; i < c.BytesPerLine; ++i) {
        // The values run 0, 7, 14 and so on, wrapping at 256, and repeat only after 256 bytes, so
        // a lost, doubled or swapped line shows in the comparison.
        const auto byte = static_cast<std::uint8_t>(expected.size() * 7);
        text += digits[byte >> 4];
        text += digits[byte & 15];
        text += ',';
        expected.push_back(byte);
      }
      text += "\\" + c.LineEnd;
    }
    // The last line has no backslash, which ends the list; finding "after" shows that the next
    // line is read as a value of its own.
    text += c.Indent + "ff" + c.LineEnd + "\"After\"=dword:00000001" + c.LineEnd;
    expected.push_back(0xff);
    const auto keys = ParseRegistryFile(text);
    ASSERT_NE(Find(keys, "k", "v"), nullptr) << c.Name;
    EXPECT_EQ(Find(keys, "k", "v")->Type, 3U) << c.Name;
    EXPECT_EQ(Find(keys, "k", "v")->Data, expected) << c.Name;
    EXPECT_NE(Find(keys, "k", "after"), nullptr) << c.Name;
  }
}

}  // namespace
