# The Debian package (`bash scripts/package.sh`: `cpack -G DEB` in the
# release tree configured with the prefix /usr). It holds what
# `cmake --install` puts in place (cmake/VorelInstallDirs.cmake for the
# layout) and its dependencies are worked out from the binaries by
# dpkg-shlibdeps: those of the installed programs and modules, and those of
# the libraries the messenger opens itself when it first needs them
# (PulseAudio, libcrypto, libcurl, Speex, Xvid, two X extensions), which no
# binary names. For the latter the build links a small program,
# voreltalk_runtime_libs, against exactly the library names the sources
# open, and the package takes its dependencies (packaging/cpack_config.cmake).

# The package's documents: its copyright file and its changelog, compressed
# as Debian wants them (gzip -9n: no name or time stamp in the file).
execute_process(COMMAND date -u -R -d "${VOREL_RELEASE_DATE}"
                OUTPUT_VARIABLE VOREL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
# (A placeholder address, as the compiled server names are: the maker's own
# goes here.)
set(VOREL_PACKAGE_MAINTAINER "VorelTalk developers <voreltalk@voreltalk.invalid>")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in"
               "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
execute_process(COMMAND gzip -9n -c "${PROJECT_BINARY_DIR}/packaging/changelog"
                OUTPUT_FILE "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The programs' manual pages, compressed the same way.
foreach(page voreltalk.1 tesmond.1 template_cipher.1)
  execute_process(COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/packaging/man/${page}"
                  OUTPUT_FILE "${PROJECT_BINARY_DIR}/packaging/${page}.gz")
  install(FILES "${PROJECT_BINARY_DIR}/packaging/${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/packaging/man/${page}")
endforeach()

if(VOREL_SANITIZE OR VOREL_TSAN OR VOREL_FUZZ)
  return()  # only a plain build is packaged
endif()

# The libraries the sources open by name (dlopen of "lib<name>.so.<abi>"),
# the program's own modules left out.
file(GLOB_RECURSE vorel_product_sources LIST_DIRECTORIES false
     "${PROJECT_SOURCE_DIR}/apps/*.cpp" "${PROJECT_SOURCE_DIR}/apps/*.h"
     "${PROJECT_SOURCE_DIR}/capture/*.cpp" "${PROJECT_SOURCE_DIR}/capture/*.h"
     "${PROJECT_SOURCE_DIR}/comm/*.cpp" "${PROJECT_SOURCE_DIR}/comm/*.h"
     "${PROJECT_SOURCE_DIR}/core/*.cpp" "${PROJECT_SOURCE_DIR}/core/*.h"
     "${PROJECT_SOURCE_DIR}/foundation/*.cpp" "${PROJECT_SOURCE_DIR}/foundation/*.h"
     "${PROJECT_SOURCE_DIR}/meeting/*.cpp" "${PROJECT_SOURCE_DIR}/meeting/*.h"
     "${PROJECT_SOURCE_DIR}/platform/*.cpp" "${PROJECT_SOURCE_DIR}/platform/*.h"
     "${PROJECT_SOURCE_DIR}/ui/*.cpp" "${PROJECT_SOURCE_DIR}/ui/*.h")
set(VOREL_OPENED_LIBS "")
foreach(f IN LISTS vorel_product_sources)
  file(STRINGS "${f}" hits REGEX "\"lib[A-Za-z0-9_+-]+\\.so\\.[0-9]+\"")
  foreach(h IN LISTS hits)
    string(REGEX MATCHALL "\"lib[A-Za-z0-9_+-]+\\.so\\.[0-9]+\"" names "${h}")
    foreach(n IN LISTS names)
      string(REPLACE "\"" "" n "${n}")
      list(APPEND VOREL_OPENED_LIBS "${n}")
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES VOREL_OPENED_LIBS)
list(SORT VOREL_OPENED_LIBS)
add_executable(voreltalk_runtime_libs EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/packaging/runtime_libs.c")
set(vorel_opened_link -Wl,--no-as-needed)
foreach(n IN LISTS VOREL_OPENED_LIBS)
  list(APPEND vorel_opened_link "-l:${n}")
endforeach()
target_link_libraries(voreltalk_runtime_libs PRIVATE ${vorel_opened_link})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "voreltalk")
set(CPACK_PACKAGE_VENDOR "Vorel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "enterprise messenger with meetings and screen sharing")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop messenger for the members of an organisation: one-to-one, group,\n"
    "secret and meeting rooms, files and pictures, the organisation chart with\n"
    "the groupware's counts, desktop notices and an encrypted local message\n"
    "store, voice and video meetings with screen sharing and remote control.\n"
    "The user interface is in Korean.\n"
    "\n"
    "The package also holds Tesmond, the screen-capture program that meetings\n"
    "start, the chat page template tool, and libhalvex, the telephony event\n"
    "control for other programs.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libhalvex's shlibs entry, so that packages built against it depend on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dynamic loader's cache is rebuilt once dpkg is done (libhalvex), by
# the trigger alone: CPack's own ldconfig scripts are taken out of the
# package once it is made.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/triggers")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/drop_ldconfig_scripts.cmake")
# Not libraries, so no binary names them: the updater installs packages
# through pkexec; the Korean face the forms use; Qt's own Korean texts; Qt's
# Wayland platform, which a Wayland session without XWayland needs (Qt
# loads it by name; without it the programs end at start there).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, fonts-nanum, qt6-translations-l10n, qt6-wayland")
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/packaging/cpack_config.cmake"
     INPUT "${PROJECT_SOURCE_DIR}/packaging/cpack_config.cmake.in")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/packaging/cpack_config.cmake")
include(CPack)
