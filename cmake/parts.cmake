# Each part of the program sees only the parts it may use, those below it: from the bottom up
# platform/ (the system's interface), gray/ (the arithmetic), failures/, text/ (numbers and line
# ends), kernels/, lines/ (the reader and the writer), pipeline/ (the threads), program/; the
# tests what they test. Includes name a header by its path from the top
# ("platform/platform.h"), which says where it lives; but the top folder as include directory
# would let any part include any other. So each part gets an include folder of its own in the
# build tree holding just a link to its sources, and a target sees the folders of the parts it
# links: an include of any other part by its path from the top does not compile. (A path that
# climbs out with "../" still would; no source here writes one.)
function(grayconv_part target folder)
  string(MAKE_C_IDENTIFIER ${folder} name)
  set(root ${PROJECT_BINARY_DIR}/parts/${name})
  target_include_directories(${target} PUBLIC ${root})
  get_property(made GLOBAL PROPERTY grayconv_parts_made)
  if(folder IN_LIST made)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY grayconv_parts_made ${folder})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  # The debug information names a header by the path it was found at: mapped back to the sources
  # (after cmake/reproducible.cmake's maps, so this one applies), a header's name reads as where
  # it lies there.
  if(grayconv_has_file_prefix_map)
    target_compile_options(grayconv_build_options INTERFACE
      -ffile-prefix-map=${root}=${grayconv_fixed_source})
    target_link_options(grayconv_build_options INTERFACE
      -ffile-prefix-map=${root}=${grayconv_fixed_source})
  endif()
endfunction()
