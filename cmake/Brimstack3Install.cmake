# Where `cmake --install` puts the product. Two layouts from one build:
#
#                per user (the default, prefix = home)   system (the Debian package, the tarball)
#   VST3 bundle  <prefix>/.vst3/Brimstack3.vst3           <prefix>/lib/vst3/Brimstack3.vst3
#   LV2 bundle   <prefix>/.lv2/Brimstack3.lv2             <prefix>/lib/lv2/Brimstack3.lv2
#   programs     <prefix>/.local/bin                      <prefix>/bin
#   factory set  <prefix>/.local/share/brimstack3/presets <prefix>/share/brimstack3/presets
#   desktop entry, icon, manual pages, copyright
#                <prefix>/.local/share/{applications,icons,man,doc}   <prefix>/share/...
#
# The factory set is where a first start of the plug-in finds it to seed the user's preset folder
# (and where brimstack3-render --install-presets finds it, next to its own bin/ folder).
#
# The prefix is the user's home unless one is given, at configure time (-DCMAKE_INSTALL_PREFIX=...)
# or at install time (cmake --install build --prefix /some/where). The folders below the prefix
# are read when the install runs, so the package (Brimstack3Package.cmake) and the tarball pass the
# system ones without a second build; they can also be fixed at configure time:
#   -DBRIMSTACK3_INSTALL_VST3DIR=lib/vst3 -DBRIMSTACK3_INSTALL_LV2DIR=lib/lv2
#   -DBRIMSTACK3_INSTALL_BINDIR=bin -DBRIMSTACK3_INSTALL_DATADIR=share/brimstack3
#   -DBRIMSTACK3_INSTALL_SHAREDIR=share

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix (default: your home folder)" FORCE)
endif()

set(BRIMSTACK3_INSTALL_VST3DIR ".vst3" CACHE STRING "VST3 folder below the install prefix")
set(BRIMSTACK3_INSTALL_LV2DIR ".lv2" CACHE STRING "LV2 folder below the install prefix")
set(BRIMSTACK3_INSTALL_BINDIR ".local/bin" CACHE STRING "Folder for the standalone and the tools below the install prefix")
set(BRIMSTACK3_INSTALL_DATADIR ".local/share/brimstack3" CACHE STRING "Folder for the factory presets below the install prefix")
set(BRIMSTACK3_INSTALL_SHAREDIR ".local/share" CACHE STRING "Folder for the desktop entry, icon, manual pages and copyright below the install prefix")

set(BRIMSTACK3_INSTALL_FOLDERS VST3DIR LV2DIR BINDIR DATADIR SHAREDIR)

# The install script takes each folder from the caller when given (cmake -D... -P, or CPack's
# custom install variables), from the cache otherwise.
set(_defaults "")
foreach(_folder IN LISTS BRIMSTACK3_INSTALL_FOLDERS)
    string(APPEND _defaults
        "if(NOT DEFINED BRIMSTACK3_INSTALL_${_folder})\n"
        "    set(BRIMSTACK3_INSTALL_${_folder} \"${BRIMSTACK3_INSTALL_${_folder}}\")\n"
        "endif()\n")
endforeach()
install(CODE "${_defaults}" ALL_COMPONENTS)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Install-time folders (escaped: expanded by the install script, not here).
set(_vst3dir "\${BRIMSTACK3_INSTALL_VST3DIR}")
set(_lv2dir "\${BRIMSTACK3_INSTALL_LV2DIR}")
set(_bindir "\${BRIMSTACK3_INSTALL_BINDIR}")
set(_datadir "\${BRIMSTACK3_INSTALL_DATADIR}")
set(_sharedir "\${BRIMSTACK3_INSTALL_SHAREDIR}")

if(TARGET Brimstack3_VST3)
    install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Brimstack3_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "${_vst3dir}"
        USE_SOURCE_PERMISSIONS
        COMPONENT plugins)
endif()

if(TARGET Brimstack3_LV2)
    install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Brimstack3_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "${_lv2dir}"
        USE_SOURCE_PERMISSIONS
        COMPONENT plugins)
endif()

foreach(_program Brimstack3_Standalone brimstack3-render)
    if(TARGET ${_program})
        install(TARGETS ${_program} RUNTIME DESTINATION "${_bindir}" COMPONENT programs)
    endif()
endforeach()

# The bundles are folders, so install/strip (and CPack's stripping) does not reach their shared
# objects; they are stripped here, and the programs lose the sections that plain strip keeps.
# Hosts load the shared objects with dlopen, which needs no execute bit (Debian ships them 0644).
install(CODE [[
file(GLOB _modules
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BRIMSTACK3_INSTALL_VST3DIR}/Brimstack3.vst3/Contents/*/*.so"
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BRIMSTACK3_INSTALL_LV2DIR}/Brimstack3.lv2/*.so")
if(_modules)
    file(CHMOD ${_modules} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB _objects
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BRIMSTACK3_INSTALL_VST3DIR}/Brimstack3.vst3/Contents/*/*.so"
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BRIMSTACK3_INSTALL_LV2DIR}/Brimstack3.lv2/*.so"
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BRIMSTACK3_INSTALL_BINDIR}/Brimstack3"
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BRIMSTACK3_INSTALL_BINDIR}/brimstack3-render")
    foreach(_object IN LISTS _objects)
        execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note "${_object}"
            RESULT_VARIABLE _stripped)
        if(NOT _stripped EQUAL 0)
            message(FATAL_ERROR "cannot strip ${_object}")
        endif()
    endforeach()
endif()
]] ALL_COMPONENTS)

# The factory set is not copied into anyone's documents folder here: the plug-in seeds the user's
# preset folder from it on its first start, and `brimstack3-render --install-presets` on request.
if(EXISTS "${PROJECT_SOURCE_DIR}/presets")
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/presets"
        DESTINATION "${_datadir}"
        COMPONENT presets
        FILES_MATCHING PATTERN "*.rcp")
endif()

# Desktop entry and icon of the standalone, manual pages, licence terms.
set(_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_generated "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_generated}")

configure_file("${_packaging}/changelog.in" "${_generated}/changelog" @ONLY)
set(_gzipped "")
foreach(_source "${_packaging}/brimstack3-render.1" "${_packaging}/Brimstack3.1" "${_generated}/changelog")
    get_filename_component(_name "${_source}" NAME)
    # -n: no name or time stamp inside, so the package is the same from build to build.
    add_custom_command(OUTPUT "${_generated}/${_name}.gz"
        COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" "${_source}" "${_generated}/${_name}.gz"
        DEPENDS "${_source}"
        VERBATIM)
    list(APPEND _gzipped "${_generated}/${_name}.gz")
endforeach()
add_custom_target(brimstack3-install-docs ALL DEPENDS ${_gzipped})

install(FILES "${_packaging}/brimstack3.desktop" DESTINATION "${_sharedir}/applications" COMPONENT programs)
install(FILES "${_packaging}/brimstack3.png" DESTINATION "${_sharedir}/icons/hicolor/256x256/apps" COMPONENT programs)
install(FILES "${_generated}/brimstack3-render.1.gz" "${_generated}/Brimstack3.1.gz"
    DESTINATION "${_sharedir}/man/man1" COMPONENT programs)
install(FILES "${_packaging}/copyright" "${_generated}/changelog.gz"
    DESTINATION "${_sharedir}/doc/brimstack3" COMPONENT programs)
