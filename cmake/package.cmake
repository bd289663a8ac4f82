# The Debian packages (`cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc
# -DISP_WINDOW_FROM_BUILD_TREE=OFF; scripts/package.sh does that).
set(CPACK_PACKAGE_NAME isp)
set(CPACK_PACKAGE_VENDOR "isp developers")
set(CPACK_PACKAGE_CONTACT "${ISP_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each description below: its first line is the synopsis, an empty line
# parts paragraphs (CPack indents the text as Debian wants it).
set(CPACK_COMPONENTS_ALL core)
if(TARGET isp_window)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
if(TARGET isp-line)
  list(APPEND CPACK_COMPONENTS_ALL line)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/isp")
set(isp_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_CORE_PACKAGE_NAME isp)
set(CPACK_DEBIAN_CORE_DESCRIPTION
    "firmware update tool for alarm-system devices
isp brings a device's boot loader into ISP mode over a serial line (RS-232,
RS-485 bus, USB serial) or USB HID, identifies it, and erases, writes and
verifies its flash. The firmware images travel inside the executable.

This package holds the program without its window (isp --headless, for
production lines and scripts), isp-pack (firmware containers), isp-sim (a
virtual device on a pseudo-terminal), the shipped settings and the udev
rule that gives the logged-in user access to the devices.")
# The shipped settings are the administrator's to edit.
configure_file(${PROJECT_SOURCE_DIR}/packaging/conffiles.in ${CMAKE_BINARY_DIR}/packaging/conffiles
               @ONLY)
set(CPACK_DEBIAN_CORE_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME isp-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "isp (= ${isp_deb_version})")
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "firmware update tool for alarm-system devices - window
The window of isp: the log, the Program, Stop and Info commands and the
dialogs for the port, the program, the card address and the expanders.
isp opens it when it is started without --headless.")

set(CPACK_DEBIAN_LINE_PACKAGE_NAME isp-line)
set(CPACK_DEBIAN_LINE_PACKAGE_DEPENDS "isp (= ${isp_deb_version})")
set(CPACK_DEBIAN_LINE_DESCRIPTION
    "firmware update tool for alarm-system devices - production lines
isp-line runs one isp station per port in parallel, shows their progress
in one table, and keeps each station's log and report records.")

include(CPack)
