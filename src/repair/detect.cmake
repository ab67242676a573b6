target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/predicates.cpp
)
