# Two-surface operations: cut, decouple, dilate, fine-tune.
target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dilate.cpp
)
