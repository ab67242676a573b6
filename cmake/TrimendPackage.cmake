# Installation of the library: headers, one static archive that holds every
# layer and plug-in core it needs (libtrimend.a), and the package files for
# find_package(Trimend) with the target Trimend::trimend.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Position-independent, so that a shared object (the Python module, a
# consumer's plug-in) can take them in; without interposition the code the
# program gets stays as it was.
set(TRIMEND_LIBRARY_TARGETS trimend_api trimend_kernels trimend_twosurface trimend_repair trimend_io trimend_kernel
    tricross_core wrapcount_core graphlabel_core slivermerge_core zel)
foreach(t ${TRIMEND_LIBRARY_TARGETS})
  set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-semantic-interposition>)
endforeach()

# The archives merged with ar's script mode, by a generated script.
set(_bundle ${PROJECT_BINARY_DIR}/bundle/libtrimend.a)
set(_mri "create ${_bundle}\n")
foreach(t ${TRIMEND_LIBRARY_TARGETS})
  string(APPEND _mri "addlib $<TARGET_FILE:${t}>\n")
endforeach()
string(APPEND _mri "save\nend\n")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/bundle/libtrimend.mri CONTENT "${_mri}")
file(WRITE ${PROJECT_BINARY_DIR}/bundle/merge.cmake [=[
file(REMOVE ${OUT})
execute_process(COMMAND ${AR} -M INPUT_FILE ${MRI} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "merging the archives into ${OUT} failed")
endif()
]=])
add_custom_command(OUTPUT ${_bundle}
  COMMAND ${CMAKE_COMMAND} -DAR=${CMAKE_AR} -DMRI=${PROJECT_BINARY_DIR}/bundle/libtrimend.mri -DOUT=${_bundle}
          -P ${PROJECT_BINARY_DIR}/bundle/merge.cmake
  DEPENDS ${TRIMEND_LIBRARY_TARGETS} ${PROJECT_BINARY_DIR}/bundle/libtrimend.mri
  COMMENT "Merging the library archives into libtrimend.a" VERBATIM)
add_custom_target(trimend_bundle ALL DEPENDS ${_bundle})

set(TRIMEND_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Trimend)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TrimendConfig.cmake.in
  ${PROJECT_BINARY_DIR}/bundle/TrimendConfig.cmake
  INSTALL_DESTINATION ${TRIMEND_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bundle/TrimendConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/trimend DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT library)
install(FILES ${_bundle} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(FILES ${PROJECT_BINARY_DIR}/bundle/TrimendConfig.cmake ${PROJECT_BINARY_DIR}/bundle/TrimendConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindSuperLU.cmake
        DESTINATION ${TRIMEND_CMAKE_DIR} COMPONENT library)
install(TARGETS trimend RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
