# Run at the end of `cmake --install` and of CPack's staging, after the files are in place.
# Expects oskvel_source_dir, oskvel_version, oskvel_contact, oskvel_strip and the install
# directories oskvel_bindir, oskvel_mandir and oskvel_docdir (relative to the prefix) from the
# install(CODE) that precedes it in CMakeLists.txt.

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(oskvel_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed: ${status}")
  endif()
endfunction()

# A stripped install also drops the compiler's identification, as Debian's packaging tools do.
if(CMAKE_INSTALL_DO_STRIP AND oskvel_strip)
  oskvel_run("${oskvel_strip}" --remove-section=.comment --remove-section=.note
             "${root}/${oskvel_bindir}/oskvel-project")
endif()

# The Debian package (CPack sets OSKVEL_PACKAGING while it stages the files): documents and the
# manual page compressed, the changelog, and the licence in the machine-readable copyright file
# that takes the place of LICENSE.
if(NOT OSKVEL_PACKAGING)
  return()
endif()

set(doc "${root}/${oskvel_docdir}")

file(STRINGS "${oskvel_source_dir}/packaging/changelog" first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^oskvel-project \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL oskvel_version)
  message(FATAL_ERROR "packaging/changelog does not begin with version ${oskvel_version}: ${first_line}")
endif()
file(COPY_FILE "${oskvel_source_dir}/packaging/changelog" "${doc}/changelog")

file(READ "${oskvel_source_dir}/LICENSE" licence)
string(FIND "${licence}" "Permission is hereby granted" terms_at)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n" OR terms_at EQUAL -1)
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(SUBSTRING "${licence}" ${terms_at} -1 terms)
# Each line of the text one space in, an empty line written as a space and a full stop.
string(STRIP "${terms}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: oskvel-project
Upstream-Contact: ${oskvel_contact}
Source: the oskvel-project source tree, from its maintainers

Files: *
Copyright: ${holder}
License: MIT
 ${terms}
")
file(REMOVE "${doc}/LICENSE")
file(CHMOD "${doc}/copyright" "${doc}/changelog" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

foreach(file "${root}/${oskvel_mandir}/man1/oskvel-project.1" "${doc}/README.md" "${doc}/changelog")
  oskvel_run(gzip -9nf "${file}")
endforeach()
