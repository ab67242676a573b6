target_sources(trimend_kernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/off.cpp
)
