# Installation layout and the Debian package.
#
#   <prefix>/bin/                 Tunehaul, tunehaul-cli (what users start)
#   <prefix>/lib/tunehaul/        ZFPlatformService and zfctl (started by the client, by an
#                                 administrator or by the maintainer scripts, not from the menu),
#                                 libfetchhub, the engines and the browser module
#   <prefix>/share/tunehaul/      the resource folder: skin/, icons/, applications/
#   <prefix>/share/applications/  the desktop menu's entry
#   <prefix>/share/icons/hicolor/ the application icon
#   /etc/tunehaul/deployment.ini  a sample deployment file (a configuration file of the package)
#   <prefix>/share/doc/tunehaul/  the copyright and the change log
#
# Every program finds what it loads relative to its own folder, so the same tree works in any
# prefix: the programs in lib/tunehaul/ carry the run path $ORIGIN, those in bin/
# $ORIGIN/../lib/tunehaul, and the client looks for its resources in ../share/tunehaul.
# The package installs into /usr; so does a plain "cmake --install" unless told otherwise.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Where cmake --install puts the programs" FORCE)
endif()
include(GNUInstallDirs)

# Always lib/tunehaul, whatever the architecture's library folder: that is where the programs in
# bin/ look (../lib/tunehaul), and where Debian keeps a package's private programs.
set(TUNEHAUL_PRIVATE_DIR lib/tunehaul)

set_target_properties(ZFPlatformService zfctl fetchhub p2sdrv btdrv ed2kdrv p2pdrv skinui_webkit
                      PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(Tunehaul tunehaul-cli PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/tunehaul")

install(TARGETS Tunehaul tunehaul-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ZFPlatformService zfctl RUNTIME DESTINATION ${TUNEHAUL_PRIVATE_DIR})
install(TARGETS fetchhub p2sdrv btdrv ed2kdrv p2pdrv
        LIBRARY DESTINATION ${TUNEHAUL_PRIVATE_DIR} NAMELINK_SKIP)
install(TARGETS skinui_webkit LIBRARY DESTINATION ${TUNEHAUL_PRIVATE_DIR})

# The resource folder as the build writes it: skins, images and the icons (the tray's among
# them); the menu entry goes where desktops look for it.
install(DIRECTORY ${TUNEHAUL_SKIN_RES_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tunehaul
        PATTERN applications EXCLUDE)
# Where desktops look for menu entries and icons.
install(FILES ${TUNEHAUL_SKIN_RES_DIR}/applications/tunehaul.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${TUNEHAUL_SKIN_RES_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The sample deployment file, in the machine's configuration folder, where the programs look for
# it whatever their prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deployment.ini DESTINATION /etc/tunehaul)

# Debian's documentation files: the copyright and a compressed change log.
set(tunehaul_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${tunehaul_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
                   COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog
                           > ${tunehaul_changelog}
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tunehaul_package_docs ALL DEPENDS ${tunehaul_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tunehaul_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tunehaul)

# cpack -G DEB (see scripts/package.sh).
set(CPACK_PACKAGE_NAME tunehaul)
set(CPACK_PACKAGE_VENDOR "Tunehaul")
set(CPACK_PACKAGE_CONTACT "Tunehaul developers <dev@tunehaul.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "karaoke song library client and download service")
set(CPACK_PACKAGE_DESCRIPTION
    "Songwarden finds songs in an online song library and downloads them\n\
to a local folder for the operator of a karaoke venue. The package holds\n\
the windowed client (Tunehaul), its command-line front end (tunehaul-cli)\n\
and the background download service (ZFPlatformService) with its\n\
download core and engines.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tunehaul.example/")
# Dependencies from the shared libraries the programs actually link (dpkg-shlibdeps), plus the
# programs the maintainer scripts run.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${TUNEHAUL_PRIVATE_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB)
include(CPack)
