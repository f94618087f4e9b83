# Compiles the demo game for Java 8 class files against the bridge archive and packs it into one
# jar with fixed entry times (the bridge's packer), so an unchanged game keeps its bytes and the
# launcher does not fetch it again after a rebuild.
#
#   cmake -DJAVAC=... -DPACKER=... -DSOURCE_DIR=... -DBRIDGE=... -DWORK_DIR=... -DOUTPUT=...
#         -P build_game.cmake

foreach(var JAVAC PACKER SOURCE_DIR BRIDGE WORK_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_game.cmake needs -D${var}=...")
  endif()
endforeach()

file(GLOB_RECURSE sources "${SOURCE_DIR}/*.java")
list(SORT sources)

include("${CMAKE_CURRENT_LIST_DIR}/../../../bridge/compile_java8.cmake")
set(classes "${WORK_DIR}/classes")
compile_java8("${classes}" "the demo game" CLASSPATH "${BRIDGE}" ${sources})

# Every class the compiler made (nested and anonymous ones included), in a fixed order.
file(GLOB_RECURSE entries RELATIVE "${classes}" "${classes}/*.class")
list(SORT entries)
execute_process(COMMAND "${PACKER}" pack "${OUTPUT}" "${classes}" META-INF/MANIFEST.MF ${entries}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing the demo game failed")
endif()
