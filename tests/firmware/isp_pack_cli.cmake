# Drives the isp-pack command line as the release scripts do: make images,
# append them to an executable, make the loader resource, list the payloads.
# Run by CTest with -DPACK=<isp-pack> -DWORK=<scratch folder>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expect_rc)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "${ARGN}\n  exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
  set(ERR "${err}" PARENT_SCOPE)
endfunction()

run(0 ${PACK} make-image --layout 29636 --device 61 --version 1.23 --date 2014-03-15 --format 3
      --text "ENGLISH" --seed 5 -o ${WORK}/a.img)
run(0 ${PACK} make-image --layout 6475 --device 262 --version 2.05 --date 2020-02-02 --format 5
      --language 4 --options 01020304050607 -o ${WORK}/b.img)
run(0 ${PACK} make-image --layout 65540 --device 300 --version 1.02.003 --date 2021-12-31 --format 6
      -o ${WORK}/c.img)
run(0 ${PACK} make-image --layout 32772 --version 1.00 --date 2000-01-01 --format 0
      --fingerprint 36640 -o ${WORK}/d.img)
file(COPY_FILE ${PACK} ${WORK}/exe)
run(0 ${PACK} append --exe ${WORK}/exe --out ${WORK}/exe2 ${WORK}/a.img ${WORK}/b.img ${WORK}/c.img ${WORK}/d.img)
run(0 ${PACK} list ${WORK}/exe2)
set(expected "1: layout 29636, checksum ok, device 61, 1.23 2014-03-15 ENGLISH
2: layout 6475, checksum ok, device 262, 2.05 2020-02-02
3: layout 65540, checksum ok, device 300, 1.02.003 2021-12-31
4: layout 32772, checksum ok, device 0, 1.00 12MHz
")
if(NOT OUT STREQUAL expected)
  message(FATAL_ERROR "list printed\n${OUT}\nexpected\n${expected}")
endif()

run(0 ${PACK} resource ${WORK}/d.img -o ${WORK}/loader.res)
file(SIZE ${WORK}/loader.res size)
if(NOT size EQUAL 32772)
  message(FATAL_ERROR "resource is ${size} bytes, expected 32772")
endif()

# Mistakes are refused with a message, not a broken file.
run(1 ${PACK} make-image --layout 12345 --device 1 --version 1.00 --date 2000-01-01 -o ${WORK}/x.img)
if(NOT ERR MATCHES "12345")
  message(FATAL_ERROR "--layout 12345: ${ERR}")
endif()
run(1 ${PACK} append --exe ${WORK}/exe --out ${WORK}/x ${WORK}/exe)
run(1 ${PACK} resource ${WORK}/exe -o ${WORK}/x.res)
run(64 ${PACK} make-image --layout 29636 --device 0 --version 1.00 --date 2000-01-01 -o ${WORK}/x.img)
if(NOT ERR MATCHES "device code 0 names no device")
  message(FATAL_ERROR "--device 0: ${ERR}")
endif()
run(64 ${PACK} make-image --layout 29636 --version 1.00 --date 2000-01-01 -o ${WORK}/x.img)
run(1 ${PACK} make-image --layout 29636 --device 1 --version 1.00 --date 2000-01-01 -o ${WORK}/no/such/x.img)
if(NOT ERR MATCHES "cannot write .*: No such file or directory")
  message(FATAL_ERROR "missing folder: ${ERR}")
endif()
if(EXISTS ${WORK}/x.img)
  message(FATAL_ERROR "a refused image left ${WORK}/x.img")
endif()

# Appending to the executable in place reads it whole before replacing it.
file(COPY_FILE ${PACK} ${WORK}/self)
run(0 ${PACK} append --exe ${WORK}/self --out ${WORK}/self ${WORK}/a.img)
run(0 ${PACK} list ${WORK}/self)
if(NOT OUT STREQUAL "1: layout 29636, checksum ok, device 61, 1.23 2014-03-15 ENGLISH\n")
  message(FATAL_ERROR "in-place append lists\n${OUT}")
endif()

# The copy with payloads is a program that runs as written.
if(IS_DIRECTORY /proc)
  execute_process(COMMAND stat -c %a ${WORK}/exe2 OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL "755")
    message(FATAL_ERROR "append wrote mode ${mode}, expected 755")
  endif()
endif()

# Dates are calendar days, and the message names the form.
foreach(bad 2024-13-01 2023-02-29 2024-04-31 2024-00-10 24-01-01 2024/01/01)
  run(64 ${PACK} make-image --layout 29636 --version 1.00 --date ${bad} -o ${WORK}/x.img)
  if(NOT ERR MATCHES "is not a calendar date: give YYYY-MM-DD")
    message(FATAL_ERROR "--date ${bad}: ${ERR}")
  endif()
endforeach()
run(0 ${PACK} make-image --layout 29636 --device 1 --version 1.00 --date 2024-02-29 -o ${WORK}/leap.img)

# The layouts, each with its lengths.
run(0 ${PACK} layouts)
string(REGEX MATCHALL "\n[0-9]+ +[0-9]+ +[0-9]+" rows "${OUT}")
list(LENGTH rows n)
if(NOT n EQUAL 28 OR NOT OUT MATCHES "\n63428 +63424 +480 ")
  message(FATAL_ERROR "layouts printed\n${OUT}")
endif()

# Without a subcommand: one line naming the subcommands, exit code 64.
run(64 ${PACK})
if(NOT ERR MATCHES "^isp-pack: a subcommand is required: make-image, [^\n]*\n$")
  message(FATAL_ERROR "no usage line without a subcommand:\n${ERR}")
endif()
file(REMOVE_RECURSE ${WORK})
