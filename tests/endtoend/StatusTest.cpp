// The mode and the status switch, and the status each kind of run ends with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using TestSupport::Concat;
using TestSupport::EndToEnd;
using TestSupport::Join;
using TestSupport::kEvalApp;
using TestSupport::PathExists;

// The mode comes from the first argument alone; "/status", in any case, from
// either of the first two, and only then does the run end with its status
// and its status line. Here no library is found: 2 when registering, 0 when
// retiring (no older library is no failure).
TEST_F(EndToEnd, TheModeComesFromTheFirstArgumentAndTheStatusSwitchFromTheFirstTwo) {
  struct Case {
    std::vector<std::string> Args;
    const char* Mode;
    int Status;  // -1: no status asked for, the exit status is 0 and no line says it
  };
  const Case cases[] = {
      {{}, "Registering", -1},
      {{"/u"}, "Unregistering", -1},
      {{"/U"}, "Unregistering", -1},
      {{"/u", "x"}, "Unregistering", -1},
      {{"x", "/u"}, "Registering", -1},
      {{"-u"}, "Registering", -1},
      {{"/uninstall"}, "Registering", -1},
      {{"u"}, "Registering", -1},
      {{"/u "}, "Registering", -1},
      {{""}, "Registering", -1},
      {{"/status"}, "Registering", 2},
      {{"/STATUS", "/u"}, "Registering", 2},
      {{"/u", "/Status"}, "Unregistering", 0},
      {{"x", "/status"}, "Registering", 2},
      {{"x", "y", "/status"}, "Registering", -1},
      {{"/u", "x", "/status"}, "Unregistering", -1},
      {{"-status"}, "Registering", -1},
      {{"/status:yes"}, "Registering", -1},
  };
  PointRegistryAtLibrary();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    ClearLog();
    EXPECT_EQ(Run(c.Args).ExitCode, c.Status < 0 ? 0 : c.Status);
    const auto lines = RunLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.Mode);
    if (c.Status < 0) {
      EXPECT_THAT(lines.back(), ::testing::Not(StartsWith("Exit status")));
    } else {
      EXPECT_EQ(lines.back(), "Exit status: " + std::to_string(c.Status));
    }
  }
}

// With /status the run ends with a status that says how it went, the first
// failure in the run's order deciding, and its log's last line says it. Each
// case starts from a library folder with the tool, two libraries (2019, 2024)
// and the runtime folder, and changes what it needs.
struct Scene {
  TestSupport::TestRegistry& Registry;
  std::string Root;
  std::string Library;
  std::string Start;  // where the run starts, and its log lies
  std::map<std::string, std::string> Env;
  std::optional<TestSupport::HeldOpen> InUse;

  std::string Older() const { return Join(Library, "Vellicor1.dll"); }
  std::string Tool() const { return Join(Library, "mwregsvr.exe"); }
  std::string RuntimeFolder() const { return Join(Library, "Vellicor_mcr"); }
  void HoldOlder() {
    InUse.emplace(Older(), TestSupport::HeldOpen::Share::Nothing);
    ASSERT_TRUE(InUse->Held());
  }
};

struct StatusCase {
  const char* Name;
  std::vector<std::string> Args;
  void (*Arrange)(Scene&);
  int Status;
  const char* SkipOnPosix;                // why POSIX cannot show the case, or nullptr
  ::testing::Matcher<std::string> Holds;  // a line the log holds besides the status line
};

const std::vector<std::string> kRegister{"/status"};
const std::vector<std::string> kRetire{"/u", "/status"};
const char kReadOnlyIsDeleted[] = "POSIX deletes a read-only file from a folder it may write";
const char kInUseIsDeleted[] = "POSIX deletes a file in use at once";

void Keep(Scene&) {}
void NoLibraryFolder(Scene& scene) {
  scene.Registry.SetString(kEvalApp, "CurveFitDir", Join(scene.Root, "missing"));
}
void NoTool(Scene& scene) { ASSERT_TRUE(TestSupport::RemoveFile(scene.Tool())); }

