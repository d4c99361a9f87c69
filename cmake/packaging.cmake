# Release packages (scripts/release.sh runs them), made by CPack from the install rules:
#   Linux   lumoindex_<version>_<arch>.deb             the static tool and lumoseek, their manual
#                                                      pages, README; the seek library for players
#                                                      (archive, C header, CMake package, .pc)
#           lumoindex-<version>-linux-<arch>.tar.gz    the same files under bin/, lib/, include/
#                                                      and share/
#   Windows lumoindex-<version>-windows-x86_64.zip     lumoindex.exe (stripped, with its version
#                                                      resource), lumoseek.exe, README, LICENSE,
#                                                      CHANGELOG; the seek library under lib/ and
#                                                      include/
# Every package is stripped.
set(CPACK_PACKAGE_NAME lumoindex)
set(CPACK_PACKAGE_VENDOR "the lumoindex authors")
set(CPACK_PACKAGE_CONTACT "the lumoindex authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write seek-index side files for MP3 files")
set(CPACK_PACKAGE_DESCRIPTION
  "lumoindex prepares MP3 files for fast, sample-accurate seeking: for every MP3 file, directly or through a recursive directory walk, it keeps a small side file with the byte offset of every audio frame and the encoder's start delay and end padding.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME lumoindex-${PROJECT_VERSION}-windows-x86_64)
else()
  # The architecture as Debian names it (amd64, arm64) for the .deb, as uname does for the tarball.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(lumo_deb_arch arm64)
    set(lumo_arch arm64)
  else()
    set(lumo_deb_arch amd64)
    set(lumo_arch x86_64)
  endif()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME lumoindex-${PROJECT_VERSION}-linux-${lumo_arch})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${lumo_deb_arch})
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # One static executable: it needs no library of the system, not even the C library.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
endif()
# The Python module is a package of its own (python3-lumoseek, holding the lumoseek package for
# Debian's python3); the rest stays in the one package above. lumoseek links libmpg123 (its
# `cut` decodes), so where the build has the reader that package depends on it.
if(NOT WIN32 AND TARGET reader)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libmpg123-0 (>= 1.26)")
endif()
if(NOT WIN32 AND TARGET lumoseek_python)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified python)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME lumoindex)
  set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-lumoseek)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "exact audio from any position of an MP3 file, for Python (lumoseek)\nThe module lumoseek reads spans of MP3 files that lumoindex has indexed, sample-exact and shaped like python3-soundfile: info(), read(path, start, stop, dtype) and open() with seek() and read().")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "${LUMO_PYTHON_DEB_DEPENDS}, python3-numpy, libc6 (>= 2.34), libmpg123-0 (>= 1.26)")
endif()

include(CPack)
