# The one version of every program: the project's version (project() in the
# top CMakeLists.txt) and, in a git checkout, the commit the build comes from.
# common/version.h is written into the build tree at every build, but only
# replaced when its text changes, so a new commit rebuilds the few files that
# show the version and nothing else.
set(ISP_VERSION_HEADER_DIR ${CMAKE_BINARY_DIR}/generated)
string(SUBSTRING "${ISP_RELEASE_DATE}" 0 7 ISP_RELEASE_MONTH)
add_custom_target(isp_version_header
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/common/version.h.in
          -DOUT=${ISP_VERSION_HEADER_DIR}/common/version.h -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DVERSION=${PROJECT_VERSION} -DRELEASE=${ISP_RELEASE_MONTH}
          -P ${PROJECT_SOURCE_DIR}/cmake/write_version.cmake
  BYPRODUCTS ${ISP_VERSION_HEADER_DIR}/common/version.h
  COMMENT "Version header"
  VERBATIM)
# Targets that include "common/version.h" link this.
add_library(isp_version INTERFACE)
target_include_directories(isp_version INTERFACE ${ISP_VERSION_HEADER_DIR})
add_dependencies(isp_version isp_version_header)
