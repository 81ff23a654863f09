// Text and hostile input: names outside the code page, quotes, line ends
// and separators in names and in the setting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "EndToEnd.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using TestSupport::Concat;
using TestSupport::EndToEnd;
using TestSupport::Join;
using TestSupport::kEvalApp;
using TestSupport::PathExists;

// A registry file that sets CurveFitDir to units, as REG_EXPAND_SZ (any UTF-16
// text, an unpaired surrogate included), in the form `reg export` writes.
std::string CurveFitDirExport(const std::u16string& units) {
  std::string hex;
  for (const char16_t unit : units) {
    for (const unsigned byte : {unit & 0xFFU, unsigned{unit} >> 8}) {
      hex += "0123456789abcdef"[byte >> 4];
      hex += "0123456789abcdef"[byte & 15];
      hex += ',';
    }
  }
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvanta\\Quarvel\\1\\EvalApp]\r\n"
      u"\"CurveFitDir\"=hex(2):" +
      std::u16string(hex.begin(), hex.end()) + u"00,00\r\n\r\n";
  std::string file = "\xFF\xFE";
  for (const char16_t unit : text) {
    file += static_cast<char>(unit & 0xFF);
    file += static_cast<char>(unit >> 8);
  }
  return file;
}

TEST_F(EndToEnd, AQuoteInAFileNameCannotAddArgumentsForTheTool) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  // No backslash before the quote: a name holding one is no library.
  const std::string path = Join(library_, "Vellicor\" -extra x.dll");
  try {
    TestSupport::WriteBytes(path, "library");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "file names cannot hold a quote here";
  }

  EXPECT_EQ(Run({}).ExitCode, 0);
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0][0], "arg=" + path);
  EXPECT_THAT(runs[0][1], StartsWith("cwd="));
  // The log shows the command line Windows would be given: the quote escaped
  // with a backslash, so the path stays one argument.
  EXPECT_THAT(RunLines(), ::testing::Contains("Call registering:  \"" + library_ +
                                              R"(/Vellicor\" -extra x.dll")"));
}

// Names the ANSI code page cannot write: the tool gets them whole; the log,
// written in that code page, shows what the system's conversion makes of them.
TEST_F(EndToEnd, NamesOutsideTheCodePageAreRegisteredAndRetired) {
  const std::string library = Join(root_ / "Квартал", "CurveFit");
  TestSupport::MakeDir(Join(library, "Vellicor_mcr"));
  registry_.SetString(kEvalApp, "CurveFitDir", library);
  InstallTool(library);
  const std::string older = AddLibrary(library, "Vellicor_Ж1.dll", 2019);
  const std::string newest = AddLibrary(library, "Vellicor_Ж2.dll", 2024);

  const auto runs = RegisterThenRetire();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + newest);
  EXPECT_EQ(runs[0][1], "cwd=" + library);
  EXPECT_THAT(runs[1], ::testing::IsSupersetOf(std::vector<std::string>{"arg=/u", "arg=" + older}));
  EXPECT_FALSE(PathExists(older));
  EXPECT_TRUE(PathExists(newest));
  EXPECT_FALSE(PathExists(Join(library, "Vellicor_mcr")));
  const std::string log = TestSupport::ReadBytes(Join(start_, "Lumedrin.log"));
  EXPECT_THAT(log,
              ::testing::HasSubstr("\r\nGet latest curvefit dll: " + ShownInLog(newest) + "\r\n"));
  EXPECT_THAT(log,
              ::testing::HasSubstr("\r\nDirectory " + ShownInLog(Join(library, "Vellicor_mcr")) +
                                   " deleted\r\n"));
}

// A library folder with the tool, two libraries (2019, 2024) and a runtime folder.
void MakeLibraryFolder(const std::string& folder) {
  TestSupport::MakeDir(Join(folder, "Vellicor_mcr"));
  TestSupport::InstallStandIn(Join(folder, "mwregsvr.exe"));
  for (const auto& [name, year] : {std::pair{"Vellicor1.dll", 2019}, {"Vellicor2.dll", 2024}}) {
    TestSupport::WriteBytes(Join(folder, name), std::string("library ") + name);
    TestSupport::SetLocalWriteTime(Join(folder, name), year, 4, 1, 9, 30, 0);
  }
}

// The setting names base + U+D800 (an unpaired surrogate), which once was
// converted to base + U+FFFD, the decoy folder beside it, a folder the run
// must never touch. A registry value holds any UTF-16 text, so the setting
// comes from a registry file as `reg export` writes it.
struct SurrogateSetting {
  std::string Base;
  std::string Decoy = Base + "\xEF\xBF\xBD";  // U+FFFD
  std::string Named = Base + "\xED\xA0\x80";  // U+D800, as WTF-8
  /// The registry file that sets CurveFitDir to Base and an unpaired U+D800.
  std::string Export() const {
    return CurveFitDirExport(std::u16string(Base.begin(), Base.end()) + char16_t{0xD800});
  }
};

