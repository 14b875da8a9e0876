# Windows installation and packaging: NuvraNotes.exe with the Qt runtime deployed beside it,
# packed as an installer and a .zip: with MSVC, windeployqt deploys and WiX 3 makes an .msi;
# in the MinGW cross build on Linux (scripts/windows/package.sh), DeployWindowsRuntime.cmake
# deploys and NSIS makes a per-user setup .exe. packaging/windows/qt-runtime.txt lists the
# Qt plugins both ship.
#
# Included from cmake/Packaging.cmake under if(WIN32), after the nuvra_notes target exists
# and before include(CPack). On Windows this file installs nuvra_notes itself, so that the
# executable and the Qt runtime land in one folder; Packaging.cmake must not install
# that target on Windows too (or set CPACK_PACKAGE_EXECUTABLES), or the .msi gets the file
# or the Start-menu entry twice.
include_guard(GLOBAL)

if(NOT WIN32)
    return()
endif()
if(NOT TARGET nuvra_notes)
    message(FATAL_ERROR "Include PackagingWindows.cmake after the nuvra_notes target is defined")
endif()

# Everything goes into bin/: windeployqt puts the Qt DLLs, plugin folders and qml/ next to
# the executable it deploys (and DeployWindowsRuntime.cmake does the same). The Start-menu
# shortcuts of both installers point here too.
set(NUVRA_WINDOWS_BINDIR bin)
get_filename_component(_nuvra_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(NUVRA_WINDOWS_APP_USER_MODEL_ID "Nuvra.NuvraNotes")
set(_nuvra_runtime_list "${_nuvra_source_root}/packaging/windows/qt-runtime.txt")

install(TARGETS nuvra_notes RUNTIME DESTINATION ${NUVRA_WINDOWS_BINDIR})

# QCoro and QtKeychain DLLs, when they were built shared (windeployqt copies only Qt's own).
# The packages' targets may be aliases or interface wrappers, so their link interfaces are
# walked down to the imported SHARED libraries; Qt's targets are left to windeployqt.
function(_nuvra_shared_imported_targets out)
    set(result)
    set(seen)
    set(queue ${ARGN})
    while(queue)
        list(POP_FRONT queue name)
        if(NOT TARGET "${name}" OR "${name}" IN_LIST seen OR name MATCHES "^Qt[0-9]*::")
            continue()
        endif()
        list(APPEND seen "${name}")
        get_target_property(aliased "${name}" ALIASED_TARGET)
        if(aliased)
            list(APPEND queue "${aliased}")
            continue()
        endif()
        get_target_property(type "${name}" TYPE)
        get_target_property(imported "${name}" IMPORTED)
        if(imported AND type STREQUAL "SHARED_LIBRARY")
            list(APPEND result "${name}")
        endif()
        get_target_property(deps "${name}" INTERFACE_LINK_LIBRARIES)
        if(deps)
            list(APPEND queue ${deps})
        endif()
    endwhile()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

_nuvra_shared_imported_targets(_nuvra_runtime_libs
    QCoro6::Core QCoro6::Network Qt6Keychain::Qt6Keychain)
if(_nuvra_runtime_libs)
    install(IMPORTED_RUNTIME_ARTIFACTS ${_nuvra_runtime_libs}
        RUNTIME DESTINATION ${NUVRA_WINDOWS_BINDIR}
        LIBRARY DESTINATION ${NUVRA_WINDOWS_BINDIR})
endif()

# The MSVC runtime DLLs go next to the executable (app-local). windeployqt would instead
# copy vc_redist.x64.exe, which nothing in an .msi or a .zip would run.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${NUVRA_WINDOWS_BINDIR})
set(CMAKE_INSTALL_UCRT_LIBRARIES OFF) # part of Windows 10 and later
include(InstallRequiredSystemLibraries)

# windeployqt runs at install time on the installed copy of the executable, so a plain
# `cmake --install` and CPack's staging folder both get the Qt runtime.
find_program(NUVRA_WINDEPLOYQT windeployqt
    HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}"
    DOC "windeployqt of the Qt the app is built with")
if(NOT NUVRA_WINDEPLOYQT AND NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "windeployqt not found; it is in the bin folder of the Qt installation")
endif()

