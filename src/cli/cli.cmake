add_executable(trimend
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
)
target_link_libraries(trimend PRIVATE trimend_repair)
trimend_warnings(trimend)
