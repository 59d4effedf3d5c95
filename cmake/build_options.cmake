# What every part of grayconv is compiled and linked with, as one target that each of them links:
# the warnings, the sanitizers and fuzzing instrumentation when asked for, and (from the modules
# included at the end) the hardening and the reproducible-build flags. Code built from elsewhere
# (GoogleTest's sources in a cross build) keeps its own, but for the Windows assembler option.
add_library(grayconv_build_options INTERFACE)

option(GRAYCONV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(GRAYCONV_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
# CI sets CI=true; there every warning fails the build.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "")
  set(grayconv_werror_default ON)
else()
  set(grayconv_werror_default OFF)
endif()
option(GRAYCONV_WERROR "Treat warnings as errors" ${grayconv_werror_default})

target_compile_options(grayconv_build_options INTERFACE -Wall -Wextra -Wpedantic
                       $<$<BOOL:${GRAYCONV_WERROR}>:-Werror>)
if(GRAYCONV_SANITIZE OR GRAYCONV_BUILD_FUZZERS)
  target_compile_options(grayconv_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(grayconv_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(GRAYCONV_BUILD_FUZZERS)
  target_compile_options(grayconv_build_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(GRAYCONV_SANITIZE_THREAD)
  target_compile_options(grayconv_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(grayconv_build_options INTERFACE -fsanitize=thread)
endif()

# Windows keeps the stack aligned to 16 bytes only, while GCC may move a 32- or 64-byte vector
# (the AVX2 and AVX-512 kernels' registers) to or from a stack slot with an aligned move, which
# faults unless the slot is aligned to the vector's size (Debian's MinGW-w64 GCC writes unaligned
# moves itself; others need not). The assembler writes the aligned vector moves (vmovdqa*,
# vmovap*) in their unaligned forms instead, as fast where the address is aligned; it leaves the
# non-temporal ones, which the kernels do not use and the aligned_wide_moves test refuses. Every object gets it, GoogleTest's
# too, and every link, where link-time optimisation assembles the code again: such a link drops
# the option unless every object has it.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wa,-muse-unaligned-vector-move)
  add_link_options(-Wa,-muse-unaligned-vector-move)
endif()

# Link-time optimisation lets the per-line calls across files inline: measurably faster.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT DEFINED CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT grayconv_ipo_supported OUTPUT grayconv_ipo_output)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ${grayconv_ipo_supported})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
