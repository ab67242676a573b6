# Exact predicates, degeneracy removal, self-intersection detection, shell removal.
target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/predicates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/self_intersections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/degeneracies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shells.cpp
)
# The expansion arithmetic needs every product and sum rounded on its own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/predicates.cpp
  PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")
