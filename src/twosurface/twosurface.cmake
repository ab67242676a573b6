# Two-surface operations: inside marking.
target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/inside.cpp
)
