#include "core/Run.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  return RunFromCommandLine(platform::ProgramArguments(argc, argv));
}
