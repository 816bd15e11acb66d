// Ending the program on a fault.
#include "base/fault.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace harvex {

void failWithMessage(std::initializer_list<std::string> lines) {
  std::string block;
  for (const std::string& line : lines)
    block += line + "\n";
  block += "Type harvex /h for detailed help.\n\n";
  consoleWriteError(block);
  finishProgram(kExitFault);
}

void failSilently() {
  finishProgram(kExitFault);
}

void finishProgram(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace harvex
