#include "core/Run.h"

int main(int argc, char** argv) {
  return RunFromCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
