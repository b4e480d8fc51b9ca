# Read by cpack before each generator runs. A Debian package whose JVM link
# or dependency is unknown would install a launcher that cannot start: stop.
if(CPACK_GENERATOR STREQUAL "DEB" AND (NOT CPACK_MORLAN_DEB_JVM OR NOT CPACK_DEBIAN_PACKAGE_DEPENDS))
  message(FATAL_ERROR "morlan: the JVM library of the package, or the Debian package that ships it, "
    "is unknown (JVM library: '${CPACK_MORLAN_DEB_JVM}'); configure with -DMORLAN_DEB_JVM_LIBRARY=<lib/server/libjvm.so> and -DMORLAN_DEB_DEPENDS=<its package>")
endif()

# Equal commits give equal packages: every time stamp in the archives is the
# last commit's, unless the caller gives SOURCE_DATE_EPOCH. A tree outside
# git packs with the time of packing.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(_git git)
  if(_git)
    execute_process(COMMAND "${_git}" -C "${CPACK_MORLAN_SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _status)
    if(_status EQUAL 0 AND _epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
    endif()
  endif()
endif()
