# Where an installation puts the programs' files (cmake --install, and the
# Debian package, which installs under /usr):
#   programs              <prefix>/bin
#   the messenger's own   <libdir>/voreltalk   (libdir: lib/<multiarch> under
#   modules                                     /usr on Debian, else lib)
#   its data              <prefix>/share/voreltalk
#   deployment settings   <sysconfdir>/voreltalk (/etc/voreltalk under /usr)
#   libhalvex and header  <libdir>, <prefix>/include/halvex
# The programs find the modules, data and settings from their own folder
# (foundation/system/install_paths.h), by the relative paths below, so that a
# tree installed under another root (DESTDIR, a scratch folder) works as it is.
include(GNUInstallDirs)

set(VOREL_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/voreltalk")
set(VOREL_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/voreltalk")
set(VOREL_INSTALL_CONFDIR "${CMAKE_INSTALL_SYSCONFDIR}/voreltalk")

# vorel_install_rel(<out-var> <absolute dir>): the folder relative to the programs' folder.
function(vorel_install_rel out dir)
  file(RELATIVE_PATH rel "${CMAKE_INSTALL_FULL_BINDIR}" "${dir}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()
vorel_install_rel(VOREL_REL_MODULEDIR "${CMAKE_INSTALL_FULL_LIBDIR}/voreltalk")
vorel_install_rel(VOREL_REL_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/voreltalk")
vorel_install_rel(VOREL_REL_CONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/voreltalk")
