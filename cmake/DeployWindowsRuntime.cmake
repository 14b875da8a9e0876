# Install-time script: puts the Qt runtime beside an installed NuvraNotes.exe, as
# windeployqt would, for a Qt without windeployqt (the MinGW Qt cross-built on Linux).
# Included by install(CODE) from PackagingWindows.cmake with these set:
#   _nuvra_mode          "copy" (deploy, then check) or "check" (windeployqt deployed)
#   _nuvra_bindir        the installed program's folder (DESTDIR applied)
#   _nuvra_exe           the installed program
#   _nuvra_runtime_list  packaging/windows/qt-runtime.txt
# and for "copy":
#   _nuvra_qt_prefix         the Qt (bin/, plugins/, qml/)
#   _nuvra_qmlimportscanner  the host's qmlimportscanner
#   _nuvra_qml_dir           the app's QML sources
#   _nuvra_objdump           an objdump that reads PE files
#   _nuvra_strip             strip for the target, or empty
#   _nuvra_dll_dirs          where the DLLs it links may be (Qt's bin/, the compiler's)
#   _nuvra_manifest          a file to write the list of deployed files to
#
# The layout is windeployqt's: DLLs and plugin folders beside the program, QML modules in
# qml/ there. Qt finds both from its own DLL's folder, without a qt.conf.
cmake_policy(VERSION 3.24) # include() scoped: cmake_install.cmake's own policies stay

file(STRINGS "${_nuvra_runtime_list}" _nuvra_lines REGEX "^[a-z-]+ ")
set(_nuvra_plugins)
set(_nuvra_qml_skips)
foreach(line IN LISTS _nuvra_lines)
    if(line MATCHES "^plugin +([^ ]+/[^ ]+)$")
        list(APPEND _nuvra_plugins "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^qml-skip +([^ ]+)$")
        list(APPEND _nuvra_qml_skips "${CMAKE_MATCH_1}")
    else()
        message(FATAL_ERROR "${_nuvra_runtime_list}: cannot read the line \"${line}\"")
    endif()
endforeach()

