# Applies the patches in this folder to a copy of the JUCE modules they touch, at configure time,
# and points the JUCE module targets at that copy. Debian's module sources stay as installed.
#
# A patch is named <module>-<what>.patch and holds paths relative to JUCE's modules folder
# (a/<module>/..., b/<module>/...). Only .cpp files are patched: every other unit still reads the
# installed headers, so the copy must not change a header.
#
# After it: KESMO_JUCE_MODULE_DIR_<module> is the folder each JUCE module is compiled from.

file(GLOB kesmoJucePatches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.patch")
list(SORT kesmoJucePatches)
set(kesmoPatchedJuceDir "${CMAKE_BINARY_DIR}/juce-patched")

find_program(KESMO_PATCH_PROGRAM patch REQUIRED)

set(kesmoPatchedModules)
set(kesmoPatchStamp "JUCE ${JUCE_VERSION} ${JUCE_MODULES_DIR}")
foreach(patchFile IN LISTS kesmoJucePatches)
    get_filename_component(patchName "${patchFile}" NAME)
    string(REGEX MATCH "^[a-z0-9_]+" module "${patchName}")
    if(NOT IS_DIRECTORY "${JUCE_MODULES_DIR}/${module}")
        message(FATAL_ERROR "${patchName}: JUCE has no module ${module}")
    endif()
    list(APPEND kesmoPatchedModules "${module}")
    file(SHA256 "${patchFile}" patchHash)
    string(APPEND kesmoPatchStamp " ${patchName}:${patchHash}")
endforeach()
list(REMOVE_DUPLICATES kesmoPatchedModules)

# The copy is made again only when a patch or JUCE changed, so that its files keep their times and
# the build does not recompile JUCE at every configure.
set(kesmoStampFile "${kesmoPatchedJuceDir}/patches.stamp")
set(previousStamp "")
if(EXISTS "${kesmoStampFile}")
    file(READ "${kesmoStampFile}" previousStamp)
endif()
if(NOT previousStamp STREQUAL kesmoPatchStamp)
    file(REMOVE_RECURSE "${kesmoPatchedJuceDir}")
    foreach(module IN LISTS kesmoPatchedModules)
        file(COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${kesmoPatchedJuceDir}")
    endforeach()
    foreach(patchFile IN LISTS kesmoJucePatches)
        execute_process(COMMAND "${KESMO_PATCH_PROGRAM}" --batch --forward --silent -p1
                                -d "${kesmoPatchedJuceDir}" -i "${patchFile}"
                        RESULT_VARIABLE patchResult OUTPUT_VARIABLE patchOutput ERROR_VARIABLE patchOutput)
        if(NOT patchResult EQUAL 0)
            file(REMOVE_RECURSE "${kesmoPatchedJuceDir}")
            message(FATAL_ERROR "${patchFile} does not apply to JUCE ${JUCE_VERSION} in ${JUCE_MODULES_DIR}:\n${patchOutput}")
        endif()
    endforeach()
    file(WRITE "${kesmoStampFile}" "${kesmoPatchStamp}")
endif()
message(STATUS "JUCE modules compiled from a patched copy: ${kesmoPatchedModules}")

get_property(kesmoJuceModules GLOBAL PROPERTY _juce_module_names)
foreach(module IN LISTS kesmoJuceModules)
    set(KESMO_JUCE_MODULE_DIR_${module} "${JUCE_MODULES_DIR}/${module}")
endforeach()
foreach(module IN LISTS kesmoPatchedModules)
    set(KESMO_JUCE_MODULE_DIR_${module} "${kesmoPatchedJuceDir}/${module}")
    get_target_property(moduleSources ${module} INTERFACE_SOURCES)
    string(REPLACE "${JUCE_MODULES_DIR}/${module}/" "${kesmoPatchedJuceDir}/${module}/" moduleSources "${moduleSources}")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${moduleSources}")
endforeach()
