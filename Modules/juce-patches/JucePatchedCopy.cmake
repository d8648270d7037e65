# kesmo_make_patched_juce_copy(<modules dir> <copy dir> <out var> <patch files...>)
#
# Copies the JUCE modules the patches touch from <modules dir> into <copy dir> and applies the
# patches there; sets <out var> to the list of modules copied. A patch is named
# <module>-<what>.patch and holds paths relative to JUCE's modules folder (a/<module>/...,
# b/<module>/...).
#
# The copy is made again only when something it is made from changed, so that its files keep their
# times and the build does not recompile JUCE at every configure: the stamp holds the patches'
# hashes and a hash of every file of the modules copied, so a new revision of the installed sources
# (a security update that keeps JUCE's version number) is copied again too.
function(kesmo_make_patched_juce_copy modulesDir copyDir outVar)
    set(patches ${ARGN})
    list(SORT patches)
    find_program(KESMO_PATCH_PROGRAM patch REQUIRED)

    set(modules)
    set(stamp "JUCE modules ${modulesDir}\n")
    foreach(patchFile IN LISTS patches)
        get_filename_component(patchName "${patchFile}" NAME)
        string(REGEX MATCH "^[a-z0-9_]+" module "${patchName}")
        if(NOT IS_DIRECTORY "${modulesDir}/${module}")
            message(FATAL_ERROR "${patchName}: JUCE has no module ${module}")
        endif()
        list(APPEND modules "${module}")
        file(SHA256 "${patchFile}" patchHash)
        string(APPEND stamp "${patchName} ${patchHash}\n")
    endforeach()
    list(REMOVE_DUPLICATES modules)

    foreach(module IN LISTS modules)
        file(GLOB_RECURSE moduleFiles LIST_DIRECTORIES false RELATIVE "${modulesDir}" "${modulesDir}/${module}/*")
        list(SORT moduleFiles)
        set(sourceList "")
        foreach(moduleFile IN LISTS moduleFiles)
            file(SHA256 "${modulesDir}/${moduleFile}" fileHash)
            string(APPEND sourceList "${moduleFile} ${fileHash}\n")
        endforeach()
        string(SHA256 sourcesHash "${sourceList}")
        string(APPEND stamp "${module} sources ${sourcesHash}\n")
    endforeach()

    set(stampFile "${copyDir}/patches.stamp")
    set(previousStamp "")
    if(EXISTS "${stampFile}")
        file(READ "${stampFile}" previousStamp)
    endif()
    if(NOT previousStamp STREQUAL stamp)
        file(REMOVE_RECURSE "${copyDir}")
        foreach(module IN LISTS modules)
            file(COPY "${modulesDir}/${module}" DESTINATION "${copyDir}")
        endforeach()
        foreach(patchFile IN LISTS patches)
            execute_process(COMMAND "${KESMO_PATCH_PROGRAM}" --batch --forward --silent -p1 -d "${copyDir}" -i "${patchFile}"
                            RESULT_VARIABLE patchResult OUTPUT_VARIABLE patchOutput ERROR_VARIABLE patchOutput)
            if(NOT patchResult EQUAL 0)
                file(REMOVE_RECURSE "${copyDir}")
                message(FATAL_ERROR "${patchFile} does not apply to the JUCE modules in ${modulesDir}:\n${patchOutput}")
            endif()
        endforeach()
        file(WRITE "${stampFile}" "${stamp}")
    endif()

    set(${outVar} "${modules}" PARENT_SCOPE)
endfunction()
