target_sources(repair_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/holes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fairing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smoothing_test.cpp
)
