#include "app/main.h"

#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "app/ProductSettings.h"
#include "app/RegistrationPaths.h"
#include "support/CommonTypes.h"
#include "support/RunLog.h"

bool UnregisterMode = false;
bool UseWideApi = Platform::GetPlatformId() == 2;

namespace {

constexpr std::int32_t kCsidlProgramFiles = 0x26;
const char kRuntimeSuffix[] = "\\MathWorks\\MATLAB Component Runtime\\v72\\runtime\\win32";

std::string CurrentExceptionClassName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "Exception";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

bool SelectsUnregister(const std::vector<std::string>& arguments) {
  return !arguments.empty() && (arguments[0] == "/u" || arguments[0] == "/U");
}

std::string GetShellFolder(std::int32_t csidl) {
  std::string folder;
  return Platform::GetShellFolderPath(csidl, folder) == 0 ? folder : std::string();
}

std::string GetProgramFilesDir() { return GetShellFolder(kCsidlProgramFiles); }

void RunRegistration() {
  // The first log line fixes the log in the starting folder, before the run moves away.
  WriteLog(UnregisterMode ? "Unregistering" : "Registering", true);

  const std::string runtimeFolder = GetProgramFilesDir() + NativePath(kRuntimeSuffix);
  Platform::SetCurrentDir(runtimeFolder);
  WriteLog("Set current dir: " + runtimeFolder, false);

  Platform::SetEnvVar("PATH",
                      Platform::AppendToSearchPath(Platform::GetEnvVar("PATH"), runtimeFolder));

  const std::string libraryFolder = ReadLibraryFolder("");
  WriteLog("Read curve fit dir: " + libraryFolder, false);

  RunModePath(libraryFolder);
}

std::string FormatErrorReport(const std::string& className, const std::string& module,
                              std::uintptr_t offset, const std::string& message) {
  char address[2 * sizeof(std::uintptr_t) + 1] = {};
  (void)std::snprintf(address, sizeof(address), "%08" PRIXPTR, offset);
  const char* stop = !message.empty() && message.back() != '.' ? "." : "";
  return "Exception " + className + " in module " + module + " at " + address + ".\r\n" + message +
         stop + "\r\n";
}

int LumedrinMain(int argc, char** argv) {
  try {
    if (argc > 1)
      UnregisterMode = SelectsUnregister(std::vector<std::string>(argv + 1, argv + argc));
    RunRegistration();
    return 0;
  } catch (...) {
    const void* address = reinterpret_cast<const void*>(&LumedrinMain);
    std::string message;
    try {
      throw;
    } catch (const ERunError& error) {
      address = error.Address;
      message = error.what();
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {
      // Not one of ours and not a standard error: its class name is all there is.
    }
    std::string module;
    std::uintptr_t offset = 0;
    Platform::DescribeAddress(address, module, offset);
    Platform::WriteStdErr(Platform::ToOemCodePage(
        FormatErrorReport(CurrentExceptionClassName(), module, offset, message)));
    return 1;
  }
}
