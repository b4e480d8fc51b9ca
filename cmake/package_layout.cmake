# Run by cpack on the staged tree, before it packs it: the image's JVM links
# to the Debian runtime's library, /usr/bin/morlan, and the manual pages moved
# to /usr/share/man and compressed, as Debian keeps them.
set(_root "${CPACK_TEMPORARY_DIRECTORY}")
set(_image "${_root}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${_image}/bin/morlan")
  message(FATAL_ERROR "morlan: no staged launcher at ${_image}/bin/morlan")
endif()

set(_lib "${_image}/lib/${CPACK_MORLAN_ARCH}")
get_filename_component(_jvm_lib "${CPACK_MORLAN_DEB_JVM}" DIRECTORY)   # .../lib/server
get_filename_component(_jvm_lib "${_jvm_lib}" DIRECTORY)
file(MAKE_DIRECTORY "${_lib}/${CPACK_MORLAN_VMTYPE}")
file(REMOVE "${_lib}/${CPACK_MORLAN_VMTYPE}/libjvm.so" "${_lib}/libjava.so")
file(CREATE_LINK "${CPACK_MORLAN_DEB_JVM}" "${_lib}/${CPACK_MORLAN_VMTYPE}/libjvm.so" SYMBOLIC)
file(CREATE_LINK "${_jvm_lib}/libjava.so" "${_lib}/libjava.so" SYMBOLIC)

# Relative, so that the link also resolves in a tree unpacked elsewhere.
file(MAKE_DIRECTORY "${_root}/usr/bin")
file(RELATIVE_PATH _target "${_root}/usr/bin" "${_image}/bin/morlan")
file(CREATE_LINK "${_target}" "${_root}/usr/bin/morlan" SYMBOLIC)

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
