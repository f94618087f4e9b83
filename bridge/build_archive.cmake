# Compiles the bridge's Java sources for Java 8 class files and packs them into the archive.
# Run by the build, and again by a test that checks two builds give the same bytes:
#
#   cmake -DJAVAC=... -DPACKER=... -DSOURCE_DIR=... -DGENERATED_DIR=... -DWORK_DIR=... -DOUTPUT=...
#         -P build_archive.cmake
#
# SOURCE_DIR and GENERATED_DIR hold the .java files in their package folders; WORK_DIR is emptied
# and receives the class files.

foreach(var JAVAC PACKER SOURCE_DIR GENERATED_DIR WORK_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_archive.cmake needs -D${var}=...")
  endif()
endforeach()

# The archive's entries in their order: each package folder, then its classes.
set(entries
  META-INF/
  META-INF/MANIFEST.MF
  launcher/
  launcher/client/
  launcher/client/ClientLauncher.class
  launcher/client/PlayerProfile$Texture.class
  launcher/client/PlayerProfile.class
  launcher/helper/
  launcher/helper/CommonHelper.class
  launcher/helper/IOHelper.class
  launcher/helper/LogHelper.class
  launcher/helper/SecurityHelper.class
  launcher/helper/VerifyHelper.class
  launcher/request/
  launcher/request/auth/
  launcher/request/auth/CheckServerRequest.class
  launcher/request/auth/JoinServerRequest.class
  launcher/request/uuid/
  launcher/request/uuid/BatchProfileByUsernameRequest.class
  launcher/request/uuid/ProfileByUUIDRequest.class
  ru/
  ru/kestrova/
  ru/kestrova/bridge/
  ru/kestrova/bridge/Net.class
  ru/kestrova/bridge/Session.class
)

file(GLOB_RECURSE sources "${SOURCE_DIR}/*.java" "${GENERATED_DIR}/*.java")
list(SORT sources)

include("${CMAKE_CURRENT_LIST_DIR}/compile_java8.cmake")
set(classes "${WORK_DIR}/classes")
compile_java8("${classes}" "the bridge archive" ${sources})

execute_process(COMMAND "${PACKER}" pack "${OUTPUT}" "${classes}" ${entries} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packing the bridge archive failed")
endif()
