# pytest over tests/python/test_module*.py against the package built in
# ${TRIMEND_PYTHONPATH}: one test per file, label python.
file(GLOB _module_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_module*.py)
foreach(f ${_module_tests})
  get_filename_component(_name ${f} NAME_WE)
  add_test(NAME python.${_name}
           COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${f}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(python.${_name} PROPERTIES LABELS python TIMEOUT 600
    ENVIRONMENT "PYTHONPATH=${TRIMEND_PYTHONPATH};TRIMEND_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;TRIMEND_EXE=$<TARGET_FILE:trimend>;TRIMEND_MESH_CHECK=$<TARGET_FILE:mesh_check>;TRIMEND_MEX_DIR=${PROJECT_BINARY_DIR}/mex;TRIMEND_OCTAVE=${Octave_EXECUTABLE}")
endforeach()
