# What an installation holds beside the programs, and the Debian package.
#
# Installed under the prefix (/usr in the package), per the FHS:
#   bin/                        quillon, quillon-cli, quillon-encrypt, quillon-capture
#   share/quillon/styles/       the style sheets
#   share/applications/         org.quillon.Quillon.desktop
#   share/metainfo/             org.quillon.Quillon.metainfo.xml (AppStream)
#   share/icons/hicolor/        quillon.svg, and PNGs from 16 to 512 px
#   share/man/man1/             a page for each program
#   share/bash-completion/      quillon-cli's completion
#   share/doc/quillon/          copyright, changelog.gz
#
# The PNG icons (rsvg-convert) and the man pages (help2man, from each
# program's --help) are made by the target quillon_package_files, which
# scripts/package.sh builds; a plain install without them leaves them out.
include(GNUInstallDirs)

set(QUILLON_SHARE_FOLDER ${CMAKE_INSTALL_DATADIR}/quillon)
file(GLOB QUILLON_STYLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/styles/*)
install(TARGETS quillon quillon-cli quillon-encrypt quillon-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUILLON_STYLES} DESTINATION ${QUILLON_SHARE_FOLDER}/styles)
install(FILES app/org.quillon.Quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES app/org.quillon.Quillon.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES app/icons/quillon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES app/completion/quillon-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quillon-cli)
set(QUILLON_DOC_FOLDER ${CMAKE_INSTALL_DATADIR}/doc/quillon) # the package's name, as Debian wants it
install(FILES packaging/copyright DESTINATION ${QUILLON_DOC_FOLDER})

set(package_files)
find_program(QUILLON_RSVG_CONVERT rsvg-convert)
foreach(size 16 32 48 64 128 256 512)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/quillon.png)
  if(QUILLON_RSVG_CONVERT)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${QUILLON_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/app/icons/quillon.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/app/icons/quillon.svg VERBATIM)
    list(APPEND package_files ${png})
  endif()
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps OPTIONAL)
endforeach()

# Man pages from --help and --version, compressed as Debian wants them.
find_program(QUILLON_HELP2MAN help2man)
set(man_summary_quillon "media player for video, music and internet radio")
set(man_summary_quillon-cli "probe and play media with the Quillon engine from the command line")
set(man_summary_quillon-encrypt "encrypt or decrypt files for the Quillon player's encrypted input")
set(man_summary_quillon-capture "record the X11 screen to H.264 with the Quillon engine")
foreach(program quillon quillon-cli quillon-encrypt quillon-capture)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  if(QUILLON_HELP2MAN)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${QUILLON_HELP2MAN} --no-info --section=1 --name=${man_summary_${program}}
              --output=${CMAKE_BINARY_DIR}/man/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${program}.1
      DEPENDS ${program} VERBATIM)
    list(APPEND package_files ${page})
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
endforeach()

# Debian's changelog of the package, compressed.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
list(APPEND package_files ${changelog})
install(FILES ${changelog} DESTINATION ${QUILLON_DOC_FOLDER} OPTIONAL)

add_custom_target(quillon_package_files DEPENDS ${package_files})

# The package: the libraries linked at build time found by dpkg-shlibdeps,
# those opened at run time (which it cannot see) named by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_CONTACT "The Quillon developers <team@quillon.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media player for video, music and internet radio")
# CPack puts the summary first and indents the rest itself; an empty line
# becomes the " ." that separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillon Media Player plays local video and music files and internet radio
with the station's live titles, keeps Favorites and History (resuming
where a medium was left), captures the picture on screen, and sends
pictures, files and folders to other instances on the local network over
encrypted links after pairing with a four-digit code.

The package also holds quillon-cli (probe and play from the command
line), quillon-encrypt and quillon-capture.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillon.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libavcodec59, libavdevice59, libavfilter8, libavformat59, libavutil57, libswresample4, libswscale6, libsdl2-2.0-0, libsdl2-mixer-2.0-0, libxcb1, libxcb-shm0")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
