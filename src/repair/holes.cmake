# Hole filling, fairing and Laplacian smoothing. Only fairing.cpp talks to SuperLU.
find_package(SuperLU REQUIRED)
target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/holes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fairing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smoothing.cpp
)
target_link_libraries(trimend_repair PUBLIC SuperLU::SuperLU)
