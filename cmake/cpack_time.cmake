# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE): every time stamp in
# the packages is SOURCE_DATE_EPOCH, which CPack's DEB and ZIP generators honour. A value in the
# environment is kept; otherwise it is the time of the last commit, or, outside a git clone, the
# modification time of packaging/changelog (which a release's tarball keeps).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(grayconv_source ${CPACK_GRAYCONV_SOURCE_DIR})
  set(grayconv_epoch "")
  execute_process(COMMAND git -C ${grayconv_source} rev-parse --show-toplevel
    OUTPUT_VARIABLE grayconv_top RESULT_VARIABLE grayconv_failed
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Only this project's own history: not that of a repository it was unpacked into.
  if(grayconv_failed EQUAL 0)
    file(REAL_PATH "${grayconv_top}" grayconv_top)
    file(REAL_PATH "${grayconv_source}" grayconv_source_real)
    if(grayconv_top STREQUAL grayconv_source_real)
      execute_process(COMMAND git -C ${grayconv_source} log -1 --format=%ct
        OUTPUT_VARIABLE grayconv_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT grayconv_epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP ${grayconv_source}/packaging/changelog grayconv_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${grayconv_epoch})
endif()
