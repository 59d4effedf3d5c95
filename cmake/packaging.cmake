# Packages: `cpack -G DEB` from a Release build, `cpack -G ZIP` from a Windows one.
set(CPACK_PACKAGE_NAME grayconv)
set(CPACK_PACKAGE_VENDOR "grayconv developers")
set(CPACK_PACKAGE_CONTACT "grayconv developers <dev@grayconv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "grayconv reads a text file of 32-bit integers, one per line, in decimal or hexadecimal, \
turns each into its reflected binary (Gray) code or back, and writes the decimal results with \
CR LF line ends. It is silent on success and reports a bad line or an I/O failure on standard \
error with exit status 1.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
