# Run by cpack on the staged tree, before it packs it: the image's JVM links
# to the Debian runtime's library, /usr/bin/morlan, the tool's jar moved to
# /usr/share/morlan, the manual pages moved to /usr/share/man and compressed,
# the copyright and changelog, and the programs stripped, as Debian keeps
# them. Every link under /usr is relative; lib/archive's, to /var, absolute.
set(_root "${CPACK_TEMPORARY_DIRECTORY}")
set(_image "${_root}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${_image}/bin/morlan")
  message(FATAL_ERROR "morlan: no staged launcher at ${_image}/bin/morlan")
endif()

set(_lib "${_image}/lib/${CPACK_MORLAN_ARCH}")
get_filename_component(_jvm_lib "${CPACK_MORLAN_DEB_JVM}" DIRECTORY)   # .../lib/server
get_filename_component(_jvm_lib "${_jvm_lib}" DIRECTORY)

# The programs stripped as Debian ships them; what a debugger needs goes to
# debug/.build-id/<xx>/<rest>.debug in the package directory, where a
# debugger finds it by the program's build id.
set(_debug "${CPACK_PACKAGE_DIRECTORY}/debug")
file(REMOVE_RECURSE "${_debug}")
foreach(_program IN ITEMS "${_image}/bin/morlan" "${_lib}/jli/libjli.so")
  execute_process(COMMAND "${CPACK_MORLAN_READELF}" -n "${_program}"
    OUTPUT_VARIABLE _notes RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "morlan: no build id in ${_program}")
  endif()
  set(_debug_file "${_debug}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  cmake_path(GET _debug_file PARENT_PATH _debug_dir)
  file(MAKE_DIRECTORY "${_debug_dir}")
  execute_process(COMMAND "${CPACK_MORLAN_OBJCOPY}" --only-keep-debug "${_program}" "${_debug_file}"
    RESULT_VARIABLE _status)
  if(_status EQUAL 0)
    execute_process(COMMAND "${CPACK_MORLAN_STRIP}" --remove-section=.comment --remove-section=.note
      --strip-unneeded "${_program}" RESULT_VARIABLE _status)
  endif()
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "morlan: cannot strip ${_program}")
  endif()
endforeach()

# Links `link` (a path in the staged tree) to `target` (a path as installed),
# relative to the link's directory.
function(morlan_relative_link target link)
  cmake_path(GET link PARENT_PATH _dir)
  file(RELATIVE_PATH _installed_dir "${_root}" "${_dir}")
  file(RELATIVE_PATH _relative "/${_installed_dir}" "${target}")
  file(MAKE_DIRECTORY "${_dir}")
  file(REMOVE "${link}")
  file(CREATE_LINK "${_relative}" "${link}" SYMBOLIC)
endfunction()

morlan_relative_link("${CPACK_MORLAN_DEB_JVM}" "${_lib}/${CPACK_MORLAN_VMTYPE}/libjvm.so")
morlan_relative_link("${_jvm_lib}/libjava.so" "${_lib}/libjava.so")
morlan_relative_link("${CPACK_PACKAGING_INSTALL_PREFIX}/bin/morlan" "${_root}/usr/bin/morlan")
# The archive's directory lies under /var: an absolute link, as Debian links
# between top-level directories. postinst makes the directory.
file(CREATE_LINK "${CPACK_MORLAN_ARCHIVE_DIR}" "${_image}/lib/archive" SYMBOLIC)

# Architecture-independent files belong under /usr/share; the launcher
# builds the jar's path into the class path, so the image keeps a link.
set(_jar zoltorbtools.jar)
if(EXISTS "${_image}/lib/${_jar}")
  file(MAKE_DIRECTORY "${_root}/usr/share/morlan")
  file(RENAME "${_image}/lib/${_jar}" "${_root}/usr/share/morlan/${_jar}")
  morlan_relative_link("/usr/share/morlan/${_jar}" "${_image}/lib/${_jar}")
endif()

file(GLOB_RECURSE _pages RELATIVE "${_image}/share/man" "${_image}/share/man/*")
foreach(_page IN LISTS _pages)
  get_filename_component(_section "${_root}/usr/share/man/${_page}" DIRECTORY)
  file(MAKE_DIRECTORY "${_section}")
  execute_process(COMMAND gzip -9 -n -c "${_image}/share/man/${_page}"
    OUTPUT_FILE "${_root}/usr/share/man/${_page}.gz" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "morlan: cannot compress the manual page ${_page}")
  endif()
endforeach()
file(REMOVE_RECURSE "${_image}/share/man")
file(GLOB _share_left "${_image}/share/*")
if(NOT _share_left)
  file(REMOVE_RECURSE "${_image}/share")
endif()

set(_doc "${_root}/usr/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${_doc}")
file(COPY_FILE "${CPACK_MORLAN_SOURCE_DIR}/packaging/deb/copyright" "${_doc}/copyright")
file(COPY_FILE "${CPACK_MORLAN_SOURCE_DIR}/packaging/deb/README.Debian" "${_doc}/README.Debian")
execute_process(
  COMMAND "${CPACK_MORLAN_PYTHON}" "${CPACK_MORLAN_SOURCE_DIR}/tools/deb-changelog.py"
    --changelog "${CPACK_MORLAN_SOURCE_DIR}/CHANGELOG.md" --package "${CPACK_PACKAGE_NAME}"
    --version "${CPACK_MORLAN_VERSION}" --maintainer "${CPACK_PACKAGE_CONTACT}"
    --output "${_doc}/changelog"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "morlan: cannot make the Debian changelog from CHANGELOG.md")
endif()
execute_process(COMMAND gzip -9 -n "${_doc}/changelog" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "morlan: cannot compress the Debian changelog")
endif()
file(CHMOD "${_doc}/copyright" "${_doc}/README.Debian" "${_doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
