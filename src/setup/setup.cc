// Setup mode.
#include "setup/setup.h"

#include "driver/fault.h"

namespace harvex {

void runSetup(int, const char*, const char*, const char*) {
  finishProgram(kExitFault);
}

}  // namespace harvex
