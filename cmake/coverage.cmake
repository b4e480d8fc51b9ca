# MORLAN_COVERAGE=ON: everything built with gcc's coverage counters, for the
# coverage map (the coverage preset; CONTRIBUTING.md). Every process of the
# suite adds its counts to the .gcda files beside the objects: the launcher
# runs as many processes at once and on two threads, so the counters are
# updated atomically and each process merges its counts under a file lock.
option(MORLAN_COVERAGE "Build with gcc's coverage counters" OFF)

if(MORLAN_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "MORLAN_COVERAGE needs gcc")
  endif()
  add_compile_options(--coverage -fprofile-update=atomic)
  add_link_options(--coverage)
  find_program(MORLAN_GCOVR gcovr REQUIRED)
  message(STATUS "Coverage: gcc counters; report with the coverage-report target")
endif()

# coverage-report: line and branch coverage of the launcher's, the support
# library's and the test JVM's own sources, from the counts of every run
# since the last coverage-reset, as text and HTML in coverage/.
function(morlan_coverage_targets)
  if(NOT MORLAN_COVERAGE)
    return()
  endif()
  target_sources(morlan PRIVATE "${CMAKE_SOURCE_DIR}/cmake/coverage_exec.cpp")
  target_link_options(morlan PRIVATE -Wl,--wrap=execv)
  set(_out "${CMAKE_BINARY_DIR}/coverage")
  set(_gcovr ${MORLAN_GCOVR} --root "${CMAKE_SOURCE_DIR}" --object-directory "${CMAKE_BINARY_DIR}"
    --filter "${CMAKE_SOURCE_DIR}/launcher/" --filter "${CMAKE_SOURCE_DIR}/jli/"
    --filter "${CMAKE_SOURCE_DIR}/testvm/" --exclude-unreachable-branches)
  add_custom_target(coverage-report
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_out}"
    COMMAND ${_gcovr} --json "${_out}/coverage.json"
    COMMAND ${MORLAN_GCOVR} --add-tracefile "${_out}/coverage.json" --txt "${_out}/lines.txt"
      --html-details "${_out}/index.html"
    COMMAND ${MORLAN_GCOVR} --add-tracefile "${_out}/coverage.json" --branches --txt "${_out}/branches.txt"
    COMMAND ${MORLAN_GCOVR} --add-tracefile "${_out}/coverage.json" --print-summary --txt /dev/null
    # The objects name their sources relative to the tree (reproducible.cmake).
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    COMMENT "Coverage map in ${_out}: lines.txt, branches.txt, index.html"
    VERBATIM)
  add_custom_target(coverage-reset
    COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_BINARY_DIR} -P "${CMAKE_SOURCE_DIR}/cmake/coverage_reset.cmake"
    COMMENT "Coverage counts of earlier runs removed"
    VERBATIM)
endfunction()
