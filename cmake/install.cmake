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
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/orvcms.pc.in\" \"${CMAKE_BINARY_DIR}/orvcms.pc\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/orvcms.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
