target_sources(kernel_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/editing_placeholder_test.cpp)
