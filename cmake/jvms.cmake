# The machine's JVM libraries. The image links to one of them; the tests that
# need a real JVM run once on each, so that a runtime whose JVM behaves
# differently fails tests of its own.

# Where the build's runtimes are installed: the machine itself, or for a
# cross build the scratch root of the target's packages.
if(CMAKE_CROSSCOMPILING AND MORLAN_SYSROOT)
  set(MORLAN_JVM_ROOT "${MORLAN_SYSROOT}")
else()
  set(MORLAN_JVM_ROOT "")
endif()

# Sets `out` to the ELF class and machine of the build's own programs, as the
# five bytes at offset 4 (the class) and 18 (the machine, little-endian) of
# their header read in hex: a JVM library loads only when both match.
function(morlan_build_elf_signature out)
  math(EXPR _class "${CMAKE_SIZEOF_VOID_P} / 4")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(_machine b700)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_machine 0300)
  else()
    set(_machine 3e00)
  endif()
  set(${out} "0${_class}${_machine}" PARENT_SCOPE)
endfunction()

# Sets `out` to the JVM libraries under <root>/usr/lib/jvm that load into a
# program of the build, sorted.
function(morlan_machine_jvm_libraries out)
  file(GLOB _candidates "${MORLAN_JVM_ROOT}/usr/lib/jvm/*/lib/server/libjvm.so")
  list(SORT _candidates)
  morlan_build_elf_signature(_wanted)
  set(_found "")
  foreach(_candidate IN LISTS _candidates)
    file(READ "${_candidate}" _class OFFSET 4 LIMIT 1 HEX)
    file(READ "${_candidate}" _machine OFFSET 18 LIMIT 2 HEX)
    if("${_class}${_machine}" STREQUAL _wanted)
      list(APPEND _found "${_candidate}")
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# Sets `out` to the real paths of the image's JVM library (MORLAN_JVM_LIBRARY)
# and then of the machine's, each library once.
function(morlan_jvm_candidates out)
  morlan_machine_jvm_libraries(_libraries)
  set(_seen "")
  foreach(_library IN LISTS MORLAN_JVM_LIBRARY _libraries)
    if(_library)
      file(REAL_PATH "${_library}" _real)
      list(APPEND _seen "${_real}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _seen)
  set(${out} "${_seen}" PARENT_SCOPE)
endfunction()

# Sets `out` to the feature release of the runtime whose lib/server/libjvm.so
# is `library` (the major number of JAVA_VERSION in its release file: 17 for
# "17.0.15", 8 for "1.8.0_402"), or to "" when the file does not say.
function(morlan_jvm_feature_release library out)
  file(REAL_PATH "${library}" _real)
  cmake_path(GET _real PARENT_PATH _home)    # lib/server
  cmake_path(GET _home PARENT_PATH _home)    # lib
  cmake_path(GET _home PARENT_PATH _home)
  set(_feature "")
  if(EXISTS "${_home}/release")
    file(STRINGS "${_home}/release" _version REGEX "^JAVA_VERSION=" LIMIT_COUNT 1)
    # "1.8.0_402" is release 8, "17.0.15" release 17.
    if(_version MATCHES "^JAVA_VERSION=\"(1\\.)?([0-9]+)")
      set(_feature "${CMAKE_MATCH_2}")
    endif()
  endif()
  set(${out} "${_feature}" PARENT_SCOPE)
endfunction()

# The JVMs the real-JVM tests run on: the image's first, then the machine's,
# each library once by real path. MORLAN_TEST_JVM_FEATURES lists their
# feature releases; MORLAN_TEST_JVM_<N> holds that runtime's library.
function(morlan_find_test_jvms)
  morlan_jvm_candidates(_libraries)
  set(_features "")
  foreach(_real IN LISTS _libraries)
    morlan_jvm_feature_release("${_real}" _feature)
    if(NOT _feature)
      message(WARNING "${_real}: no JAVA_VERSION in its runtime's release file; its real-JVM tests do not run")
    elseif(_feature IN_LIST _features)
      # Test names carry only the feature release: one runtime per release.
      message(STATUS "JVM ${_feature} for the tests: ${MORLAN_TEST_JVM_${_feature}}; ${_real} is left out")
    else()
      list(APPEND _features "${_feature}")
      set(MORLAN_TEST_JVM_${_feature} "${_real}" PARENT_SCOPE)
      set(MORLAN_TEST_JVM_${_feature} "${_real}")
      message(STATUS "JVM ${_feature} for the tests: ${_real}")
    endif()
  endforeach()
  set(MORLAN_TEST_JVM_FEATURES "${_features}" PARENT_SCOPE)
endfunction()

# Registers the tests of GoogleTest program `target`: those that the gtest
# filter REAL_JVM selects once per test JVM, named <test>.jvm<N> and run with
# MORLAN_TEST_JVM naming that runtime's library; the others once. With no
# JVM on the machine every test runs once, and the real-JVM ones skip.
function(morlan_discover_tests target)
  cmake_parse_arguments(arg "" "REAL_JVM;TIMEOUT" "" ${ARGN})
  if(NOT arg_REAL_JVM OR NOT MORLAN_TEST_JVM_FEATURES)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${arg_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${arg_REAL_JVM}"
    PROPERTIES TIMEOUT ${arg_TIMEOUT})
  foreach(_feature IN LISTS MORLAN_TEST_JVM_FEATURES)
    # ENVIRONMENT_MODIFICATION, because the sanitizer build sets ENVIRONMENT.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${arg_REAL_JVM}"
      TEST_SUFFIX ".jvm${_feature}" TEST_LIST ${target}_jvm${_feature}_TESTS
      PROPERTIES TIMEOUT ${arg_TIMEOUT}
        ENVIRONMENT_MODIFICATION "MORLAN_TEST_JVM=set:${MORLAN_TEST_JVM_${_feature}}")
    set_property(DIRECTORY APPEND PROPERTY MORLAN_TEST_LISTS ${target}_jvm${_feature}_TESTS)
  endforeach()
endfunction()
