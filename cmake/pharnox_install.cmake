# What `cmake --install` puts under the prefix: the public header, the
# library with its versioned names, the simulator library beside it (where
# the library looks for it), a pkg-config file and a CMake package giving
# the imported target pharnox::pharnox. Both package files find the prefix
# from where they lie, so an install can be given any --prefix.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/pharnox.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS pharnox EXPORT pharnoxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS pharnox_sim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# pkg-config: libdir and includedir relative to the file's own folder.
file(RELATIVE_PATH PHARNOX_PC_TO_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PHARNOX_PC_TO_PREFIX "${PHARNOX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/pharnox.pc.in ${PROJECT_BINARY_DIR}/pharnox.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pharnox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(PHARNOX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pharnox)
install(EXPORT pharnoxTargets NAMESPACE pharnox:: DESTINATION ${PHARNOX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pharnoxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pharnoxConfig.cmake INSTALL_DESTINATION ${PHARNOX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pharnoxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pharnoxConfig.cmake ${PROJECT_BINARY_DIR}/pharnoxConfigVersion.cmake
  DESTINATION ${PHARNOX_CMAKE_DIR})

# Everything above that is built: `cmake --install` installs only what was
# built, so the scripts that leave a build to install from (scripts/sample,
# scripts/install-check) build this target.
add_custom_target(pharnox_package DEPENDS pharnox pharnox_sim mmgr_dal_PharNox)
