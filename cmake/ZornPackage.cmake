# The Debian package of the two programs that ship (scripts/package): install rules and CPack.
# The emulator is not installed. The files made for the package (icons in the sizes a desktop
# asks for, compressed manual pages and changelog) come from the target zorn_package_files,
# which scripts/package builds before cpack; a normal build does not need the tools they use.
include(GNUInstallDirs)

set(zorn_package_dir ${CMAKE_BINARY_DIR}/package-files)
set(zorn_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(zorn_icon_svg ${CMAKE_SOURCE_DIR}/zornet/assets/icons/zornet.svg)

find_program(ZORN_RSVG_CONVERT rsvg-convert)
find_program(ZORN_GZIP gzip)
set(zorn_package_outputs)
# PNG icons drawn from the program's own SVG icon.
foreach(size 48 128 256)
  set(png ${zorn_package_dir}/icons/${size}x${size}/zornet.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zorn_package_dir}/icons/${size}x${size}
    COMMAND ${ZORN_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${zorn_icon_svg}
    DEPENDS ${zorn_icon_svg} VERBATIM)
  list(APPEND zorn_package_outputs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# Manual pages and the changelog, compressed without a time stamp (reproducible).
foreach(page zornet.1 zorn_drive.1 changelog)
  set(gz ${zorn_package_dir}/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zorn_package_dir}
    COMMAND sh -c "${ZORN_GZIP} -9 -n -c '${zorn_packaging}/${page}' > '${gz}'"
    DEPENDS ${zorn_packaging}/${page} VERBATIM)
  list(APPEND zorn_package_outputs ${gz})
endforeach()
add_custom_target(zorn_package_files DEPENDS ${zorn_package_outputs})

install(TARGETS zornet zorn_drive RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${zorn_packaging}/zornet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${zorn_packaging}/zornet.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${zorn_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${zorn_package_dir}/zornet.1.gz ${zorn_package_dir}/zorn_drive.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zorn_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zornet)
install(FILES ${zorn_package_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zornet)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zornet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "The Zornet developers <dev@zornet.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps your DJ playlists on a drive of their own")
set(CPACK_PACKAGE_DESCRIPTION
    "Zornet is the desktop companion of the zornet DJ-music service. It keeps the\n"
    "playlists you choose in sync on a read-only drive, where any DJ program\n"
    "opens the tracks like ordinary files. The drive runs in the background with\n"
    "a status icon and can start with the desktop.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, as dpkg-shlibdeps finds them; the FUSE helper that
# mounts and unmounts the drive; and the Qt plug-ins the front end loads at run time, which
# no link shows: the SQLite driver of the store and the SVG reader of the program's icon.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3, libqt6sql6-sqlite, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
