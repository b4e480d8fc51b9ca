# Lays out build/image and installs the same tree: bin/morlan with its message
# catalogue, the support library, jvm.cfg, the VM type's libjvm.so and the
# probe libjava.so as links to the machine's runtime, the tool's jar and the
# manual page; bin/morlan-archive and lib/training.dmp, which make the
# archive of the tool's classes in lib/archive.
set(_lib "${MORLAN_IMAGE}/lib/${MORLAN_ARCH}")
file(MAKE_DIRECTORY "${_lib}/${MORLAN_VMTYPE}")
configure_file("${CMAKE_SOURCE_DIR}/java/jvm.cfg" "${_lib}/jvm.cfg" COPYONLY)
# The launcher looks its catalogue up beside its own executable.
configure_file("${CMAKE_SOURCE_DIR}/java/launcher.properties.in" "${MORLAN_IMAGE}/bin/launcher.properties" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/morlan.1" "${MORLAN_IMAGE}/share/man/man1/morlan.1" COPYONLY)
# The command that makes the archive of the tool's classes, and the dump of
# its training run.
configure_file("${CMAKE_SOURCE_DIR}/java/morlan-archive.in" "${MORLAN_IMAGE}/bin/morlan-archive" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file("${CMAKE_SOURCE_DIR}/java/sample/core.dmp" "${MORLAN_IMAGE}/lib/training.dmp" COPYONLY)
if(MORLAN_JVM_LIBRARY)
  file(CREATE_LINK "${MORLAN_JVM_LIBRARY}" "${_lib}/${MORLAN_VMTYPE}/libjvm.so" SYMBOLIC)
  file(CREATE_LINK "${MORLAN_JVM_LIBDIR}/libjava.so" "${_lib}/libjava.so" SYMBOLIC)
endif()

install(TARGETS morlan RUNTIME DESTINATION bin)
install(FILES "${MORLAN_IMAGE}/bin/launcher.properties" DESTINATION bin)
install(FILES "${CMAKE_SOURCE_DIR}/morlan.1" DESTINATION share/man/man1)
install(PROGRAMS "${MORLAN_IMAGE}/bin/morlan-archive" DESTINATION bin)
install(FILES "${CMAKE_SOURCE_DIR}/java/sample/core.dmp" DESTINATION lib RENAME training.dmp)
install(TARGETS jli LIBRARY DESTINATION lib/${MORLAN_ARCH}/jli)
install(FILES "${CMAKE_SOURCE_DIR}/java/jvm.cfg" DESTINATION lib/${MORLAN_ARCH})
if(TARGET tool_jar)
  install(FILES "${MORLAN_IMAGE}/lib/zoltorbtools.jar" DESTINATION lib)
endif()
if(MORLAN_JVM_LIBRARY)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/${MORLAN_ARCH}/${MORLAN_VMTYPE}\")
    file(CREATE_LINK \"${MORLAN_JVM_LIBRARY}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/${MORLAN_ARCH}/${MORLAN_VMTYPE}/libjvm.so\" SYMBOLIC)
    file(CREATE_LINK \"${MORLAN_JVM_LIBDIR}/libjava.so\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/${MORLAN_ARCH}/libjava.so\" SYMBOLIC)
  ")
endif()
