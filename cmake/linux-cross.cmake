# What every Linux cross build shares, for the toolchain files that name the target's triplet and
# its qemu. Debian's cross compilers (g++-<triplet>) keep the target's libraries under
# /usr/<triplet>, where qemu finds the target's loader too.
set(CMAKE_C_COMPILER ${grayconv_target_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${grayconv_target_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${grayconv_target_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${grayconv_qemu} -L /usr/${grayconv_target_triplet})
