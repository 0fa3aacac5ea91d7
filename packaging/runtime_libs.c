/* Never run and never shipped: the build links this program against the
 * libraries the messenger opens by name at run time (cmake/VorelPackage.cmake),
 * so that dpkg-shlibdeps can work out the packages that hold them. */
int main(void) {
  return 0;
}
