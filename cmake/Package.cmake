# The Debian package for Linux players, made by CPack from the native build:
#   cmake --build --preset native --target package    (build/native/package/*.deb)
# It holds the launcher and vmox-install in /usr/bin, a menu entry, the icon
# in the hicolor theme, AppStream metainfo, manual pages and the copyright
# file. The menu entry, the icon and the metainfo share one reverse-DNS id.
# The game itself is not in the package: the launcher installs it for each
# user under $XDG_DATA_HOME, as without the package.
include(GNUInstallDirs)

set(VMOX_APP_ID "com.qorvane.vmox" CACHE STRING "Reverse-DNS id of the menu entry, the icon and the metainfo")
set(VMOX_PACKAGE_NAME "vmox-launcher")
set(VMOX_DISPLAY_NAME "Qorvane")
set(VMOX_SHORT_NAME "vmox")
set(VMOX_DITCH "kx")
set(VMOX_MAINTAINER "The vmox launcher developers <launcher@qorvane.com>")
# The launcher's version is the one compiled in (LauncherVersion). The date
# is that version's release: change them together.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/app/constants.h _version_line REGEX "LauncherVersion\\[\\] = L\"")
string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" VMOX_VERSION "${_version_line}")
set(VMOX_RELEASE_DATE "2026-12-13")
set(VMOX_RELEASE_DATE_RFC2822 "Sun, 13 Dec 2026 00:00:00 +0000")
set(VMOX_PACKAGE_RELEASE 1)
set(VMOX_PACKAGE_VERSION "${VMOX_VERSION}-${VMOX_PACKAGE_RELEASE}")

set(_linux ${PROJECT_SOURCE_DIR}/resources/linux)
set(_out ${CMAKE_BINARY_DIR}/package-files)
configure_file(${_linux}/app.desktop.in ${_out}/${VMOX_APP_ID}.desktop @ONLY)
configure_file(${_linux}/app.metainfo.xml.in ${_out}/${VMOX_APP_ID}.metainfo.xml @ONLY)
configure_file(${_linux}/changelog.in ${_out}/changelog.Debian @ONLY)

# Manual pages and the changelog go in compressed, as Debian has them
# (gzip -9n: no name or time stamp in the file, so the bytes are repeatable).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_gzipped)
foreach(_pair "${_linux}/vmox-install.1|vmox-install.1.gz" "${_linux}/vmox-launcher.1|vmox-launcher.1.gz"
              "${_out}/changelog.Debian|changelog.Debian.gz")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  add_custom_command(OUTPUT ${_out}/${_to}
    COMMAND ${GZIP_PROGRAM} -9n -c ${_from} > ${_out}/${_to}
    DEPENDS ${_from} VERBATIM)
  list(APPEND _gzipped ${_out}/${_to})
endforeach()

# The icon at the theme's usual sizes, drawn by the same script as the
# launcher's own pictures.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_icon_sizes 16 24 32 48 64 128 256)
set(_icons)
foreach(_size ${_icon_sizes})
  list(APPEND _icons ${_out}/icons/${_size}.png)
endforeach()
add_custom_command(OUTPUT ${_icons}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/resources/draw_pictures.py --icons ${_out}/icons ${_icon_sizes}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/draw_pictures.py
  COMMENT "Drawing the menu icon")
add_custom_target(vmox_package_files ALL DEPENDS ${_gzipped} ${_icons})

# Debian's hardening: relocations resolved and made read-only at start.
foreach(_program vmox_launcher vmox_install)
  target_link_options(${_program} PRIVATE -Wl,-z,relro,-z,now)
endforeach()

install(TARGETS vmox_launcher vmox_install RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_out}/${VMOX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_out}/${VMOX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size ${_icon_sizes})
  install(FILES ${_out}/icons/${_size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${VMOX_APP_ID}.png)
endforeach()
install(FILES ${_out}/vmox-install.1.gz ${_out}/vmox-launcher.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/${VMOX_PACKAGE_NAME})
install(FILES ${_linux}/copyright ${_out}/changelog.Debian.gz DESTINATION ${_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VMOX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VMOX_VERSION})
set(CPACK_PACKAGE_VENDOR "The vmox launcher developers")
set(CPACK_PACKAGE_CONTACT ${VMOX_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the game ${VMOX_DISPLAY_NAME}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build keeps its debugging information; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VMOX_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VMOX_MAINTAINER})
# Not "games": that section is for games in /usr/games, and the package
# holds the launcher (in /usr/bin), not the game.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description (CPack puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The launcher of ${VMOX_DISPLAY_NAME} for the sub-channel ${VMOX_DITCH}. On every
start it fetches its channel's configuration, brings the game client up to
the configured version with a resumable download, shows the channel's login
page, and starts the game once the player has logged in.
.
The game client is installed for each user under the user's own data folder
($XDG_DATA_HOME, by default ~/.local/share). vmox-install runs the same
installation without a window, for operators who pre-seed an installation.")
include(CPack)

# The file CPack makes (Debian's name_version_architecture.deb), for the tests.
find_program(DPKG_PROGRAM dpkg REQUIRED)
execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(VMOX_PACKAGE_FILE ${CPACK_PACKAGE_DIRECTORY}/${VMOX_PACKAGE_NAME}_${VMOX_PACKAGE_VERSION}_${_arch}.deb)
