target_sources(trimend_kernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/point.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bulk_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/triangulation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loading.cpp
)
