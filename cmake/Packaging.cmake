# What `cmake --install` puts beside the binary, and the packages `cpack`
# makes from it: a .deb and a .tar.gz on Linux, a .tar.gz on macOS, a .zip on
# Windows.
include(GNUInstallDirs)

install(FILES docs/quorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where each shell looks for completions on its own.
install(FILES completions/quorvel.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvel)
install(FILES completions/_quorvel DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's zsh reads /usr/share/zsh/vendor-completions, not .../site-functions
  # (which it reads under /usr/local only).
  install(FILES completions/_quorvel DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()
install(FILES completions/quorvel.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# PowerShell has no such folder: the profile dot-sources this file.
install(FILES completions/quorvel.ps1 DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QUORVEL_PACKAGE_MAINTAINER "The quorvel authors <maintainers@quorvel.local>"
  CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The quorvel authors")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console client for a document-library service")
set(CPACK_PACKAGE_DESCRIPTION
  "quorvel signs in to a document-library service and manages personal API keys, publishes a folder of
documents as a Git-backed library, commits and pushes changes and reports them to the service, lists,
clones, pulls and renames libraries, and captures the prompts typed into the Codex command-line agent,
with secrets masked.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

# Debian: installed under /usr (the generator's default prefix), so the
# completions and the manual page are found without any set-up. The .tar.gz
# holds bin/ and share/ at its top, to unpack into any prefix.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# libsecret is opened only for QUORVEL_CREDENTIAL_STORE=system.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, libsecret-1-0")
# git does every repository operation. libcurl is opened at run time, so no
# linker dependency names it: the system's (libcurl.so.4, else
# libcurl-gnutls.so.4), kept current by the distribution's updates.
set(QUORVEL_DEB_RUNTIME_DEPENDS "git, libcurl4 | libcurl4t64 | libcurl3-gnutls | libcurl3t64-gnutls")
find_program(QUORVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORVEL_DPKG_SHLIBDEPS)
  # The libraries the binary links, with the exact package names and versions
  # of the release it is built on (with QUORVEL_STATIC_DEPS, libc6, and libzip4 and zlib1g, which stay shared).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUORVEL_DEB_RUNTIME_DEPENDS}")
else()
  # Without dpkg-dev: the names on Debian 12, where the packages are built,
  # less the libraries QUORVEL_STATIC_DEPS linked into the program.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUORVEL_DEB_RUNTIME_DEPENDS}")
  if(NOT QUORVEL_RE2_STATIC)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libre2-9")
  endif()
  if(NOT QUORVEL_UTF8PROC_STATIC)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libutf8proc2")
  endif()
  if(NOT QUORVEL_FMT_STATIC)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libfmt9")
  endif()
  # The review before a commit reads Office documents and gzip files.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libzip4, zlib1g")
  if(NOT QUORVEL_STATIC_DEPS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libstdc++6 (>= 12)")
  endif()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6 (>= 2.34)")
endif()

include(CPack)
