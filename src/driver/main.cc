// Hands the command line to the driver.
#include "driver/driver.h"

int main(int argc, char** argv) {
  return harvex::runHarvex(argc, argv);
}
