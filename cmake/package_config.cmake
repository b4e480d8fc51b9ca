# Read by cpack before each generator runs. A Debian package whose JVM link
# or dependency is unknown would install a launcher that cannot start: stop.
if(CPACK_GENERATOR STREQUAL "DEB" AND (NOT CPACK_MORLAN_DEB_JVM OR NOT CPACK_DEBIAN_PACKAGE_DEPENDS))
  message(FATAL_ERROR "morlan: the JVM library of the package, or the Debian package that ships it, "
    "is unknown (JVM library: '${CPACK_MORLAN_DEB_JVM}'); configure with -DMORLAN_DEB_JVM_LIBRARY=<lib/server/libjvm.so> and -DMORLAN_DEB_DEPENDS=<its package>")
endif()
