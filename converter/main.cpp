#include "converter/driver.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
  grayconv::PosixPlatform platform;
  return grayconv::RunProgram(platform, argc, argv);
}
