target_sources(kernel_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/operators_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/components_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectivity_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/editing_helpers_test.cpp
)
