# Writes the udev rule OUT from IN with the USB vendor ID of the settings
# file INI ([usb] vendorId, 4 hex digits), so that the rule and the shipped
# settings never name different devices. Stops the build when the key is
# missing or malformed.
file(STRINGS ${INI} lines)
set(section "")
set(vendor "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^\\[([^]]*)\\]$")
    set(section "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "usb" AND line MATCHES "^vendorId[ \t]*=[ \t]*([^ \t;]*)")
    set(vendor "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT vendor MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "${INI}: usb/vendorId is \"${vendor}\", not 4 hex digits: no udev rule")
endif()
# sysfs writes the ID in lower case.
string(TOLOWER "${vendor}" ISP_USB_VENDOR)
configure_file(${IN} ${OUT} @ONLY)
