# Handle removal and uniform remeshing.
target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/handles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remeshing.cpp
)
