# Cross-builds grayconv for big-endian s390x Linux with Debian's cross compiler, and runs it, and
# the test programs, under qemu's user-mode emulation.
#   cmake -B build-s390x --toolchain cmake/s390x-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(grayconv_target_triplet s390x-linux-gnu)
set(grayconv_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
