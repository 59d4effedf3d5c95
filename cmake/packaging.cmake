# What an installation holds, and the packages made of it: `cpack -G DEB` from a Linux build,
# `cpack -G ZIP` from a Windows one.

if(WIN32)
  # One folder a Windows user unpacks and reads: the program and its documents as files Windows
  # opens (the manual page comes as HTML, from doc/).
  install(TARGETS grayconv RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION . RENAME README.txt)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS grayconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The .comment section only names the compilers that built the program and its start-up
  # files; Debian removes it from what it ships, and so does the installation.
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/grayconv\"
    COMMAND_ERROR_IS_FATAL ANY)")
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Why lintian finds no fortified call: true only of the hardened build (cmake/hardening.cmake).
  if(grayconv_fortify_level EQUAL 3 AND
     CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    install(FILES packaging/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME grayconv)
  endif()
  # Debian keeps the licence in the machine-readable copyright file, made here from LICENSE so
  # that the two never differ.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE grayconv_license)
  string(REGEX REPLACE "^.*\n(Copyright \\(c\\) )([^\n]*)\n+(Permission.*[^\n])\n*$" "\\2;\\3"
         grayconv_license_parts "${grayconv_license}")
  list(GET grayconv_license_parts 0 grayconv_copyright_holder)
  list(GET grayconv_license_parts 1 grayconv_license_text)
  string(REPLACE "\n\n" "\n.\n" grayconv_license_text "${grayconv_license_text}")
  string(REPLACE "\n" "\n " grayconv_license_text "${grayconv_license_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: grayconv

Files: *
Copyright: ${grayconv_copyright_holder}
License: Expat
 ${grayconv_license_text}
")
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(grayconv_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME grayconv)
set(CPACK_PACKAGE_VENDOR "grayconv developers")
set(CPACK_PACKAGE_CONTACT "grayconv developers <dev@grayconv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "grayconv reads a text file of 32-bit integers, one per line, in decimal or
hexadecimal, turns each into its reflected binary (Gray) code or back, and
writes the decimal results with CR LF line ends. It is silent on success and
reports a bad line or an I/O failure on standard error with exit status 1.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program is shipped stripped and its symbols go into grayconv-dbgsym, so that a report's
# location can still be named; the build must carry debug information (-g) for that.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Reproducible packages: their time stamps are set when cpack runs (see that file).
set(CPACK_GRAYCONV_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_time.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_normalise.cmake)
include(CPack)
