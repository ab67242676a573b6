target_sources(repair_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/predicates_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/self_intersections_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/degeneracies_test.cpp
)
