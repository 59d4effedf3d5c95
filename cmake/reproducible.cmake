# Reproducible builds: the same sources built with the same toolchain give the same bytes,
# whatever the folders they are built in and whenever. The compiler writes the source and build
# folders into the debug information (the file names, the folder it ran in); fixed names stand in
# for them, /usr/src/grayconv-VERSION for the sources and /usr/src/grayconv-VERSION/build for the
# build, so that a file name still reads as where the file lies in the sources (in a debugger:
# set substitute-path /usr/src/grayconv-VERSION <clone>).
# The packages' time stamps are set when cpack runs (cmake/cpack_time.cmake).
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=/a=/b grayconv_has_file_prefix_map)
if(grayconv_has_file_prefix_map)
  set(grayconv_fixed_source /usr/src/grayconv-${PROJECT_VERSION})
  # When one folder holds the other, the later (the build folder) is the one that applies.
  set(grayconv_prefix_maps -ffile-prefix-map=${PROJECT_SOURCE_DIR}=${grayconv_fixed_source}
                           -ffile-prefix-map=${PROJECT_BINARY_DIR}=${grayconv_fixed_source}/build)
  target_compile_options(grayconv_build_options INTERFACE ${grayconv_prefix_maps})
  # With link-time optimisation the compiler runs again when linking, and writes debug
  # information there too.
  target_link_options(grayconv_build_options INTERFACE ${grayconv_prefix_maps})
endif()
if(WIN32)
  # The linker would stamp the executable with the time it was linked.
  target_link_options(grayconv_build_options INTERFACE LINKER:--no-insert-timestamp)
endif()
