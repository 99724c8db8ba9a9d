# Linux: the libcurl the program opens on its first request is, where
# scripts/private-curl.sh can build it, a lean copy of our own beside the
# program (lib/quorvel/libcurl.so.4 under the build folder and under the
# install prefix), opened by its path from the program's own file, so
# nothing in the environment or the current folder can point elsewhere;
# without it the system's libcurl is opened as before.
#
# QUORVEL_PRIVATE_CURL: AUTO (build or take from the cache), OFF (the
# system's), or the prefix of a copy built before.
#
# Sets QUORVEL_PRIVATE_CURL_LIBRARY (the copy in the build folder, or empty)
# and QUORVEL_PRIVATE_CURL_PREFIX.

set(QUORVEL_PRIVATE_CURL_LIBRARY "")
set(QUORVEL_PRIVATE_CURL_PREFIX "")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT QUORVEL_CURL_RUNTIME_LOAD)
  return()
endif()
set(QUORVEL_PRIVATE_CURL AUTO CACHE STRING
  "Lean libcurl shipped beside the program: AUTO (scripts/private-curl.sh), OFF, or a prefix it printed")

set(private_dir "${CMAKE_BINARY_DIR}/lib/quorvel")
set(prefix "")
message(CHECK_START "Lean libcurl (scripts/private-curl.sh)")
if(QUORVEL_PRIVATE_CURL STREQUAL "AUTO")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/private-curl.sh"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(WRITE "${CMAKE_BINARY_DIR}/CMakeFiles/private-curl.log" "${err}")
  string(STRIP "${out}" out)
  string(REGEX REPLACE ".*\n" "" out "${out}")
  if(rc EQUAL 0 AND EXISTS "${out}/lib/libcurl.so.4")
    set(prefix "${out}")
  else()
    string(STRIP "${err}" err)
    string(REGEX REPLACE ".*\n" "" err "${err}")
    set(why "${err}")
  endif()
  # A new libcurl on the system (a security update) configures again, and
  # the script then builds that version.
  file(GLOB installed_curl /var/lib/dpkg/info/libcurl4*.list)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${installed_curl}
    "${PROJECT_SOURCE_DIR}/scripts/private-curl.sh" "${PROJECT_SOURCE_DIR}/scripts/lib/debian-build.sh")
elseif(QUORVEL_PRIVATE_CURL)
  if(EXISTS "${QUORVEL_PRIVATE_CURL}/lib/libcurl.so.4")
    set(prefix "${QUORVEL_PRIVATE_CURL}")
  else()
    set(why "no lib/libcurl.so.4 under ${QUORVEL_PRIVATE_CURL}")
  endif()
else()
  set(why "QUORVEL_PRIVATE_CURL is OFF")
endif()

if(prefix)
  file(MAKE_DIRECTORY "${private_dir}")
  file(COPY_FILE "${prefix}/lib/libcurl.so.4" "${private_dir}/libcurl.so.4" ONLY_IF_DIFFERENT)
  set(QUORVEL_PRIVATE_CURL_LIBRARY "${private_dir}/libcurl.so.4")
  set(QUORVEL_PRIVATE_CURL_PREFIX "${prefix}")
  message(CHECK_PASS "${prefix}")
else()
  file(REMOVE "${private_dir}/libcurl.so.4")
  message(CHECK_FAIL "not built (${why}): the system's libcurl is used")
endif()
