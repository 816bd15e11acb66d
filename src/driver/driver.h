// The program's entry: banner, choice of mode, and the run-mode sequence.
#ifndef HARVEX_DRIVER_DRIVER_H_
#define HARVEX_DRIVER_DRIVER_H_

namespace harvex {

/// Runs the program on its command line and returns its exit status (or ends it directly).
int runHarvex(int argc, char** argv);

}  // namespace harvex

#endif  // HARVEX_DRIVER_DRIVER_H_
