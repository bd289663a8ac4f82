# Writes OUT from IN with the version, the release month and the git commit
# of SOURCE_DIR (empty outside a checkout, or when git is missing). OUT is
# replaced only when its text changes.
set(ISP_VERSION ${VERSION})
set(ISP_RELEASE_MONTH ${RELEASE})
set(ISP_COMMIT "")
find_program(GIT git)
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=10 HEAD
                  OUTPUT_VARIABLE ISP_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE git_status)
  if(NOT git_status EQUAL 0 OR NOT ISP_COMMIT MATCHES "^[0-9a-f]+$")
    set(ISP_COMMIT "")
  endif()
endif()
if(ISP_COMMIT)
  set(ISP_VERSION_TEXT "${ISP_VERSION} (commit ${ISP_COMMIT})")
else()
  set(ISP_VERSION_TEXT "${ISP_VERSION}")
endif()
configure_file(${IN} ${OUT}.new @ONLY)
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
