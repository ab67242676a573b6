add_executable(io_formats_tests ${CMAKE_CURRENT_LIST_DIR}/formats_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stl_routes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variants_test.cpp)
target_link_libraries(io_formats_tests PRIVATE trimend_kernel trimend_test_support GTest::gtest_main)
trimend_warnings(io_formats_tests)
gtest_discover_tests(io_formats_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# Our files read by independent programs (meshio, nibabel, gmsh).
add_test(NAME io.interop
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/interop_test.py $<TARGET_FILE:trimend>
                 ${PROJECT_SOURCE_DIR}/tests/data/bunny.off)
set_tests_properties(io.interop PROPERTIES LABELS cli TIMEOUT 300)
