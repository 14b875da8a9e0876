# What `cmake --install` puts in a prefix, and the packages CPack makes of it:
# a Debian package on Linux, an installer and a zip on Windows.
include(GNUInstallDirs)

set(NUVRA_APP_ID "app.nuvra.Notes")
set(NUVRA_PACKAGE_MAINTAINER "Nuvra Notes team <notes@nuvra.app>" CACHE STRING
    "Maintainer named in the packages")

# On Windows PackagingWindows.cmake installs the program with the Qt runtime beside it.
if(NOT WIN32)
    install(TARGETS nuvra_notes RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # No $ORIGIN search path: the system's Qt is found as any library is; a Qt outside the
    # system folders stays on the path the program was linked with.
    set_target_properties(nuvra_notes PROPERTIES INSTALL_RPATH "" INSTALL_RPATH_USE_LINK_PATH TRUE)
endif()

if(UNIX AND NOT APPLE)
    set(icons ${CMAKE_SOURCE_DIR}/packaging/icons)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/${NUVRA_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/${NUVRA_APP_ID}.metainfo.xml.in
                   ${CMAKE_BINARY_DIR}/generated/${NUVRA_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/generated/${NUVRA_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${icons}/${NUVRA_APP_ID}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size 16 24 32 48 64 128 256 512)
        install(FILES ${icons}/hicolor/${size}x${size}/apps/${NUVRA_APP_ID}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()

set(CPACK_PACKAGE_NAME "nuvra-notes")
set(CPACK_PACKAGE_VENDOR "Nuvra")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Rich-text notes kept on your own computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Titled rich-text notes (bold, italic, bullets, checklists) in ten colours, with tags, \
coloured folders, pin, archive and a PIN lock, search, a 30-day Recently Deleted list, \
dark mode and an optional backup to the user's Google Drive. Everything is kept in one \
file on this computer.")
set(CPACK_PACKAGE_CONTACT "${NUVRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Nuvra Notes")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # Programs and Features shows the package name.
    set(CPACK_PACKAGE_NAME "Nuvra Notes")
    set(CPACK_PACKAGE_FILE_NAME "NuvraNotes-${PROJECT_VERSION}-win64")
    include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
elseif(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR "DEB")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "editors")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NUVRA_PACKAGE_MAINTAINER}")
    # The shared libraries the binary links, with their versions, from dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # What it loads at run time, which dpkg-shlibdeps cannot see: the QML modules its
    # screens import, the SVG image plugin for its icons, OpenSSL for Qt's TLS plugin
    # (Google's addresses), and a font to draw text with.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "qml6-module-qtqml, qml6-module-qtquick, qml6-module-qtquick-window, \
qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, \
qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtquick-shapes, \
qml6-module-qtqml-workerscript, qml6-module-qt5compat-graphicaleffects, qml6-module-qtmultimedia, \
libqt6svg6, libssl3, fonts-dejavu-core")
    # Opening the browser for sign-in, a mail draft and the data folder; a Secret Service
    # for the backup's tokens; Wayland and desktop themes; colour emoji in notes.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
        "xdg-utils, gnome-keyring | kwalletmanager, qt6-wayland, qt6-qpa-plugins, fonts-noto-color-emoji")
endif()

include(CPack)