// Only the decoy folder is there: the run finds nothing, and the decoy stays
// as it was.
TEST_F(EndToEnd, AnUnpairedSurrogateInTheSettingRedirectsNothing) {
  const SurrogateSetting setting{root_ / "Lib"};
  ASSERT_EQ(setting.Base.find_first_not_of(
                " \\/:-_.0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  MakeLibraryFolder(setting.Decoy);
  const auto decoyNames = TestSupport::FolderNames(setting.Decoy);
  registry_.CreateKey(kEvalApp);  // removed again with the test's registry
  const std::string exported = root_ / "setting.reg";
  TestSupport::WriteBytes(exported, setting.Export());
  std::map<std::string, std::string> env;
  ASSERT_TRUE(LoadRegistryFile(exported, env));

  const auto runs = RegisterThenRetire(env);

  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[2],
            "Read curve fit dir: " + ShownInLog(setting.Named) + platform::kPathSeparator);
  EXPECT_EQ(TestSupport::FolderNames(setting.Decoy), decoyNames);
  EXPECT_THAT(runs, IsEmpty());
  EXPECT_EQ(lines.back(), "No old dll found! Exit!!");
}

// The folder the setting names is there beside the decoy: the run registers
// and retires in it, and in it alone.
TEST_F(EndToEnd, AnUnpairedSurrogateInTheSettingNamesItsOwnFolder) {
  if (!OnPosix()) {
    GTEST_SKIP() << "Wine keeps names in UTF-8 on the host, where no unpaired surrogate fits";
  }
  const SurrogateSetting setting{root_ / "Lib"};
  MakeLibraryFolder(setting.Decoy);
  MakeLibraryFolder(setting.Named);
  const auto decoyNames = TestSupport::FolderNames(setting.Decoy);
  registry_.CreateKey(kEvalApp);  // removed again with the test's registry
  const std::string exported = root_ / "setting.reg";
  TestSupport::WriteBytes(exported, setting.Export());
  std::map<std::string, std::string> env;
  ASSERT_TRUE(LoadRegistryFile(exported, env));

  const auto runs = RegisterThenRetire(env);

  const std::string shown = ShownInLog(setting.Named) + platform::kPathSeparator;
  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[2], "Read curve fit dir: " + shown);
  EXPECT_EQ(TestSupport::FolderNames(setting.Decoy), decoyNames);
  for (const auto& run : runs) {
    for (const auto& line : run) EXPECT_EQ(line.find(setting.Decoy), std::string::npos) << line;
  }
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + Join(setting.Named, "Vellicor2.dll"));
  EXPECT_THAT(TestSupport::FolderNames(setting.Named),
              ElementsAre("Vellicor2.dll", "mwregsvr.exe"));
  EXPECT_EQ(lines.back(), "Directory " + shown + "Vellicor_mcr deleted");
}

// A setting's line ends are written as blanks: the lines it holds are never
// the program's.
TEST_F(EndToEnd, LineEndsInTheSettingForgeNoLine) {
  const std::string forged = Join(Join(SystemFolder(), "system32"), "kernel32.dll");
  registry_.SetString(kEvalApp, "CurveFitDir", library_ + "\r\nFile " + forged + " deleted\n", 2);
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);

  EXPECT_EQ(Run({"/u"}).ExitCode, 0);

  const std::string shown = library_ + "  File " + forged + " deleted " + platform::kPathSeparator;
  EXPECT_THAT(RunLines(),
              ElementsAreArray(Concat(Head("Unregistering", shown),
                                      {"Get all old curvefit dlls.", "No old dll found! Exit!!"})));
}

// A name holding a backslash (a POSIX name may) is no library: joined to its
// folder on Windows it would name Vellicor\x.dll below a folder Vellicor.
TEST_F(EndToEnd, ANameHoldingAPathSeparatorIsNoLibrary) {
  if (!OnPosix()) GTEST_SKIP() << "no name holds a backslash here";
  PointRegistryAtLibrary();
  InstallTool(library_);
  const std::string older = AddLibrary(library_, "Vellicor1.dll", 2019);
  const std::string real = AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string odd = AddLibrary(library_, "Vellicor\\x.dll", 2025);
  const std::string oddOlder = AddLibrary(library_, "Vellicor\\y.dll", 2011);
  TestSupport::MakeDir(Join(library_, "Vellicor"));
  const std::string named = AddLibrary(Join(library_, "Vellicor"), "x.dll", 2011);

  const auto runs = RegisterThenRetire();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0][0], "arg=" + real);
  EXPECT_EQ(runs[1][1], "arg=" + older);
  EXPECT_FALSE(PathExists(older));
  for (const auto& kept : {real, odd, oddOlder, named}) EXPECT_TRUE(PathExists(kept)) << kept;
  EXPECT_EQ(TestSupport::ReadBytes(named), "library x.dll");
}

// In the autumn's repeated hour the newer library keeps the later stamp:
// every file's time takes today's offset from UTC, as Windows takes it,
// not each file's own daylight-saving offset (TZ is POSIX's; Windows reads
// its own zone, where the order holds the same).
TEST_F(EndToEnd, TheNewerLibraryStaysNewerInTheRepeatedAutumnHour) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  // 02:30 summer time, then 02:10 winter time, forty minutes later.
  const std::string older = Join(library_, "Vellicor_a.dll");
  const std::string newer = Join(library_, "Vellicor_b.dll");
  TestSupport::WriteBytes(older, "older");
  TestSupport::WriteBytes(newer, "newer");
  TestSupport::SetUtcWriteTime(older, 2024, 10, 27, 0, 30, 0);
  TestSupport::SetUtcWriteTime(newer, 2024, 10, 27, 1, 10, 0);

  const auto result = Run({"/status"}, {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});

  EXPECT_EQ(result.ExitCode, 0) << result.StdErr;
  const auto runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0][0], "arg=" + newer);
}

}  // namespace