# The installed program's folder, as install(CODE) sees it.
install(CODE "
set(_nuvra_exe_relative \"${NUVRA_WINDOWS_BINDIR}/$<TARGET_FILE_NAME:nuvra_notes>\")
set(_nuvra_qml_dir \"${_nuvra_source_root}/src/ui/qml\")
set(_nuvra_runtime_list \"${_nuvra_runtime_list}\")
")
install(CODE [[
set(_nuvra_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
    # As file(INSTALL) does on Windows: DESTDIR replaces the prefix's drive.
    string(REGEX REPLACE "^[A-Za-z]:" "" _nuvra_prefix "${_nuvra_prefix}")
    set(_nuvra_prefix "$ENV{DESTDIR}${_nuvra_prefix}")
endif()
set(_nuvra_exe "${_nuvra_prefix}/${_nuvra_exe_relative}")
get_filename_component(_nuvra_bindir "${_nuvra_exe}" DIRECTORY)
if(NOT EXISTS "${_nuvra_exe}")
    message(FATAL_ERROR "Cannot deploy Qt: ${_nuvra_exe} was not installed")
endif()
]])

if(NUVRA_WINDEPLOYQT)
get_filename_component(_nuvra_qt_bindir "${NUVRA_WINDEPLOYQT}" DIRECTORY)

install(CODE "
set(_nuvra_windeployqt \"${NUVRA_WINDEPLOYQT}\")
set(_nuvra_qt_bindir \"${_nuvra_qt_bindir}\")
set(_nuvra_deploy_mode \"$<IF:$<CONFIG:Debug>,--debug,--release>\")
")
install(CODE [[
# windeployqt asks qtpaths where Qt is; make it find the same Qt's.
set(ENV{PATH} "${_nuvra_qt_bindir};$ENV{PATH}")
# The app's own QML is compiled into the executable: --qmldir only lets the scanner see
# which Qt QML modules it imports. No translations (the UI is English only), no compiler
# runtime (installed above), no D3D compiler or software OpenGL: Windows 10+ has the
# former and Qt Quick draws with Direct3D 11.
execute_process(
    COMMAND "${_nuvra_windeployqt}" ${_nuvra_deploy_mode}
            --qmldir "${_nuvra_qml_dir}"
            --no-translations
            --no-compiler-runtime
            --no-system-d3d-compiler
            --no-opengl-sw
            "${_nuvra_exe}"
    RESULT_VARIABLE _nuvra_result)
if(NOT _nuvra_result EQUAL 0)
    message(FATAL_ERROR "windeployqt failed: ${_nuvra_result}")
endif()
set(_nuvra_mode check)
]])
else()
# A Qt cross-built on Linux has no windeployqt: DeployWindowsRuntime.cmake copies the Qt
# DLLs, the listed plugins and the QML modules the app imports from that Qt, and the
# MinGW runtime DLLs from the compiler's folders, by what each file links.
if(NOT TARGET Qt6::qmlimportscanner)
    message(FATAL_ERROR "No qmlimportscanner: it comes with the host's Qt QML tools")
endif()
set(_nuvra_dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
foreach(_nuvra_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${_nuvra_dll}
        OUTPUT_VARIABLE _nuvra_dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_nuvra_dll_path}" OR NOT EXISTS "${_nuvra_dll_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${_nuvra_dll} is")
    endif()
    get_filename_component(_nuvra_dll_dir "${_nuvra_dll_path}" DIRECTORY)
    list(APPEND _nuvra_dll_dirs "${_nuvra_dll_dir}")
endforeach()
list(REMOVE_DUPLICATES _nuvra_dll_dirs)
if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "No objdump for the target: it reads which DLLs each file links")
endif()
install(CODE "
set(_nuvra_mode copy)
set(_nuvra_qt_prefix \"${QT6_INSTALL_PREFIX}\")
set(_nuvra_qmlimportscanner \"$<TARGET_FILE:Qt6::qmlimportscanner>\")
set(_nuvra_objdump \"${CMAKE_OBJDUMP}\")
set(_nuvra_strip \"${CMAKE_STRIP}\")
set(_nuvra_dll_dirs \"${_nuvra_dll_dirs}\")
set(_nuvra_manifest \"${CMAKE_BINARY_DIR}/packaging/windows/deployed-files.txt\")
")
endif()
install(CODE "include(\"${_nuvra_source_root}/cmake/DeployWindowsRuntime.cmake\")")

# --- CPack: a WiX 3 .msi or an NSIS setup .exe, and a .zip ---------------------------------

if(NUVRA_WINDEPLOYQT)
    set(CPACK_GENERATOR "WIX;ZIP")
else()
    set(CPACK_GENERATOR "NSIS;ZIP")
endif()
if(NOT DEFINED CPACK_PACKAGE_VENDOR)
    set(CPACK_PACKAGE_VENDOR "Nuvra")
endif()
# Without a version in it, so an upgrade installs over the same folder.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Nuvra Notes")

# The MSI UpgradeCode. It must never change: it is how a new .msi finds and replaces an
# installed older version.
set(CPACK_WIX_UPGRADE_GUID "C826B446-E6EB-484E-B077-35133FF83F36")
set(CPACK_WIX_PRODUCT_ICON "${_nuvra_source_root}/packaging/windows/app.ico")
set(CPACK_WIX_ROOT_FEATURE_TITLE "Nuvra Notes")
set(CPACK_WIX_PROPERTY_ARPCOMMENTS "Rich-text notes, kept on your own computer")
if(CPACK_PACKAGE_HOMEPAGE_URL)
    set(CPACK_WIX_PROPERTY_ARPURLINFOABOUT "${CPACK_PACKAGE_HOMEPAGE_URL}")
endif()

# Per-machine install. CPACK_WIX_INSTALL_SCOPE exists from CMake 3.29; older CPack writes no
# InstallScope, so ALLUSERS=1 asks for the same (setting both would define ALLUSERS twice).
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    set(CPACK_WIX_INSTALL_SCOPE perMachine)
else()
    set(CPACK_WIX_PROPERTY_ALLUSERS 1)
endif()

# The installer's licence page; without this it would show CMake's placeholder text.
if(NOT DEFINED CPACK_WIX_LICENSE_RTF)
    set(CPACK_WIX_LICENSE_RTF "${CMAKE_BINARY_DIR}/packaging/windows/license.rtf")
    file(CONFIGURE OUTPUT "${CPACK_WIX_LICENSE_RTF}" CONTENT [[{\rtf1\ansi\deff0{\fonttbl{\f0 Segoe UI;}}\f0\fs18
Nuvra Notes\par
\par
Copyright (C) Nuvra. All rights reserved.\par
\par
Proprietary software.\par
}
]] @ONLY)
endif()

# Start-menu shortcut carrying the AppUserModelID (see the comment in the template).
set(NUVRA_WIX_SHORTCUT_GUID "73A77869-B495-471D-9D55-FDF68931C23D")
set(NUVRA_WIX_SHORTCUT_NAME "Nuvra Notes")
set(NUVRA_WIX_SHORTCUT_DESCRIPTION "Rich-text notes, kept on your own computer")
set(NUVRA_WIX_VENDOR "Nuvra")
set(NUVRA_WIX_APP_USER_MODEL_ID "${NUVRA_WINDOWS_APP_USER_MODEL_ID}")
get_target_property(_nuvra_exe_base nuvra_notes OUTPUT_NAME)
if(NOT _nuvra_exe_base)
    set(_nuvra_exe_base nuvra_notes)
endif()
set(NUVRA_WIX_EXE_RELATIVE_PATH "${NUVRA_WINDOWS_BINDIR}\\${_nuvra_exe_base}.exe")
set(CPACK_WIX_PATCH_FILE "${CMAKE_BINARY_DIR}/packaging/windows/wix-patch.xml")
configure_file("${_nuvra_source_root}/packaging/windows/wix-patch.xml.in" "${CPACK_WIX_PATCH_FILE}" @ONLY)

# --- NSIS (the MinGW cross build) -----------------------------------------------------------
# A per-user setup: no administrator rights, into %LOCALAPPDATA%\Programs\Nuvra Notes, its
# uninstaller registered under HKCU, one Start-menu shortcut carrying the AppUserModelID,
# no desktop shortcut. cmake/nsis/NSIS.template.in is CPack's own template made 64-bit and
# per-user; the shortcut is made by packaging/windows/nsis/shortcut.nsh.
list(PREPEND CPACK_MODULE_PATH "${_nuvra_source_root}/cmake/nsis")
# CPack's NSIS variables are written into NSIS source as they are: a backslash is doubled
# once for CMake and once for CPack's configuration file.
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
set(CPACK_NSIS_PACKAGE_NAME "Nuvra Notes")
set(CPACK_NSIS_DISPLAY_NAME "Nuvra Notes")
# The uninstall key's name: without a version, so a new setup replaces the old entry.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Nuvra Notes")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_ICON "${_nuvra_source_root}/packaging/windows/app.ico")
set(CPACK_NSIS_MUI_UNIICON "${_nuvra_source_root}/packaging/windows/app.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "${NUVRA_WINDOWS_BINDIR}\\\\${_nuvra_exe_base}.exe")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY "${NUVRA_WINDOWS_BINDIR}")
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "${_nuvra_exe_base}.exe")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
if(CPACK_PACKAGE_HOMEPAGE_URL)
    set(CPACK_NSIS_URL_INFO_ABOUT "${CPACK_PACKAGE_HOMEPAGE_URL}")
endif()
# The licence page shows the same text as the .msi's, not CMake's placeholder.
if(NOT DEFINED CPACK_RESOURCE_FILE_LICENSE)
    set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_BINARY_DIR}/packaging/windows/license.txt")
    file(CONFIGURE OUTPUT "${CPACK_RESOURCE_FILE_LICENSE}" CONTENT [[Nuvra Notes

Copyright (C) Nuvra. All rights reserved.

Proprietary software.
]] @ONLY)
endif()
# NSIS strings in single quotes: CPack's configuration file keeps double quotes unescaped.
set(CPACK_NSIS_DEFINES "!include '${_nuvra_source_root}/packaging/windows/nsis/shortcut.nsh'")
set(_nuvra_nsis_shortcut "$SMPROGRAMS\\\\${NUVRA_WIX_SHORTCUT_NAME}.lnk")
set(_nuvra_nsis_target "$INSTDIR\\\\${NUVRA_WINDOWS_BINDIR}\\\\${_nuvra_exe_base}.exe")
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  SetOutPath '$INSTDIR\\\\${NUVRA_WINDOWS_BINDIR}'
  !insertmacro NuvraCreateShortcut '${_nuvra_nsis_shortcut}' '${_nuvra_nsis_target}' '${NUVRA_WIX_SHORTCUT_DESCRIPTION}' '${NUVRA_WINDOWS_APP_USER_MODEL_ID}'
")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete '${_nuvra_nsis_shortcut}'
")
