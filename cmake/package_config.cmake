# Read by cpack before each generator runs. A Debian package whose JVM link
# or dependency is unknown would install a launcher that cannot start: stop.
if(CPACK_GENERATOR STREQUAL "DEB" AND (NOT CPACK_MORLAN_DEB_JVM OR NOT CPACK_DEBIAN_PACKAGE_DEPENDS))
  message(FATAL_ERROR "morlan: the JVM library of the package, or the Debian package that ships it, "
    "is unknown (JVM library: '${CPACK_MORLAN_DEB_JVM}'); configure with -DMORLAN_DEB_JVM_LIBRARY=<lib/server/libjvm.so> and -DMORLAN_DEB_DEPENDS=<its package>")
endif()

# A cross build's package depends on the libraries its programs need, as
# the target's packages ship them (package_cross.cmake).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_MORLAN_DEB_SYSROOT)
  include("${CMAKE_CURRENT_LIST_DIR}/package_cross.cmake")
  morlan_sysroot_depends("${CPACK_MORLAN_DEB_SYSROOT}" "${CPACK_MORLAN_READELF}" "${CPACK_MORLAN_MULTIARCH}"
    _libraries ${CPACK_MORLAN_PROGRAMS})
  if(_libraries)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_libraries}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  endif()
endif()
