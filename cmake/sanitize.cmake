# MORLAN_SANITIZE=ON: everything built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and every report fatal.
#
# The tests get the sanitizers' options through CTest (see
# morlan_sanitizer_test_environment below), and the harness hands them on to
# every program it starts. A report ends the process with status 86, which
# no test expects, and the harness fails any test whose child printed one.
option(MORLAN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(MORLAN_TEST_ENVIRONMENT "")
if(MORLAN_SANITIZE)
  set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${_sanitize} -fno-omit-frame-pointer)
  add_link_options(${_sanitize})
  # With AddressSanitizer GCC sees uninitialised reads inside libstdc++'s own
  # <regex> and <functional> that are not there; they stay warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()

  set(MORLAN_LSAN_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  set(_common "halt_on_error=1:abort_on_error=0:exitcode=86:print_stacktrace=1")
  set(_asan "${_common}:detect_stack_use_after_return=1:check_initialization_order=1")
  set(_ubsan "UBSAN_OPTIONS=${_common}:report_error_type=1")
  set(_lsan "LSAN_OPTIONS=exitcode=86:suppressions=${MORLAN_LSAN_SUPPRESSIONS}:print_suppressions=0")
  set(MORLAN_TEST_ENVIRONMENT "ASAN_OPTIONS=${_asan}:detect_leaks=1" "${_ubsan}" "${_lsan}")
  # The machine's JVM runs in the sanitized launcher, but leak checking at exit
  # dies in it (the checker's thread faults on the JVM's protected pages), so
  # processes that host it run without leak checking. Their tests are the
  # suites named RealJvm*.
  set(MORLAN_TEST_ENVIRONMENT_REAL_JVM "ASAN_OPTIONS=${_asan}:detect_leaks=0" "${_ubsan}" "${_lsan}")
  # valgrind cannot run a sanitized program; AddressSanitizer checks the same
  # reads in every other test of the launcher.
  set(MORLAN_SANITIZER_DISABLED_TESTS "UnderValgrind$")
  message(STATUS "Sanitizers: address, undefined; leak suppressions in ${MORLAN_LSAN_SUPPRESSIONS}")
endif()

# Gives every test of directory `dir` the sanitizers' options. The tests that
# gtest_discover_tests finds exist only when CTest runs, so a script of the
# directory's own sets the property then, after discovery (each program's
# tests are listed in <target>_TESTS and the directory's MORLAN_TEST_LISTS),
# and on the directory's plain tests.
function(morlan_sanitizer_test_environment dir)
  if(NOT MORLAN_TEST_ENVIRONMENT)
    return()
  endif()
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_binary DIRECTORY "${dir}" PROPERTY BINARY_DIR)
  # The lists of tests run once per JVM (morlan_discover_tests).
  get_property(_lists DIRECTORY "${dir}" PROPERTY MORLAN_TEST_LISTS)
  list(TRANSFORM _targets APPEND _TESTS)
  set(_script "")
  foreach(_list IN LISTS _targets _lists)
    string(APPEND _script
      "foreach(_test IN LISTS ${_list})\n"
      "  if(_test MATCHES [==[${MORLAN_SANITIZER_DISABLED_TESTS}]==])\n"
      "    set_tests_properties(\"\${_test}\" PROPERTIES DISABLED TRUE)\n"
      "  elseif(_test MATCHES [==[(^|/)RealJvm]==])\n"
      "    set_tests_properties(\"\${_test}\" PROPERTIES ENVIRONMENT [==[${MORLAN_TEST_ENVIRONMENT_REAL_JVM}]==])\n"
      "  else()\n"
      "    set_tests_properties(\"\${_test}\" PROPERTIES ENVIRONMENT [==[${MORLAN_TEST_ENVIRONMENT}]==])\n"
      "  endif()\n"
      "endforeach()\n")
  endforeach()
  get_property(_tests DIRECTORY "${dir}" PROPERTY TESTS)
  foreach(_t IN LISTS _tests)
    string(APPEND _script
      "set_tests_properties([==[${_t}]==] PROPERTIES ENVIRONMENT [==[${MORLAN_TEST_ENVIRONMENT}]==])\n")
  endforeach()
  file(WRITE "${_binary}/sanitizer_environment.cmake" "${_script}")
  set_property(DIRECTORY "${dir}" APPEND PROPERTY TEST_INCLUDE_FILES "${_binary}/sanitizer_environment.cmake")
endfunction()
