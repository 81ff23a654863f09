// Forced into GoogleTest's own sources when the Windows tests run under
// qemu-user, where GoogleTest is built without threads (GTEST_IS_THREADSAFE=0,
// see tests/CMakeLists.txt). Its Windows death tests still keep their handles
// in this class, which GoogleTest defines only together with its threads.
#pragma once

#include <windows.h>

namespace testing::internal {

class AutoHandle {
 public:
  using Handle = HANDLE;

  AutoHandle() = default;
  explicit AutoHandle(Handle handle) : handle_(handle) {}
  ~AutoHandle() { Reset(); }
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;

  Handle Get() const { return handle_; }
  void Reset(Handle handle = INVALID_HANDLE_VALUE) {
    if (handle_ != handle && handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = handle;
  }

 private:
  Handle handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace testing::internal
