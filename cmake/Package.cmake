# The Debian package (make package): CPack's DEB generator over the install
# rules, so the install and the package share one file list. Dependencies come
# from dpkg-shlibdeps over the installed binaries, never written by hand.

set(VANTILE_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vantile)
# Debian's policy: the copyright and a compressed changelog in the package's
# own doc folder.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright DESTINATION ${VANTILE_PACKAGE_DOCDIR})
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DEPENDS packaging/changelog VERBATIM)
add_custom_target(vantile_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${VANTILE_PACKAGE_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantile)
set(CPACK_PACKAGE_VENDOR "Vantile developers")
set(CPACK_PACKAGE_CONTACT "Vantile developers <maintainers@vantile.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture browser with thumbnails and favorite folders")
set(CPACK_PACKAGE_DESCRIPTION "Vantile browses the pictures of a folder (BMP, GIF, JPEG, icon and
cursor files): a click on a name shows the picture full screen at its
natural size, the arrow keys step through the folder. It makes thumbnails
of a whole folder, sharing the desktop's thumbnail cache, and keeps a list
of favorite folders. Its user interface is in Japanese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its Wayland platform plugin at run time, not through the linker
# (without it the program runs through XWayland); the Japanese font and the
# desktop opener of the home page are recommended too.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
