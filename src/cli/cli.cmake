add_executable(trimend
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
)
target_link_libraries(trimend PRIVATE trimend_repair)
trimend_warnings(trimend)
