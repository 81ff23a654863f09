#include "core/ErrorReport.h"

#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "platform/Platform.h"

namespace {

std::string CurrentExceptionClassName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "Exception";
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

std::string FormatErrorReport(const std::string& className, const std::string& module,
                              std::uintptr_t offset, const std::string& message) {
  char address[2 * sizeof(std::uintptr_t) + 1] = {};
  (void)std::snprintf(address, sizeof(address), "%08" PRIXPTR, offset);
  const char* stop = !message.empty() && message.back() != '.' ? "." : "";
  return "Exception " + className + " in module " + module + " at " + address + ".\r\n" + message +
         stop + "\r\n";
}

void ReportException(const std::exception_ptr& error, const void* fallbackAddress) {
  const void* address = fallbackAddress;
  std::string message;
  std::string className;
  try {
    std::rethrow_exception(error);
  } catch (const RunError& caught) {
    address = caught.Address();
    message = caught.what();
    className = CurrentExceptionClassName();
  } catch (const std::exception& caught) {
    message = caught.what();
    className = CurrentExceptionClassName();
  } catch (...) {
    // Not one of ours and not a standard error: its class name is all there is.
    className = CurrentExceptionClassName();
  }
  const platform::CodeLocation where = platform::LocateCode(address);
  platform::WriteErrorReport(FormatErrorReport(className, where.module, where.offset, message));
}
