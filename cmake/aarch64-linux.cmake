# Cross-builds grayconv for 64-bit ARM Linux with Debian's cross compiler, and runs it, and the
# test programs, under qemu's user-mode emulation.
#   cmake -B build-aarch64 --toolchain cmake/aarch64-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(grayconv_target_triplet aarch64-linux-gnu)
set(grayconv_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
