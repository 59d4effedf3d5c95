#include <memory>

#include "converter/driver.h"
#include "platform/system_platform.h"

int main(int argc, char** argv) {
  const std::unique_ptr<grayconv::Platform> platform = grayconv::MakeSystemPlatform();
  return grayconv::RunProgram(*platform, argc, argv);
}
