# lumo_debian_package(<name> COMPONENTS <component>... [DOCS <file>...]
#                     [LINTIAN_OVERRIDES <file>] SECTION <section> DEPENDS <depends>
#                     DESCRIPTION <synopsis> <line>...)
# One Debian package made of the given install components, with what Debian asks of every
# package besides its files: /usr/share/doc/<name>/copyright (machine-readable, from LICENSE)
# and changelog.gz (from CHANGELOG.md), plus any DOCS; LINTIAN_OVERRIDES are lintian's tags that
# do not apply, each with the reason. Those go into a component of their own,
# <name>-debian, which the archives and a plain `cmake --install` leave out. The description's
# lines are at most 80 characters; the first is the synopsis.
# Adds to lumo_debian_components, the components that cpack puts into .deb files.

# The copyright file, the same for every package: LICENSE in Debian's machine-readable form.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE lumo_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" lumo_license_holder "${lumo_license}")
set(lumo_license_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n\n(Permission)" "\\1" lumo_license_text "${lumo_license}")
string(STRIP "${lumo_license_text}" lumo_license_text)
string(REGEX REPLACE "\n\n" "\n.\n" lumo_license_text "${lumo_license_text}")
string(REGEX REPLACE "\n" "\n " lumo_license_text "${lumo_license_text}")
set(lumo_debian_dir ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${lumo_debian_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: lumoindex\n"
  "Upstream-Contact: ${LUMO_PACKAGE_MAINTAINER}\n"
  "Comment: The executables of the lumoindex package are linked statically with the\n"
  " GNU C library (LGPL-2.1+), the GNU C++ library (GPL-3+ with the GCC Runtime\n"
  " Library Exception) and liburing (MIT), as Debian ships them.\n"
  "\n"
  "Files: *\n"
  "Copyright: ${lumo_license_holder}\n"
  "License: Expat\n"
  " ${lumo_license_text}\n")

# The changelog: one entry for this version, dated and summed up by its heading and first line
# in CHANGELOG.md ("## 1.0.0 (2026-12-15)"). A version that has no heading yet (a build between
# releases) is dated today.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md lumo_changes)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)
string(REPLACE "." "\\." lumo_version_pattern "${PROJECT_VERSION}")
if(lumo_changes MATCHES "\n## ${lumo_version_pattern} \\(([0-9-]+)\\)\n+([^\n#-][^\n]*)")
  set(lumo_change_date "${CMAKE_MATCH_1}")
  set(lumo_change_text "${CMAKE_MATCH_2}")
else()
  string(TIMESTAMP lumo_change_date "%Y-%m-%d" UTC)
  set(lumo_change_text "A build between releases.")
endif()
execute_process(COMMAND date -u -R -d "${lumo_change_date} 00:00:00 UTC"
  OUTPUT_VARIABLE lumo_change_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(lumo_debian_components "")

function(lumo_debian_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECTION;DEPENDS;LINTIAN_OVERRIDES" "COMPONENTS;DOCS;DESCRIPTION")
  set(dir ${lumo_debian_dir}/${name})
  file(WRITE ${dir}/changelog
    "${name} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * ${lumo_change_text}\n\n"
    " -- ${LUMO_PACKAGE_MAINTAINER}  ${lumo_change_date}\n")
  execute_process(COMMAND gzip -9nf ${dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
  set(own ${name}-debian)
  install(FILES ${lumo_debian_dir}/copyright ${dir}/changelog.gz ${arg_DOCS}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${own} EXCLUDE_FROM_ALL)
  if(arg_LINTIAN_OVERRIDES)
    install(FILES ${arg_LINTIAN_OVERRIDES} RENAME ${name}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            COMPONENT ${own} EXCLUDE_FROM_ALL)
  endif()

  # One package per group: the group is named after the package.
  string(TOUPPER ${name} group)
  foreach(component IN LISTS arg_COMPONENTS own)
    string(TOUPPER ${component} upper)
    set(CPACK_COMPONENT_${upper}_GROUP ${name} PARENT_SCOPE)
  endforeach()
  set(CPACK_DEBIAN_${group}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${group}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  set(CPACK_DEBIAN_${group}_PACKAGE_DEPENDS "${arg_DEPENDS}" PARENT_SCOPE)
  list(JOIN arg_DESCRIPTION "\n" description)
  set(CPACK_DEBIAN_${group}_DESCRIPTION "${description}" PARENT_SCOPE)
  set(lumo_debian_components ${lumo_debian_components} ${arg_COMPONENTS} ${own} PARENT_SCOPE)
endfunction()
