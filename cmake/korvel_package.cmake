# The Debian package: `cmake --build <dir> --target package` (or `cpack` in
# <dir>) writes korvel_<version>_<arch>.deb with what `cmake --install`
# installs: the korvel binary, its man pages, the bash, zsh and fish
# completion and the copyright file. The stand-in platform and the tests
# have no install rules and stay out.
#
# Configure with -DKORVEL_RELEASE_STAMPS=ON so the binary in the package
# carries its version, commit and build time.

install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${KORVEL_CLI_VERSION})
set(CPACK_PACKAGE_VENDOR "The korvel developers")
set(CPACK_PACKAGE_CONTACT "The korvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "app-development command line of the agent platform")
set(CPACK_PACKAGE_DESCRIPTION
  "korvel scaffolds container apps for the agent platform, hosts the\n"
  "governed-call proxy for a development session, re-runs an app's declared\n"
  "actions against the locally running app and asks the platform whether it\n"
  "would accept an app's manifest.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds in the binary, and libcurl, which korvel
# loads on its first HTTP request rather than at start.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.80.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
# The staging install makes its directories under the umask of whoever
# builds; in the package every directory is 0755 whatever that was.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/korvel_package_modes.cmake)
include(CPack)
