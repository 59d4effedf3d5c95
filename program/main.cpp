/*
 * Runs the converter on this build's platform; its result becomes the exit status.
 */
#include "platform/system_platform.h"
#include "program/driver.h"

int main(int argc, char** argv) {
  return grayconv::RunProgram(grayconv::SystemPlatform(), argc, argv);
}
