# Hardening: the flags Debian 12 builds its own programs with (`dpkg-buildflags` with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all), with fortify level 3 where the toolchain has it (see
# below) and the stack clash and control-flow protection that later dpkg versions add; whatever
# other flags the caller passes. On by default; the sanitizer and fuzz builds, made to find faults
# rather than to ship, leave it off.
#
# This file is the one list of the flags; packaging/README.md says what each protection gives
# and how check_hardening holds the packages to them.
#
# A flag the compiler does not take for its target (-fcf-protection on ARM or s390x) is left out.
if(GRAYCONV_SANITIZE OR GRAYCONV_SANITIZE_THREAD OR GRAYCONV_BUILD_FUZZERS)
  set(grayconv_harden_default OFF)
else()
  set(grayconv_harden_default ON)
endif()
option(GRAYCONV_HARDEN "Build with hardening flags (cmake/hardening.cmake)"
       ${grayconv_harden_default})
if(NOT GRAYCONV_HARDEN)
  return()
endif()

include(CheckCXXCompilerFlag)

if(WIN32)
  set(grayconv_hardening_flags -fstack-protector-strong)
else()
  set(grayconv_hardening_flags -fstack-protector-strong -fstack-clash-protection -fcf-protection)
endif()
foreach(flag IN LISTS grayconv_hardening_flags)
  string(MAKE_C_IDENTIFIER "grayconv_has${flag}" supported)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
  check_cxx_compiler_flag(${flag} ${supported})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(${supported})
    target_compile_options(grayconv_build_options INTERFACE ${flag})
    # MinGW's stack protector lives in libssp, which the driver links for this flag.
    if(WIN32)
      target_link_options(grayconv_build_options INTERFACE ${flag})
    endif()
  endif()
endforeach()

# The fortified functions exist only where the compiler optimises. Level 3 also checks the
# sizes known only at run time (Debian 12's level 2 finds no call in this program that it can check
# at run time); it needs GCC 12 or clang 9 and glibc 2.34, and takes level 2 elsewhere. Any level a
# toolchain or the caller defined already is replaced, so that there is one definition and no
# redefinition warning. MinGW-w64 has level 2, and its fortified functions are in libssp too:
# without the stack protector's libssp, none.
if(WIN32)
  if(grayconv_has_fstack_protector_strong)
    set(grayconv_fortify_level 2)
  endif()
else()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -Werror")
  check_cxx_source_compiles("#include <cstring>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error no level 3
    #endif
    int main(int argc, char** argv) { return static_cast<int>(std::strlen(argv[argc - 1])); }"
    grayconv_has_fortify_level_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(grayconv_has_fortify_level_3)
    set(grayconv_fortify_level 3)
  else()
    set(grayconv_fortify_level 2)
  endif()
endif()
if(grayconv_fortify_level)
  set(grayconv_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  target_compile_options(grayconv_build_options INTERFACE
    $<${grayconv_optimised}:-U_FORTIFY_SOURCE>
    $<${grayconv_optimised}:-D_FORTIFY_SOURCE=${grayconv_fortify_level}>)
endif()
target_compile_options(grayconv_build_options INTERFACE -Wformat -Werror=format-security)

if(WIN32)
  target_link_options(grayconv_build_options INTERFACE
    LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
else()
  # A position-independent executable, whatever the compiler's default. The libraries are static
  # parts of the programs, so their code is compiled for an executable too: -fPIE (-fPIC is for
  # shared objects and gives up optimisations an executable can keep). Shared objects (the
  # allocator the memory tests load into the program, or libraries built shared) take -fPIC.
  set(grayconv_type $<TARGET_PROPERTY:TYPE>)
  set(grayconv_shared
      $<OR:$<STREQUAL:${grayconv_type},MODULE_LIBRARY>,$<STREQUAL:${grayconv_type},SHARED_LIBRARY>>)
  target_compile_options(grayconv_build_options INTERFACE $<IF:${grayconv_shared},-fPIC,-fPIE>)
  target_link_options(grayconv_build_options INTERFACE
    $<$<STREQUAL:${grayconv_type},EXECUTABLE>:-pie> LINKER:-z,relro LINKER:-z,now)
endif()