const StatusCase kStatusCases[] = {
    {"registered", kRegister, Keep, 0, nullptr, "ShellExecuteExW result: succeded"},
    {"retired", kRetire, Keep, 0, nullptr, ::testing::EndsWith("Vellicor_mcr deleted")},
    {"nothing older to retire", kRetire,
     [](Scene& scene) { ASSERT_TRUE(TestSupport::RemoveFile(scene.Older())); }, 0, nullptr,
     "No old dll found! Exit!!"},
    {"no library", kRegister,
     [](Scene& scene) {
       ASSERT_TRUE(TestSupport::RemoveFile(scene.Older()));
       ASSERT_TRUE(TestSupport::RemoveFile(Join(scene.Library, "Vellicor2.dll")));
     },
     2, nullptr, "No dll found! Exit!!"},
    {"no library folder", kRegister, NoLibraryFolder, 2, nullptr, "No dll found! Exit!!"},
    {"no library folder to retire from", kRetire, NoLibraryFolder, 0, nullptr,
     "No old dll found! Exit!!"},
    {"no tool", kRegister, NoTool, 3, nullptr, StartsWith("ExecAndWait: File not found: ")},
    {"no tool to retire with", kRetire, NoTool, 3, nullptr, "Call unregistering failed!"},
    {"a tool that cannot start", kRegister,
     [](Scene& scene) { TestSupport::WriteBytes(scene.Tool(), "not a program"); }, 3, nullptr,
     "ShellExecuteExW result: failed"},
    {"a tool that fails", kRegister, [](Scene& scene) { scene.Env["STANDIN_EXIT"] = "5"; }, 4,
     nullptr, "Tool exit code: 5"},
    // The run goes on after the tool's failure, and still deletes what it can.
    {"a tool that fails to retire", kRetire, [](Scene& scene) { scene.Env["STANDIN_EXIT"] = "7"; },
     4, nullptr, ::testing::EndsWith("Vellicor_mcr deleted")},
    // The tool deletes the older library itself: the run's deletion then
    // fails, is logged, and is no failure, since nothing is left to delete.
    {"an older library gone already", kRetire,
     [](Scene& scene) { scene.Env["STANDIN_REMOVE"] = scene.Older(); }, 0, nullptr,
     StartsWith("ERROR deleting file: ")},
    {"no runtime folder", kRetire,
     [](Scene& scene) {
       ASSERT_TRUE(TestSupport::RemoveFile(Join(scene.RuntimeFolder(), "runtime.bin")));
       ASSERT_TRUE(TestSupport::RemoveFolder(scene.RuntimeFolder()));
     },
     0, nullptr, StartsWith("ERROR deleting Directory: ")},
    // The run's own log keeps the runtime folder, and no restart ends that.
    {"a runtime folder that keeps the log", kRetire,
     [](Scene& scene) {
       scene.Start = Join(scene.RuntimeFolder(), "logs");
       TestSupport::MakeDir(scene.Start);
     },
     5, nullptr, StartsWith("ERROR deleting Directory: ")},
    {"a read-only older library", kRetire,
     [](Scene& scene) { TestSupport::SetReadOnly(scene.Older(), true); }, 5, kReadOnlyIsDeleted,
     StartsWith("ERROR deleting file: ")},
    {"an older library in use", kRetire, [](Scene& scene) { scene.HoldOlder(); }, 3010,
     kInUseIsDeleted, ::testing::HasSubstr(" will be deleted at the next restart")},
    {"a tool that fails before a library in use", kRetire,
     [](Scene& scene) {
       scene.HoldOlder();
       scene.Env["STANDIN_EXIT"] = "6";
     },
     4, kInUseIsDeleted, ::testing::HasSubstr(" will be deleted at the next restart")},
    {"a log that cannot be written", kRegister,
     [](Scene& scene) { TestSupport::MakeDir(Join(scene.Start, "Lumedrin.log")); }, 1, nullptr,
     ::testing::_},
};

// The case's name as a test name: "a read-only older library" gives "AReadOnlyOlderLibrary".
std::string CaseName(const ::testing::TestParamInfo<StatusCase>& info) {
  std::string name;
  bool wordStart = true;
  for (const char c : std::string(info.param.Name)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  }
  return name;
}

class EndToEndStatus : public EndToEnd, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(EndToEndStatus, TheStatusSaysHowTheRunWent) {
  const StatusCase& c = GetParam();
  if (c.SkipOnPosix != nullptr && OnPosix()) GTEST_SKIP() << c.SkipOnPosix;
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  Scene scene{registry_, root_.Path(), library_, start_, {}, std::nullopt};
  c.Arrange(scene);

  const auto result = RunFrom(scene.Start, c.Args, scene.Env);

