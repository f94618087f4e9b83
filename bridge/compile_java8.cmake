# compile_java8(CLASSES_DIR WHAT [CLASSPATH path] SOURCES...): compiles Java sources to class files
# of Java 8 (class-file version 52.0) into CLASSES_DIR, which is emptied first so that a class of a
# removed source never reaches an archive. Warnings are errors. Fails the script naming WHAT.
# Shared by the bridge archive's and the demo game's build scripts.
function(compile_java8 classes what)
  cmake_parse_arguments(ARG "" "CLASSPATH" "" ${ARGN})
  file(REMOVE_RECURSE "${classes}")
  file(MAKE_DIRECTORY "${classes}")
  set(classpath)
  if(ARG_CLASSPATH)
    set(classpath -cp "${ARG_CLASSPATH}")
  endif()
  execute_process(
    COMMAND "${JAVAC}" --release 8 -encoding UTF-8 -implicit:none -Xlint:all,-options -Werror
            ${classpath} -d "${classes}" ${ARG_UNPARSED_ARGUMENTS}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "javac failed for ${what}")
  endif()
endfunction()
