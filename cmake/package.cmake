# cpack -G DEB: morlan_<version>_<arch>.deb holds the runtime image under
# /usr/lib/morlan, /usr/bin/morlan a link to its launcher, the tool's jar
# under /usr/share/morlan (linked from the image), the manual pages under
# /usr/share/man and the copyright and changelog under /usr/share/doc. The
# image's JVM links point at a JVM library that a Debian package ships, and
# the package depends on that one. Beside it, debug/.build-id/ holds the
# debugging information stripped from the launcher and libjli.so.
#
# The library is the first, by real path, of the image's own and the
# machine's others that dpkg knows; MORLAN_DEB_JVM_LIBRARY chooses another,
# and MORLAN_DEB_DEPENDS names its package when dpkg does not know it.
set(MORLAN_DEB_JVM_LIBRARY "" CACHE FILEPATH "JVM library that the Debian package's image links to")
set(MORLAN_DEB_DEPENDS "" CACHE STRING "Debian package that ships MORLAN_DEB_JVM_LIBRARY")

find_program(MORLAN_DPKG dpkg)
mark_as_advanced(MORLAN_DPKG)
include(${CMAKE_CURRENT_LIST_DIR}/package_cross.cmake)
# A cross build's JVM lies in the scratch root of the target's packages.
set(_deb_sysroot "")
if(CMAKE_CROSSCOMPILING AND MORLAN_SYSROOT)
  set(_deb_sysroot "${MORLAN_SYSROOT}")
endif()

# Sets `out` to the Debian package that ships `file`, without its
# architecture qualifier, or to "" when no package does.
function(morlan_debian_package_of file out)
  set(_package "")
  if(_deb_sysroot)
    cmake_path(IS_PREFIX _deb_sysroot "${file}" NORMALIZE _inside)
    if(_inside)
      file(RELATIVE_PATH _installed "${_deb_sysroot}" "${file}")
      morlan_sysroot_package_of("${_deb_sysroot}" "/${_installed}" _package)
    endif()
  elseif(MORLAN_DPKG)
    execute_process(COMMAND "${MORLAN_DPKG}" -S "${file}"
      OUTPUT_VARIABLE _owner ERROR_QUIET RESULT_VARIABLE _status)
    # "<package>:amd64: /usr/lib/jvm/.../libjvm.so"
    if(_status EQUAL 0 AND _owner MATCHES "^([^:, ]+)")
      set(_package "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${_package}" PARENT_SCOPE)
endfunction()

set(_deb_jvm "")
set(_deb_depends "${MORLAN_DEB_DEPENDS}")
if(MORLAN_DEB_JVM_LIBRARY)
  file(REAL_PATH "${MORLAN_DEB_JVM_LIBRARY}" _deb_jvm)
  if(NOT _deb_depends)
    morlan_debian_package_of("${_deb_jvm}" _deb_depends)
  endif()
else()
  morlan_jvm_candidates(_deb_candidates)
  foreach(_real IN LISTS _deb_candidates)
    morlan_debian_package_of("${_real}" _owner)
    if(_owner)
      set(_deb_jvm "${_real}")
      if(NOT _deb_depends)
        set(_deb_depends "${_owner}")
      endif()
      break()
    endif()
  endforeach()
endif()
if(_deb_jvm AND _deb_depends)
  message(STATUS "Debian package: JVM library ${_deb_jvm}, from ${_deb_depends}")
elseif(_deb_jvm)
  message(STATUS "Debian package: no Debian package ships ${_deb_jvm}; cpack -G DEB needs MORLAN_DEB_DEPENDS")
else()
  message(STATUS "Debian package: no JVM library that a Debian package ships; "
    "cpack -G DEB needs MORLAN_DEB_JVM_LIBRARY and MORLAN_DEB_DEPENDS")
endif()

# The image links to the library where the target installs it.
if(_deb_sysroot AND _deb_jvm)
  cmake_path(IS_PREFIX _deb_sysroot "${_deb_jvm}" NORMALIZE _inside)
  if(_inside)
    file(RELATIVE_PATH _deb_jvm "${_deb_sysroot}" "${_deb_jvm}")
    set(_deb_jvm "/${_deb_jvm}")
  endif()
endif()

# The package's architecture is the build's, not the host's.
if(MORLAN_M32)
  set(_deb_arch i386)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_deb_arch arm64)