  const bool heldOpen = scene.InUse.has_value();
  scene.InUse.reset();
  if (PathExists(scene.Older())) TestSupport::SetReadOnly(scene.Older(), false);
  // What a file in use left for the restart goes now, so no later test meets it.
  if (heldOpen) {
    EXPECT_TRUE(TestSupport::RunRestartOperations());
  }
  EXPECT_EQ(result.ExitCode, c.Status) << result.StdErr;
  if (c.Status == 1) {
    EXPECT_THAT(result.StdErr, StartsWith("Exception FileCreateError in module "));
    return;
  }
  EXPECT_EQ(result.StdErr, "");
  const auto lines = RunLinesIn(scene.Start);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Exit status: " + std::to_string(c.Status));
  EXPECT_THAT(lines, ::testing::Contains(c.Holds));
  // A folder that is not there is no folder that cannot be listed.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(StartsWith("ERROR listing folder"))));
}

INSTANTIATE_TEST_SUITE_P(Statuses, EndToEndStatus, ::testing::ValuesIn(kStatusCases), CaseName);

// A library folder that is there but cannot be listed says so, with the
// system's reason, right after its setting; the run goes on as with no
// library, and asked for its status ends with 2 in either mode. Under Wine
// access lists are not enforced, so only a second user can show it.
TEST_F(EndToEnd, ALibraryFolderThatCannotBeListedIsLoggedAndEndsWithStatusTwo) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  TestSupport::OpenToEveryone(root_.Path());
  TestSupport::OpenToEveryone(start_);
  TestSupport::MakePrivate(library_);
  struct Case {
    std::vector<std::string> Args;
    int Status;
  };
  const Case cases[] = {{{"/status"}, 2}, {{"/u", "/status"}, 2}, {{}, 0}};
  const int result = TestSupport::RunUnprivileged([&] {
    return std::all_of(std::begin(cases), std::end(cases),
                       [&](const Case& c) { return Run(c.Args).ExitCode == c.Status; });
  });
  if (result < 0) GTEST_SKIP() << "needs a second user, and access lists that are enforced";
  EXPECT_EQ(result, 0) << "an exit status was not as expected";

  TestSupport::OpenToEveryone(library_);
  const auto lines = TestSupport::CrLfLines(TestSupport::ReadBytes(Join(start_, "Lumedrin.log")));
  const std::string listing = "ERROR listing folder: " + Lf() + " Permission denied";
  const std::vector<std::string> sections[] = {
      Concat(Head("Registering", Lf()),
             {listing, "Get latest curvefit dll: ", "No dll found! Exit!!", "Exit status: 2"}),
      Concat(Head("Unregistering", Lf()),
             {listing, "Get all old curvefit dlls.", "No old dll found! Exit!!", "Exit status: 2"}),
      Concat(Head("Registering", Lf()),
             {listing, "Get latest curvefit dll: ", "No dll found! Exit!!"})};
  std::vector<::testing::Matcher<std::string>> expected;
  for (const auto& section : sections) {
    expected.emplace_back("");
    expected.emplace_back(StartsWith("Start logging: "));
    expected.insert(expected.end(), section.begin(), section.end());
  }
  EXPECT_THAT(lines, ElementsAreArray(expected));
  EXPECT_THAT(ToolRuns(), IsEmpty());
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor1.dll")));
  EXPECT_TRUE(PathExists(Join(library_, "Vellicor_mcr")));
}

// A file in the runtime folder that refuses its delete keeps the folder; the
// run says so, and asked for its status ends with 5 (the tree removal once
// read a stale error and took the file for one already gone).
TEST_F(EndToEnd, ARuntimeFolderThatStaysEndsWithStatusFive) {
  PointRegistryAtLibrary();
  InstallTool(library_);
  AddLibrary(library_, "Vellicor1.dll", 2019);
  AddLibrary(library_, "Vellicor2.dll", 2024);
  const std::string runtimeFolder = Join(library_, "Vellicor_mcr");
  const std::string stuck = Join(runtimeFolder, "runtime.bin");
  if (!TestSupport::SetUndeletable(stuck, true)) {
    GTEST_SKIP() << "no file here refuses its delete to this user";
  }
  const auto result = Run({"/u", "/status"});
  EXPECT_TRUE(TestSupport::SetUndeletable(stuck, false));

  EXPECT_EQ(result.ExitCode, 5) << result.StdErr;
  const auto lines = RunLines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR deleting Directory: " + runtimeFolder);
  EXPECT_EQ(lines.back(), "Exit status: 5");
  EXPECT_TRUE(PathExists(stuck));
}

}  // namespace
