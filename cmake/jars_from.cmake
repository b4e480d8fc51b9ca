# A build without a JVM library of its own word size (the 32-bit build) has no
# Java compiler: MORLAN_JARS_FROM names the binary directory of a build that
# has one, and this build copies its tool jar and Java fixtures, under the
# same target names as java/CMakeLists.txt.
set(_tool_jar "${MORLAN_JARS_FROM}/image/lib/zoltorbtools.jar")
if(NOT EXISTS "${_tool_jar}" OR NOT IS_DIRECTORY "${MORLAN_JARS_FROM}/fixtures")
  message(FATAL_ERROR "MORLAN_JARS_FROM=${MORLAN_JARS_FROM} holds no built tool jar and fixtures: build that directory first")
endif()
message(STATUS "Tool jar and Java fixtures: copied from ${MORLAN_JARS_FROM}")
add_custom_target(tool_jar ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_tool_jar}" "${MORLAN_IMAGE}/lib/zoltorbtools.jar"
  VERBATIM)
add_custom_target(java_fixtures ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${MORLAN_JARS_FROM}/fixtures" "${CMAKE_BINARY_DIR}/fixtures"
  VERBATIM)
