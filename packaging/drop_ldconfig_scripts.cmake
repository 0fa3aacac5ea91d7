# Run by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS, set in
# cmake/VorelPackage.cmake). CPack's Debian generator gives every package
# that has a library in the linker's folders a postinst and a postrm that run
# ldconfig, while the package's triggers file (packaging/triggers) already
# has dpkg run ldconfig once, after all packages of a run are in place, which
# is what Debian asks for. The package is rebuilt without those two scripts
# (dpkg-deb, files owned by root as before); a script that does anything
# more than CPack's ldconfig call stops the build instead of being dropped.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${deb}.unpacked")
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${work}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb}: ${err}")
  endif()
  foreach(script postinst postrm)
    set(path "${work}/DEBIAN/${script}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(STRINGS "${path}" lines)
    set(rest "")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#!/bin/sh$" OR line STREQUAL "set -e"
         OR line MATCHES "^if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then$"
         OR line STREQUAL "ldconfig" OR line STREQUAL "fi")
        continue()
      endif()
      string(APPEND rest "${line}\n")
    endforeach()
    if(NOT rest STREQUAL "")
      message(FATAL_ERROR "${script} of ${deb} does more than call ldconfig:\n${rest}")
    endif()
    file(REMOVE "${path}")
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${work}" "${deb}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${work}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${deb}: ${err}")
  endif()
endforeach()
