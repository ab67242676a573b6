# The cleaning loop and component joining.
target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cleaning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/joining.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orientation.cpp
)
