# Applies the patches in this folder to a copy of the JUCE modules they touch, at configure time,
# and points the JUCE module targets at that copy. Debian's module sources stay as installed.
#
# Only .cpp files are patched: every other unit still reads the installed headers, so the copy must
# not change a header. How the copy is made and when it is made again: JucePatchedCopy.cmake.
#
# After it: KESMO_JUCE_MODULE_DIR_<module> is the folder each JUCE module is compiled from.

file(GLOB kesmoJucePatches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.patch")
include("${CMAKE_CURRENT_LIST_DIR}/JucePatchedCopy.cmake")
set(kesmoPatchedJuceDir "${CMAKE_BINARY_DIR}/juce-patched")
kesmo_make_patched_juce_copy("${JUCE_MODULES_DIR}" "${kesmoPatchedJuceDir}" kesmoPatchedModules ${kesmoJucePatches})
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
