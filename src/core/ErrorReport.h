// Errors that end the run, and their report on standard error.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

/// An error that ends the run. It remembers where it was raised, for the
/// report: the statement that constructs it, since the constructors of the
/// classes below are always inlined into their throw.
class RunError : public std::runtime_error {
 public:
  __attribute__((noinline)) explicit RunError(const std::string& message)
      : std::runtime_error(message), address_(__builtin_return_address(0)) {}
  const void* Address() const { return address_; }

 private:
  const void* address_;
};

/// The run log exists but cannot be opened.
class FileOpenError : public RunError {
 public:
  __attribute__((always_inline)) explicit FileOpenError(const std::string& message)
      : RunError(message) {}
};
/// The run log cannot be created or written.
class FileCreateError : public RunError {
 public:
  __attribute__((always_inline)) explicit FileCreateError(const std::string& message)
      : RunError(message) {}
};
/// The command line holds a switch whose value cannot be taken.
class UsageError : public RunError {
 public:
  __attribute__((always_inline)) explicit UsageError(const std::string& message)
      : RunError(message) {}
};
/// The folder the program was started from cannot be known.
class StartFolderError : public RunError {
 public:
  __attribute__((always_inline)) explicit StartFolderError(const std::string& message)
      : RunError(message) {}
};

/// "Exception <class> in module <module> at <offset>." and the message with a
/// full stop, each line ended by CR LF.
std::string FormatErrorReport(const std::string& className, const std::string& module,
                              std::uintptr_t offset, const std::string& message);
/// Writes the report of error to standard error, in the console's code page.
/// fallbackAddress stands for where it was raised when error does not say.
void ReportException(const std::exception_ptr& error, const void* fallbackAddress);
