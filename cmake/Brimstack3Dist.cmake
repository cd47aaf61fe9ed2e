# Builds the release tarball: the system layout below usr/ (as in the Debian package), with
# install.sh at the top, which copies it under a prefix (default /usr/local) or into the per-user
# folders, and removes it again.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DNAME=... -DLAYOUT=<VAR=value|...> [-DOUT_DIR=...] -P Brimstack3Dist.cmake
#
# The tarball lands in OUT_DIR (default <build>/dist).

if(NOT OUT_DIR)
    set(OUT_DIR "${BUILD_DIR}/dist")
endif()
set(_stage_root "${OUT_DIR}")
set(_stage "${_stage_root}/${NAME}")
file(REMOVE_RECURSE "${_stage}" "${_stage_root}/${NAME}.tar.gz")
file(MAKE_DIRECTORY "${_stage}")

set(_defines "-DCMAKE_INSTALL_PREFIX=${_stage}/usr" "-DCMAKE_INSTALL_DO_STRIP=1")
string(REPLACE "|" ";" LAYOUT "${LAYOUT}")
foreach(_assignment IN LISTS LAYOUT)
    list(APPEND _defines "-D${_assignment}")
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" ${_defines} -P "${BUILD_DIR}/cmake_install.cmake"
    RESULT_VARIABLE _installed OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
if(NOT _installed EQUAL 0)
    message(FATAL_ERROR "install into ${_stage} failed:\n${_log}")
endif()

file(COPY "${SOURCE_DIR}/packaging/install.sh" DESTINATION "${_stage}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY "${SOURCE_DIR}/LICENSE" DESTINATION "${_stage}")

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${NAME}.tar.gz" "${NAME}"
    WORKING_DIRECTORY "${_stage_root}" RESULT_VARIABLE _packed)
if(NOT _packed EQUAL 0)
    message(FATAL_ERROR "cannot pack ${_stage}")
endif()
message(STATUS "release tarball: ${_stage_root}/${NAME}.tar.gz")
