# What `cmake --install` puts where (GNUInstallDirs), and the Debian packages
# that `cpack -G DEB` makes of it:
#   isp       the program without a window, isp-pack, isp-sim, the shipped
#             settings, the udev rule, manual pages and shell completion
#   isp-gui   the window's module, its desktop entry and icon (pulls Qt)
#   isp-line  the production-line runner (pulls Qt Core)
include(GNUInstallDirs)

# Who answers for the packages (the Debian control file and changelog).
set(ISP_MAINTAINER "isp maintainers <isp-maintainers@example.org>")

# The window's module lives in a folder of its own under the library folder.
set(ISP_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/isp)
# The shipped settings: a package sets CMAKE_INSTALL_SYSCONFDIR=/etc.
set(ISP_SETTINGS_DIR ${CMAKE_INSTALL_SYSCONFDIR}/isp)
set(ISP_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes (relative to the prefix, or absolute)")
# A developer's program also finds the window in its own build tree; a
# package's must not look in a build machine's folders.
option(ISP_WINDOW_FROM_BUILD_TREE "isp also looks for its window module in the build tree" ON)

# Absolute install places, and the same seen from the program's folder, so
# that a tree installed with --prefix elsewhere (or moved) finds its own.
function(isp_full_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()
isp_full_path(isp_full_bindir ${CMAKE_INSTALL_BINDIR})
isp_full_path(isp_full_moduledir ${ISP_MODULE_DIR})
isp_full_path(isp_full_settingsdir ${ISP_SETTINGS_DIR})
file(RELATIVE_PATH isp_module_rel ${isp_full_bindir} ${isp_full_moduledir})
if(IS_ABSOLUTE "${ISP_SETTINGS_DIR}")
  set(isp_settings_place ${ISP_SETTINGS_DIR}/isp.ini)
else()
  file(RELATIVE_PATH isp_settings_place ${isp_full_bindir} ${isp_full_settingsdir}/isp.ini)
endif()

if(TARGET isp_headless AND NOT WIN32)
  target_compile_definitions(isp_headless PRIVATE ISP_INSTALLED_SETTINGS="${isp_settings_place}"
                             ISP_SYSTEM_SETTINGS="/etc/isp/isp.ini")
endif()
if(TARGET isp AND TARGET isp_window)
  target_compile_definitions(isp PRIVATE ISP_WINDOW_INSTALL_REL="${isp_module_rel}"
                             ISP_WINDOW_INSTALL_DIR="${isp_full_moduledir}")
  if(ISP_WINDOW_FROM_BUILD_TREE)
    target_compile_definitions(isp PRIVATE ISP_WINDOW_BUILD_DIR="$<TARGET_FILE_DIR:isp_window>")
  endif()
endif()

# A cross build (isp.exe) and the fuzz build install nothing here: the
# Windows release is an archive of its own (scripts/windows.sh).
if(WIN32 OR ISP_FUZZ OR CMAKE_CROSSCOMPILING)
  return()
endif()

# The udev rule, made from the shipped settings' usb/vendorId so the two
# never differ.
set(isp_udev_rule ${CMAKE_BINARY_DIR}/packaging/70-isp.rules)
add_custom_command(
  OUTPUT ${isp_udev_rule}
  COMMAND ${CMAKE_COMMAND} -DINI=${PROJECT_SOURCE_DIR}/resources/isp.ini
          -DIN=${PROJECT_SOURCE_DIR}/packaging/70-isp.rules.in -DOUT=${isp_udev_rule}
          -P ${PROJECT_SOURCE_DIR}/cmake/udev_rule.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/isp.ini ${PROJECT_SOURCE_DIR}/packaging/70-isp.rules.in
          ${PROJECT_SOURCE_DIR}/cmake/udev_rule.cmake
  COMMENT "udev rule from isp.ini"
  VERBATIM)

# Manual pages from their scdoc sources (docs/man/*.scd), compressed as
# Debian wants them.
find_program(ISP_SCDOC scdoc)
find_program(ISP_GZIP gzip REQUIRED)
set(isp_man_pages isp.1 isp-pack.1 isp-sim.1 isp-line.1)
set(isp_man_outputs)
foreach(page ${isp_man_pages})
  set(src ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  if(ISP_SCDOC)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh -c "\"$1\" < \"$2\" | \"$3\" -9n > \"$4\"" sh ${ISP_SCDOC} ${src} ${ISP_GZIP} ${out}
      DEPENDS ${src}
      COMMENT "Manual page ${page}"
      VERBATIM)
    list(APPEND isp_man_outputs ${out})
  endif()
endforeach()
if(NOT ISP_SCDOC)
  message(WARNING "scdoc not found: no manual pages (scripts/deps.sh installs it)")
endif()

# The Debian changelog of the packages: one entry per release, dated on the
# release day.
execute_process(COMMAND date -u -R -d "${ISP_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE ISP_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(ISP_SETTINGS_FULL ${isp_full_settingsdir}/isp.ini)
# The Debian changelog of the packages (the project's own history is
# CHANGELOG.md) and the project's changelog, both compressed.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
               ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(isp_doc_outputs)
foreach(doc changelog.Debian:${CMAKE_BINARY_DIR}/packaging/changelog.Debian
            changelog:${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  string(REGEX REPLACE ":.*" "" name "${doc}")
  string(REGEX REPLACE "^[^:]*:" "" src "${doc}")
  set(out ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND sh -c "\"$1\" -9n < \"$2\" > \"$3\"" sh ${ISP_GZIP} ${src} ${out}
    DEPENDS ${src}
    VERBATIM)
  list(APPEND isp_doc_outputs ${out})
endforeach()
add_custom_target(isp_install_files ALL DEPENDS ${isp_udev_rule} ${isp_man_outputs}
                                                ${isp_doc_outputs})

# The programs.
foreach(program isp isp-pack isp-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT core)
  endif()
endforeach()
if(TARGET isp-line)
  install(TARGETS isp-line RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT line)
endif()
if(TARGET isp_window)
  install(TARGETS isp_window LIBRARY DESTINATION ${ISP_MODULE_DIR} COMPONENT gui
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/isp.ini DESTINATION ${ISP_SETTINGS_DIR}
        COMPONENT core)
install(FILES ${isp_udev_rule} DESTINATION ${ISP_UDEV_RULES_DIR} COMPONENT core)

foreach(page ${isp_man_pages})
  if(ISP_SCDOC)
    if(page STREQUAL "isp-line.1")
      set(component line)
    else()
      set(component core)
    endif()
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component})
  endif()
endforeach()

set(isp_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(program isp isp-pack isp-sim)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/isp.bash-completion DESTINATION ${isp_completions}
          RENAME ${program} COMPONENT core)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/isp.bash-completion DESTINATION ${isp_completions}
        RENAME isp-line COMPONENT line)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/isp.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/isp.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)

# Each package's own documentation folder: copyright and changelogs.
foreach(pair core:isp gui:isp-gui line:isp-line)
  string(REGEX REPLACE ":.*" "" component "${pair}")
  string(REGEX REPLACE "^[^:]*:" "" package "${pair}")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${isp_doc_outputs}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
