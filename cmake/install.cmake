# What `cmake --install` puts under the prefix: the toolkit library with its headers (in a
# folder of their own), its network module and the validation plug-in in the plug-in folder, orvval with its manual
# page, a pkg-config file and a CMake package (find_package(orvcms) -> orvcms::orvcms).
# Benchmarks, fuzzers and the test support are not installed.
include(CMakePackageConfigHelpers)

set(ORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvcms)

install(TARGETS orvcms EXPORT orvcmsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB ORVCMS_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/orvcms/inc/*.h)
install(FILES ${ORVCMS_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvcms)
# The network module, which the library loads from its own folder's orvcms/ on first use.
install(TARGETS orvcms-net LIBRARY DESTINATION ${ORV_INSTALL_PLUGINDIR})
if(TARGET orv7peltrix)
  install(TARGETS orv7peltrix LIBRARY DESTINATION ${ORV_INSTALL_PLUGINDIR})
endif()
install(TARGETS orvval RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/orvval.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The CMake package, relocatable: it finds its files relative to where it is installed.
install(EXPORT orvcmsTargets NAMESPACE orvcms:: DESTINATION ${ORV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/orvcmsConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/orvcmsConfig.cmake
                              INSTALL_DESTINATION ${ORV_INSTALL_CMAKEDIR}
                              PATH_VARS ORV_INSTALL_PLUGINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvcmsConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvcmsConfig.cmake ${CMAKE_BINARY_DIR}/orvcmsConfigVersion.cmake
        DESTINATION ${ORV_INSTALL_CMAKEDIR})

# The pkg-config file names the prefix the files are installed under, which `cmake --install
# --prefix` may choose only then: it is written at install time.
install(CODE "
  set(ORV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ORV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ORV_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ORV_PC_PLUGINDIR \"${ORV_INSTALL_PLUGINDIR}\")
  set(ORV_PC_VERSION \"${PROJECT_VERSION}\")
  # A run path for programs linked through pkg-config, unless the loader finds the library
  # on its own (a system library folder).
  set(ORV_PC_RPATH \"-Wl,-rpath,\\\${libdir} \")
  get_filename_component(orv_pc_libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\" ABSOLUTE)
  foreach(dir ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} /lib /usr/lib /lib64 /usr/lib64)
    get_filename_component(dir \"\${dir}\" ABSOLUTE)
    if(orv_pc_libdir STREQUAL dir)
      set(ORV_PC_RPATH \"\")
    endif()
  endforeach()
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/orvcms.pc.in\" \"${CMAKE_BINARY_DIR}/orvcms.pc\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/orvcms.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
