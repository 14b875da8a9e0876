# Windows resources for an executable: the icon (Qt's default window icon is the resource
# named IDI_ICON1; Explorer and the taskbar show it too) and the version block Explorer
# shows under Properties > Details.
#
#   if(WIN32)
#       include(WindowsResources)
#       nuvra_add_windows_resources(nuvra_notes)   # after OUTPUT_NAME is set
#   endif()
#
# No manifest is added: MSVC links its default one, and Qt 6 makes the process
# per-monitor DPI aware itself at start-up, so a manifest would only risk disagreeing.
include_guard(GLOBAL)

function(nuvra_add_windows_resources target)
    if(NOT WIN32)
        return()
    endif()

    get_filename_component(resources_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/windows" ABSOLUTE)
    set(NUVRA_RC_ICON "${resources_dir}/app.ico")

    # VERSIONINFO wants four numbers; a part the project version leaves out is 0.
    foreach(part MAJOR MINOR PATCH)
        set(NUVRA_RC_VERSION_${part} "${PROJECT_VERSION_${part}}")
        if(NUVRA_RC_VERSION_${part} STREQUAL "")
            set(NUVRA_RC_VERSION_${part} 0)
        endif()
    endforeach()
    set(NUVRA_RC_VERSION_STRING "${PROJECT_VERSION}")

    get_target_property(base_name ${target} OUTPUT_NAME)
    if(NOT base_name)
        set(base_name ${target})
    endif()
    set(NUVRA_RC_BASE_NAME "${base_name}")
    set(NUVRA_RC_FILE_NAME "${base_name}${CMAKE_EXECUTABLE_SUFFIX}")

    set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
    configure_file("${resources_dir}/nuvra_notes.rc.in" "${rc_file}" @ONLY)
    target_sources(${target} PRIVATE "${rc_file}")
    # rc's dependency scan does not follow ICON statements.
    set_source_files_properties("${rc_file}" PROPERTIES OBJECT_DEPENDS "${NUVRA_RC_ICON}")
endfunction()
