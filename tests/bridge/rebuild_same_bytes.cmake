# Builds the bridge archive a second time, elsewhere, later and in another time zone, and checks
# that the bytes equal those of the build: cmake -D<the build's definitions> -DEXPECTED=JAR
#   -DBUILD_SCRIPT=bridge/build_archive.cmake -DWORK_DIR=... -P rebuild_same_bytes.cmake
set(ENV{TZ} "Pacific/Kiritimati")
file(REMOVE_RECURSE "${WORK_DIR}")
set(OUTPUT "${WORK_DIR}/kestrova-bridge.jar")
include("${BUILD_SCRIPT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${EXPECTED}" RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "a second build of the bridge archive gave other bytes: ${OUTPUT} and ${EXPECTED}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
