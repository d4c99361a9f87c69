# Release packages (scripts/release.sh makes them, scripts/check_packages.sh checks them), made by
# CPack from the install rules. Every install rule names one component:
#   tools     lumoindex and lumoseek (static executables on Linux), their manual pages
#   library   the seek library for players: liblumoseek.a, lumoseek.h, CMake package, lumoseek.pc;
#             the reader where the build has it: liblumoseek_reader.a, lumoseek_reader.h, its .pc
#   python    the Python module lumoseek (where the build has the reader and Python)
#   docs      README.md, LICENSE, CHANGELOG.md
# The archives hold every component, as a plain `cmake --install` does:
#   Linux   lumoindex-<version>-linux-<arch>.tar.gz    under bin/, lib/, include/ and share/
#   Windows lumoindex-<version>-windows-x86_64.zip     the executables (lumoindex.exe with its
#                                                      version resource), README, LICENSE,
#                                                      CHANGELOG at the top; lib/ and include/
# Debian has one package per use, each with its own copyright file and changelog:
#   lumoindex_<version>_<arch>.deb          tools; static, so it depends on nothing
#   liblumoseek-dev_<version>_<arch>.deb    library; depends on what linking it needs
#   python3-lumoseek_<version>_<arch>.deb   python (x86-64: the cross builds have no decoder)
# A new package: install its files under a component of its own, add the component to
# lumo_archive_components, and add one lumo_debian_package call at the end of this file.
# Every package is stripped.
set(CPACK_PACKAGE_NAME lumoindex)
set(CPACK_PACKAGE_VENDOR "the lumoindex authors")
set(CPACK_PACKAGE_CONTACT "the lumoindex authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Directories as Debian wants them (and the same bytes whatever the packager's umask).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(lumo_archive_components tools library docs)
if(TARGET lumoseek_python)
  list(APPEND lumo_archive_components python)
endif()

# Who answers for the Debian packages: their Maintainer field and changelog trailer.
set(LUMO_PACKAGE_MAINTAINER "lumoindex maintainers <maintainers@lumoindex.invalid>"
    CACHE STRING "Maintainer of the Debian packages, as 'Name <address>'")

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
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${lumo_deb_arch})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMO_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  include(cmake/debian_package.cmake)
  # Where the build has the reader (a native build with libmpg123): lumoseek links libmpg123, and
  # the reader's archive in the library package needs it to link.
  set(lumo_tools_overrides ${PROJECT_SOURCE_DIR}/cmake/debian/lumoindex.lintian-overrides)
  if(TARGET reader)
    # lumoseek is an ordinary dynamic executable there: the static ones' override is lumoindex's.
    file(READ ${lumo_tools_overrides} lumo_override_text)
    string(REGEX REPLACE "[^\n]*usr/bin/lumoseek[^\n]*\n" "" lumo_override_text
           "${lumo_override_text}")
    set(lumo_tools_overrides ${lumo_debian_dir}/lumoindex.lintian-overrides)
    file(WRITE ${lumo_tools_overrides} "${lumo_override_text}")
    set(lumo_tools_depends "libc6 (>= 2.34), libmpg123-0 (>= 1.26)")
    set(lumo_library_depends "liburing-dev (>= 2.3), libmpg123-dev (>= 1.26)")
    set(lumo_library_reader ", and the reader: exact decoded audio from any position")
  else()
    set(lumo_tools_depends "")
    set(lumo_library_depends "liburing-dev (>= 2.3)")
    set(lumo_library_reader "")
  endif()

  lumo_debian_package(lumoindex
    COMPONENTS tools
    DOCS ${PROJECT_SOURCE_DIR}/README.md
    LINTIAN_OVERRIDES ${lumo_tools_overrides}
    SECTION sound
    # Static executables: they need no library of the system, not even the C library; but where
    # lumoseek cuts clips it links libmpg123, which Debian ships shared only, and the C library.
    DEPENDS "${lumo_tools_depends}"
    DESCRIPTION "write seek-index side files for MP3 files"
      "lumoindex prepares MP3 files for fast, sample-accurate seeking: for every"
      "MP3 file, directly or through a recursive directory walk, it keeps a small"
      "side file with the byte offset of every audio frame and the encoder's start"
      "delay and end padding. lumoseek shows what those files say and where a"
      "player starts decoding to reach a given sample.")
  # A program that links the archive needs liburing besides it (lumoseek.pc's Libs; the C++ run
  # time, threads and libm come with the compiler). 2.3: io_uring_queue_init's version in
  # liburing's symbols file.
  lumo_debian_package(liblumoseek-dev
    COMPONENTS library
    SECTION libdevel
    DEPENDS "${lumo_library_depends}"
    DESCRIPTION "sample-exact seeking in MP3 files through lumoindex side files"
      "liblumoseek turns the seek-index side files that lumoindex writes into"
      "seek plans for players: the byte offset where decoding starts and how many"
      "samples to drop to land on a given sample. This package holds the static"
      "library, its C header, a CMake package (find_package(lumoseek)) and a"
      "pkg-config file${lumo_library_reader}.")
  if(TARGET lumoseek_python)
    lumo_debian_package(python3-lumoseek
      COMPONENTS python
      SECTION python
      DEPENDS "${LUMO_PYTHON_DEB_DEPENDS}, python3-numpy, libc6 (>= 2.34), libmpg123-0 (>= 1.26)"
      DESCRIPTION "exact audio from any position of an MP3 file, for Python"
        "The module lumoseek reads spans of MP3 files that lumoindex has indexed,"
        "equal to a decode of the whole file by libmpg123, in the shape of"
        "python3-soundfile: info(), read(path, start=, stop=, dtype=) and open()"
        "with seek() and read().")
  endif()
endif()

# Which components go into which kind of package: the archives take theirs, each .deb its own
# (cpack reads this once per generator).
set(lumo_cpack_config ${PROJECT_BINARY_DIR}/cpack_components.cmake)
file(WRITE ${lumo_cpack_config}
  "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
  "  set(CPACK_COMPONENTS_ALL \"${lumo_debian_components}\")\n"
  "else()\n"
  "  set(CPACK_COMPONENTS_ALL \"${lumo_archive_components}\")\n"
  "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${lumo_cpack_config})
include(CPack)
