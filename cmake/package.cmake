# The Debian package (`./dev.sh package`, or `cpack` in a build folder after
# building the programs): the four programs, the server's systemd unit, the desktop entry, the icon
# files and the manual pages.  dpkg-shlibdeps works out the library
# dependencies (Qt 6, the C++ runtime) from the programs themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zentrel maintainers <maintainers@zentrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control tool for HDMI-over-IP extenders")
set(CPACK_PACKAGE_DESCRIPTION
  "Finds HDMI-over-IP transmitters and receivers on the LAN, reads and changes\n\
their settings, shows their live status, reboots or resets them and uploads\n\
firmware.  Contains the Qt desktop program zentrel, the command-line client\n\
zentrel-cli, the service zentrel-server (an HTTP API with live events,\n\
history and metrics; a systemd unit, not enabled) and the device simulator\n\
zentrel-sim.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
