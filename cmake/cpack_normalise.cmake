# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): each is written again so
# that its bytes depend only on the files in it, where CPack 3.25 leaves some to chance.
#
# Debian packages: CPack gives the archive members the modes of the umask of whoever ran it,
# counts the size the file system gives each folder into Installed-Size (4096 bytes on ext4, less
# on tmpfs), lists the md5sums in the order the file system lists the files, and in the -dbgsym
# package names every file there by its full path in the build folder (a list dpkg cannot check,
# and the build folder inside the package). Each is made again from its own contents by dpkg-deb,
# with the size counted as dpkg-gencontrol counts it (each file in whole KiB, each folder as one)
# and an md5sums list in the order of the names. dpkg-deb takes its time stamps from
# SOURCE_DATE_EPOCH (set in cmake/cpack_time.cmake), gives every file to root and puts them in the
# order of their names.
#
# The zip: CPack puts the files in the order the file system lists them and records their owner;
# packaging/normalise_zip.py writes them again in the order of their names, with no owner.
find_program(GRAYCONV_DPKG_DEB dpkg-deb)
find_program(GRAYCONV_PYTHON3 python3)
foreach(grayconv_package IN LISTS CPACK_PACKAGE_FILES)
  if(grayconv_package MATCHES "\\.zip$")
    if(NOT GRAYCONV_PYTHON3)
      message(WARNING "python3 not found: ${grayconv_package} stays as CPack made it")
      continue()
    endif()
    execute_process(COMMAND ${GRAYCONV_PYTHON3}
                            ${CPACK_GRAYCONV_SOURCE_DIR}/packaging/normalise_zip.py
                            ${grayconv_package} $ENV{SOURCE_DATE_EPOCH}
      COMMAND_ERROR_IS_FATAL ANY)
    continue()
  endif()
  if(NOT grayconv_package MATCHES "\\.d?deb$")
    continue()
  endif()
  if(NOT GRAYCONV_DPKG_DEB)
    message(WARNING "dpkg-deb not found: ${grayconv_package} stays as CPack made it")
    continue()
  endif()
  set(grayconv_tree ${CPACK_TOPLEVEL_DIRECTORY}/deb-contents)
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
  file(GLOB_RECURSE grayconv_entries LIST_DIRECTORIES true ${grayconv_tree}/*)
  list(FILTER grayconv_entries EXCLUDE REGEX "^${grayconv_tree}/DEBIAN(/|$)")
  set(grayconv_kib 0)
  foreach(grayconv_entry IN LISTS grayconv_entries)
    if(IS_DIRECTORY ${grayconv_entry} OR IS_SYMLINK ${grayconv_entry})
      math(EXPR grayconv_kib "${grayconv_kib} + 1")
    else()
      file(SIZE ${grayconv_entry} grayconv_size)
      math(EXPR grayconv_kib "${grayconv_kib} + (${grayconv_size} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${grayconv_tree}/DEBIAN/control grayconv_control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${grayconv_kib}\n"
         grayconv_control "${grayconv_control}")
  file(WRITE ${grayconv_tree}/DEBIAN/control "${grayconv_control}")
  # Folders as Debian wants them, whatever the umask CPack made the -dbgsym ones under, and the
  # symbol files (which objcopy wrote) readable, not executable.
  file(CHMOD_RECURSE ${grayconv_tree}
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  if(grayconv_package MATCHES "\\.ddeb$")
    file(CHMOD_RECURSE ${grayconv_tree}/usr
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(CHMOD ${grayconv_tree}/DEBIAN/md5sums
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND ${GRAYCONV_DPKG_DEB} --root-owner-group -Zgzip --build ${grayconv_tree}
                          ${grayconv_package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${grayconv_tree})
endforeach()
