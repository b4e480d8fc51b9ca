# morlan_add_java_jar(<target> JAR <output.jar> SOURCES <file>...
#                     [MANIFEST_ATTRS "Name: value"...] [CLASSPATH <entry>...]
#                     [JAVAC_OPTIONS <compiler option>...])
#
# Compiles the sources into <target>.classes in the current binary directory
# and packs them, with a manifest of the given attributes, into the jar. The
# target is part of ALL. Without a JVM library there is no compiler: the
# function warns once and adds nothing, so callers test MORLAN_JVM_LIBRARY
# before they depend on the target.
set(MORLAN_MKJAR "${CMAKE_CURRENT_LIST_DIR}/mkjar.py" CACHE INTERNAL "")
# Bytecode that every JVM from 11 on runs, whichever compiler the machine has.
set(MORLAN_JAVA_RELEASE 11 CACHE STRING "Java release that the build compiles for")

function(morlan_add_java_jar target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "JAR" "SOURCES;MANIFEST_ATTRS;CLASSPATH;JAVAC_OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "morlan_add_java_jar(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_JAR OR NOT arg_SOURCES)
    message(FATAL_ERROR "morlan_add_java_jar(${target}) needs JAR and SOURCES")
  endif()
  if(NOT MORLAN_JVM_LIBRARY)
    get_property(_warned GLOBAL PROPERTY MORLAN_JAVA_SKIP_WARNED)
    if(NOT _warned)
      message(WARNING "No JVM library: the Java classes and jars are not built")
      set_property(GLOBAL PROPERTY MORLAN_JAVA_SKIP_WARNED TRUE)
    endif()
    return()
  endif()

  set(_sources "")
  foreach(_s IN LISTS arg_SOURCES)
    get_filename_component(_abs "${_s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND _sources "${_abs}")
  endforeach()
  get_filename_component(_jar "${arg_JAR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(_jardir "${_jar}" DIRECTORY)
  set(_classes "${CMAKE_CURRENT_BINARY_DIR}/${target}.classes")

  # The attributes live in a file that changes only with them, so that a new
  # attribute repacks the jar under every generator.
  set(_attrs "${CMAKE_CURRENT_BINARY_DIR}/${target}.attrs")
  list(JOIN arg_MANIFEST_ATTRS "\n" _attr_text)
  file(CONFIGURE OUTPUT "${_attrs}" CONTENT "${_attr_text}\n" @ONLY)

  # An explicit class path keeps the compiler from looking in the working
  # directory or in CLASSPATH.
  set(_cp_depends "")
  foreach(_e IN LISTS arg_CLASSPATH)
    get_filename_component(_abs "${_e}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND _cp_depends "${_abs}")
  endforeach()
  list(JOIN _cp_depends ":" _cp_text)
  if(_cp_text STREQUAL "")
    set(_cp_text "${_classes}")
  endif()

  add_custom_command(
    OUTPUT "${_jar}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${_classes}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_classes}" "${_jardir}"
    COMMAND javacomp --jvm "${MORLAN_JVM_LIBRARY}"
            --release ${MORLAN_JAVA_RELEASE} -encoding UTF-8 -Xlint:all -implicit:none
            ${arg_JAVAC_OPTIONS} -d "${_classes}" -cp "${_cp_text}" ${_sources}
    COMMAND ${Python3_EXECUTABLE} "${MORLAN_MKJAR}" --output "${_jar}" --classes "${_classes}" --attrs "${_attrs}"
    DEPENDS ${_sources} ${_cp_depends} "${_attrs}" "${MORLAN_MKJAR}" javacomp
    COMMENT "Building jar ${arg_JAR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${_jar}")
endfunction()
