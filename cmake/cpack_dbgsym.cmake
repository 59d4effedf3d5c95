# Run by cpack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS). CPack 3.25 lists
# the files of the -dbgsym package in its md5sums under their full path in the build folder: a
# list dpkg cannot check, and the build folder inside the package. The package is made again
# from its own contents with a correct list, by dpkg-deb, which takes its time stamps from
# SOURCE_DATE_EPOCH (set in cmake/cpack_time.cmake) and its file order from the names.
foreach(grayconv_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT grayconv_package MATCHES "\\.ddeb$")
    continue()
  endif()
  find_program(GRAYCONV_DPKG_DEB dpkg-deb)
  if(NOT GRAYCONV_DPKG_DEB)
    message(WARNING "dpkg-deb not found: ${grayconv_package} keeps CPack's md5sums")
    continue()
  endif()
  set(grayconv_tree ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-contents)
  file(REMOVE_RECURSE ${grayconv_tree})
  execute_process(COMMAND ${GRAYCONV_DPKG_DEB} --raw-extract ${grayconv_package} ${grayconv_tree}
    COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE grayconv_files LIST_DIRECTORIES false RELATIVE ${grayconv_tree}
       ${grayconv_tree}/*)
  list(FILTER grayconv_files EXCLUDE REGEX "^DEBIAN/")
  list(SORT grayconv_files)
  set(grayconv_md5sums "")
  foreach(grayconv_file IN LISTS grayconv_files)
    file(MD5 ${grayconv_tree}/${grayconv_file} grayconv_md5)
    string(APPEND grayconv_md5sums "${grayconv_md5}  ${grayconv_file}\n")
  endforeach()
  file(WRITE ${grayconv_tree}/DEBIAN/md5sums "${grayconv_md5sums}")
  # The modes Debian expects, whatever the umask of the folders CPack made for the symbols.
  file(CHMOD_RECURSE ${grayconv_tree}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND ${GRAYCONV_DPKG_DEB} --root-owner-group -Zgzip --build ${grayconv_tree}
                          ${grayconv_package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${grayconv_tree})
endforeach()
