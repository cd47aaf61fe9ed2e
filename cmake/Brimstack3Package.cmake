# `make package`: a Debian package in the system layout (/usr/lib/vst3, /usr/lib/lv2, /usr/bin,
# /usr/share/brimstack3/presets, desktop entry, icon, manual pages, copyright), built by CPack
# from the same install rules as `make install`, with Depends computed by dpkg-shlibdeps.
# `make dist`: the same layout in a tarball with an install/uninstall script (Brimstack3Dist.cmake).

# BRIMSTACK3_SYSTEM_LAYOUT (the top CMakeLists.txt) gives the folders below /usr.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "brimstack3")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quill Forge")
set(CPACK_PACKAGE_CONTACT "Quill Forge <support@quillforge.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tube saturation and drive plug-in (VST3, LV2, standalone)")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_CUSTOM_INSTALL_VARIABLES ${BRIMSTACK3_SYSTEM_LAYOUT})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillforge.example/brimstack3")
# The synopsis is the summary above; this is the long description below it.
set(CPACK_PACKAGE_DESCRIPTION
    "Brimstack3 models a tube stage sample by sample with small recurrent networks
trained on reference tube circuits: three tube types, each with and without
OverDrive, with Drive, Output, Dry Mix, high and low pass filters and a 2x
oversampled Ultra mode. The package holds the VST3 plug-in, the LV2 plug-in,
the standalone application and brimstack3-render, a command-line renderer
running the same processor, together with the factory presets.")
# Depends from the libraries the binaries link (libc, libstdc++, ALSA, FreeType, fontconfig...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries at run time, so dpkg-shlibdeps cannot see them; the editor and the
# standalone window need them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# The standalone talks to JACK when it is there (also opened at run time).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack0")
# gzip: a few seconds where xz takes half a minute, for a package a little larger.
set(CPACK_DEBIAN_COMPRESSION_TYPE "gzip")

include(CPack)

# The assignments travel as one argument, joined with '|'.
string(JOIN "|" _layout ${BRIMSTACK3_SYSTEM_LAYOUT})
add_custom_target(dist
    COMMAND "${CMAKE_COMMAND}"
        "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
        "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "-DNAME=brimstack3-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}"
        "-DLAYOUT=${_layout}"
        -P "${PROJECT_SOURCE_DIR}/cmake/Brimstack3Dist.cmake"
    USES_TERMINAL
    VERBATIM)
foreach(_target Brimstack3_VST3 Brimstack3_LV2 Brimstack3_Standalone brimstack3-render brimstack3-install-docs)
    if(TARGET ${_target})
        add_dependencies(dist ${_target})
    endif()
endforeach()