if(_nuvra_mode STREQUAL "copy")
    set(_nuvra_deployed)
    set(_nuvra_binaries "${_nuvra_exe}")
    macro(_nuvra_install_file source destination)
        file(INSTALL "${source}" DESTINATION "${destination}" MESSAGE_LAZY)
        get_filename_component(_nuvra_name "${source}" NAME)
        list(APPEND _nuvra_deployed "${destination}/${_nuvra_name}")
        if(_nuvra_name MATCHES "\\.dll$")
            list(APPEND _nuvra_binaries "${destination}/${_nuvra_name}")
        endif()
    endmacro()

    # Plugins.
    foreach(plugin IN LISTS _nuvra_plugins)
        set(source "${_nuvra_qt_prefix}/plugins/${plugin}.dll")
        if(NOT EXISTS "${source}")
            message(FATAL_ERROR "The Qt at ${_nuvra_qt_prefix} has no plugin ${plugin}")
        endif()
        get_filename_component(type "${plugin}" DIRECTORY)
        _nuvra_install_file("${source}" "${_nuvra_bindir}/${type}")
    endforeach()

    # QML modules the app's QML imports, directly or through other modules.
    execute_process(
        COMMAND "${_nuvra_qmlimportscanner}" -rootPath "${_nuvra_qml_dir}"
                -importPath "${_nuvra_qt_prefix}/qml"
        OUTPUT_VARIABLE imports
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "qmlimportscanner failed: ${result}")
    endif()
    string(JSON count LENGTH "${imports}")
    set(modules)
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON type ERROR_VARIABLE err GET "${imports}" ${i} type)
            string(JSON uri ERROR_VARIABLE err GET "${imports}" ${i} name)
            string(JSON path ERROR_VARIABLE err_path GET "${imports}" ${i} path)
            if(NOT type STREQUAL "module" OR err_path)
                continue() # the app's own module, or one no Qt has (macOS, iOS styles)
            endif()
            set(skipped FALSE)
            foreach(skip IN LISTS _nuvra_qml_skips)
                if(uri STREQUAL skip OR uri MATCHES "^${skip}\\.")
                    set(skipped TRUE)
                endif()
            endforeach()
            if(NOT skipped)
                list(APPEND modules "${path}")
            endif()
        endforeach()
    endif()
    list(REMOVE_DUPLICATES modules)
    foreach(module IN LISTS modules)
        file(RELATIVE_PATH relative "${_nuvra_qt_prefix}/qml" "${module}")
        if(relative MATCHES "^\\.\\.")
            message(FATAL_ERROR "QML module ${module} is outside ${_nuvra_qt_prefix}/qml")
        endif()
        # A module's folder holds the folders of the modules under it: only its own files,
        # and subfolders that are no module (no qmldir), go with it. Qt Creator's design
        # data stays out.
        file(GLOB entries LIST_DIRECTORIES true "${module}/*")
        foreach(entry IN LISTS entries)
            get_filename_component(name "${entry}" NAME)
            if(IS_DIRECTORY "${entry}")
                if(EXISTS "${entry}/qmldir" OR name STREQUAL "designer")
                    continue()
                endif()
                file(GLOB_RECURSE files RELATIVE "${module}" "${entry}/*")
                foreach(file IN LISTS files)
                    get_filename_component(subdir "${relative}/${file}" DIRECTORY)
                    _nuvra_install_file("${module}/${file}" "${_nuvra_bindir}/qml/${subdir}")
                endforeach()
            else()
                _nuvra_install_file("${entry}" "${_nuvra_bindir}/qml/${relative}")
            endif()
        endforeach()
    endforeach()

    # The DLLs all of those link, found by their import tables. Windows' names are case
    # insensitive; the folders searched here are not.
    set(known)
    foreach(dir IN LISTS _nuvra_dll_dirs)
        file(GLOB dlls "${dir}/*.dll")
        foreach(dll IN LISTS dlls)
            get_filename_component(name "${dll}" NAME)
            string(TOLOWER "${name}" key)
            if(NOT DEFINED "_nuvra_dll_${key}")
                set("_nuvra_dll_${key}" "${dll}")
            endif()
        endforeach()
    endforeach()
    set(queue ${_nuvra_binaries})
    set(seen)
    set(system)
    while(queue)
        list(POP_FRONT queue binary)
        execute_process(COMMAND "${_nuvra_objdump}" -p "${binary}"
            OUTPUT_VARIABLE headers RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${_nuvra_objdump} cannot read ${binary}")
        endif()
        string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${headers}")
        foreach(entry IN LISTS names)
            string(REGEX REPLACE "^DLL Name: *" "" name "${entry}")
            string(STRIP "${name}" name)
            string(TOLOWER "${name}" key)
            if(key IN_LIST seen)
                continue()
            endif()
            list(APPEND seen "${key}")
            if(DEFINED "_nuvra_dll_${key}")
                _nuvra_install_file("${_nuvra_dll_${key}}" "${_nuvra_bindir}")
                list(APPEND queue "${_nuvra_dll_${key}}")
            else()
                list(APPEND system "${name}")
            endif()
        endforeach()
    endwhile()
    # What was not found must be Windows' own.
    list(SORT system CASE INSENSITIVE)
    message(STATUS "Left to Windows: ${system}")

    if(CMAKE_INSTALL_DO_STRIP AND _nuvra_strip)
        foreach(file IN LISTS _nuvra_deployed)
            if(file MATCHES "\\.dll$")
                execute_process(COMMAND "${_nuvra_strip}" --strip-unneeded "${file}" RESULT_VARIABLE result)
                if(NOT result EQUAL 0)
                    message(FATAL_ERROR "${_nuvra_strip} failed on ${file}")
                endif()
            endif()
        endforeach()
    endif()

    list(REMOVE_DUPLICATES _nuvra_deployed)
    list(SORT _nuvra_deployed)
    set(manifest)
    foreach(file IN LISTS _nuvra_deployed)
        file(RELATIVE_PATH relative "${_nuvra_bindir}" "${file}")
        string(APPEND manifest "${relative}\n")
    endforeach()
    file(WRITE "${_nuvra_manifest}" "${manifest}")
endif()

# Both ways: every listed plugin is there (a Debug MSVC build's names end in "d").
foreach(plugin IN LISTS _nuvra_plugins)
    if(NOT EXISTS "${_nuvra_bindir}/${plugin}.dll" AND NOT EXISTS "${_nuvra_bindir}/${plugin}d.dll")
        message(FATAL_ERROR "The Qt plugin ${plugin} was not deployed beside ${_nuvra_exe}")
    endif()
endforeach()
