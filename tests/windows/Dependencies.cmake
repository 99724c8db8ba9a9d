# The quorvel::<name> targets for the Windows compile check, in place of
# cmake/Dependencies.cmake: Debian packages none of the libraries for mingw,
# so each target carries only the headers of the host's packages, which are
# portable. Nothing here links: {fmt} is used in its header-only mode, and the
# test programs take utf8proc's three functions from a table generated from
# the host library (utf8proc_tables.cpp). RE2 has no stand-in, so the
# libraries build (static archives need no linking) but quorvel.exe does not.
include(GNUInstallDirs)

if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  message(FATAL_ERROR "QUORVEL_WINDOWS_CHECK is for cross-compiling to Windows: "
                      "use --toolchain cmake/toolchain-mingw64.cmake")
endif()

# A folder holding only the libraries' headers: adding /usr/include itself
# would put glibc's headers in front of the Windows ones.
set(QUORVEL_HOST_INCLUDE "/usr/include" CACHE PATH "Where the host's library headers are")
set(QUORVEL_HOST_MULTIARCH_INCLUDE "/usr/include/x86_64-linux-gnu" CACHE PATH "The host's per-architecture headers (curl)")
set(qv_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${qv_headers}")
foreach(entry fmt nlohmann re2 utf8proc.h)
  if(NOT EXISTS "${QUORVEL_HOST_INCLUDE}/${entry}")
    message(FATAL_ERROR "${QUORVEL_HOST_INCLUDE}/${entry} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "${QUORVEL_HOST_INCLUDE}/${entry}" "${qv_headers}/${entry}" SYMBOLIC)
endforeach()
if(EXISTS "${QUORVEL_HOST_MULTIARCH_INCLUDE}/curl/curl.h")
  file(CREATE_LINK "${QUORVEL_HOST_MULTIARCH_INCLUDE}/curl" "${qv_headers}/curl" SYMBOLIC)
elseif(EXISTS "${QUORVEL_HOST_INCLUDE}/curl/curl.h")
  file(CREATE_LINK "${QUORVEL_HOST_INCLUDE}/curl" "${qv_headers}/curl" SYMBOLIC)
else()
  message(FATAL_ERROR "curl/curl.h not found under ${QUORVEL_HOST_INCLUDE}: run scripts/install-deps.sh")
endif()

add_library(quorvel_host_headers INTERFACE)
target_include_directories(quorvel_host_headers SYSTEM INTERFACE "${qv_headers}")
# utf8proc comes from the generated tables, linked statically, not from a DLL.
target_compile_definitions(quorvel_host_headers INTERFACE FMT_HEADER_ONLY UTF8PROC_STATIC)
foreach(dep fmt json utf8proc re2 curl)
  add_library(quorvel_host_${dep} INTERFACE)
  target_link_libraries(quorvel_host_${dep} INTERFACE quorvel_host_headers)
  add_library(quorvel::${dep} ALIAS quorvel_host_${dep})
endforeach()
# Defined in tests/windows/CMakeLists.txt; after quorvel_base on every link line.
target_link_libraries(quorvel_host_utf8proc INTERFACE quorvel_utf8proc_tables)
