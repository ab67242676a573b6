target_sources(kernel_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/point_list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/triangulation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loading_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fan_valence_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bulk_memory_test.cpp
)
