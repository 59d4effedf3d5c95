/*
 * Hands the system platform and command line to RunProgram, whose result becomes the exit status.
 */
#include "converter/driver.h"
#include "platform/system_platform.h"

int main(int argc, char** argv) {
  return grayconv::RunProgram(grayconv::SystemPlatform(), argc, argv);
}