elseif(MORLAN_DPKG)
  execute_process(COMMAND "${MORLAN_DPKG}" --print-architecture
    OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(_deb_arch amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morlan)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Whoever builds the package for a distribution names themselves here.
set(MORLAN_DEB_MAINTAINER "morlan maintainers <maintainers@morlan.example.org>" CACHE STRING
  "Maintainer field of the Debian package and signature of its changelog")
set(CPACK_PACKAGE_CONTACT "${MORLAN_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line launcher of the dump-extraction tool")
# CPack puts the summary first and indents these lines; a blank line
# separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION "morlan surveys a dump file and reports what an extraction would produce.
It is the native launcher of a tool written for the Java platform: it
finds the runtime it is installed in, picks the VM type from jvm.cfg,
loads that type's JVM library, and runs the tool with the user's
arguments; arguments written -J... are options of the launcher itself.

The package runs the tool in the JVM of the Java runtime it depends on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr/lib/morlan)
# The archive of the tool's classes (bin/morlan-archive) lies in a directory
# of the package's own below /var/lib, which the image's lib/archive links
# to: postinst makes it, and again when the runtime's package changes its
# files (a trigger on the runtime's directory); postrm removes it on purge.
set(MORLAN_DEB_ARCHIVE_DIR /var/lib/morlan)
set(MORLAN_DEB_PREFIX "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(_deb_control "${CMAKE_BINARY_DIR}/deb-control")
configure_file("${CMAKE_SOURCE_DIR}/packaging/deb/postinst.in" "${_deb_control}/postinst" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/deb/postrm.in" "${_deb_control}/postrm" @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_deb_control}/postinst;${_deb_control}/postrm")
if(_deb_jvm)
  cmake_path(GET _deb_jvm PARENT_PATH MORLAN_DEB_RUNTIME)            # .../lib/server
  cmake_path(GET MORLAN_DEB_RUNTIME PARENT_PATH MORLAN_DEB_RUNTIME)  # .../lib
  cmake_path(GET MORLAN_DEB_RUNTIME PARENT_PATH MORLAN_DEB_RUNTIME)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/deb/triggers.in" "${_deb_control}/triggers" @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_deb_control}/triggers")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_MORLAN_ARCHIVE_DIR "${MORLAN_DEB_ARCHIVE_DIR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${_deb_arch}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_deb_depends}")
# The C library's versions from dpkg-shlibdeps; libjli.so is the package's own.
# A cross build's from the scratch root instead (package_config.cmake): the
# machine's dpkg-shlibdeps knows only the machine's own packages.
find_program(MORLAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(MORLAN_DPKG_SHLIBDEPS)
if(_deb_sysroot)
  set(CPACK_MORLAN_DEB_SYSROOT "${_deb_sysroot}")
  set(CPACK_MORLAN_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
  set(CPACK_MORLAN_PROGRAMS "${MORLAN_IMAGE}/bin/morlan;${MORLAN_IMAGE}/lib/${MORLAN_ARCH}/jli/libjli.so")
elseif(MORLAN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CPACK_PACKAGING_INSTALL_PREFIX}/lib/${MORLAN_ARCH}/jli")
endif()
# The launcher and libjli.so ship stripped; package_layout.cmake keeps their
# debugging information beside the package, under debug/.build-id. (CPack's
# own -dbgsym package lists its files by the staging directory's path.)
set(CPACK_MORLAN_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_MORLAN_STRIP "${CMAKE_STRIP}")
set(CPACK_MORLAN_READELF "${CMAKE_READELF}")
# CPack hands CPACK_* variables on to the scripts below.
set(CPACK_MORLAN_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
set(CPACK_MORLAN_PYTHON "${Python3_EXECUTABLE}")
set(CPACK_MORLAN_VERSION "${PROJECT_VERSION}")
set(CPACK_MORLAN_DEB_JVM "${_deb_jvm}")
set(CPACK_MORLAN_ARCH "${MORLAN_ARCH}")
set(CPACK_MORLAN_VMTYPE "${MORLAN_VMTYPE}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/cmake/package_config.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/package_layout.cmake")
include(CPack)

# The package built into a scratch directory, unpacked into a scratch root
# and run there. The sanitized launcher cannot host the JVM with leak
# checking on, and the package is a release build's.
find_program(MORLAN_DPKG_DEB dpkg-deb)
mark_as_advanced(MORLAN_DPKG_DEB)
if(MORLAN_BUILD_TESTS AND MORLAN_DPKG_DEB AND _deb_jvm AND _deb_depends AND NOT MORLAN_SANITIZE)
  add_test(NAME deb_package
    COMMAND "${CMAKE_SOURCE_DIR}/tools/check-deb" "${CMAKE_BINARY_DIR}" "${CMAKE_BINARY_DIR}/deb-test")
  set_tests_properties(deb_package PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND}" LABELS package)
  # Two clones of the commit built and packed one after the other; the
  # slowest test of the suite, started first (ctest -LE package leaves both
  # out). The 32-bit build checks its own i386 package.
  set(_reproducible_options "")
  if(MORLAN_M32)
    set(_reproducible_options -DMORLAN_M32=ON)
  endif()
  add_test(NAME deb_reproducible
    COMMAND "${CMAKE_SOURCE_DIR}/tools/check-reproducible" "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/deb-reproducible"
      ${_reproducible_options})
  set_tests_properties(deb_reproducible PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
    ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND}" LABELS package COST 1000)
endif()
