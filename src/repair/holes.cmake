# Hole filling, fairing and Laplacian smoothing. Only fairing.cpp talks to SuperLU
# (through Eigen's wrapper), but the library carries the link for every user.
find_package(SuperLU REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
target_sources(trimend_repair PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/holes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fairing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smoothing.cpp
)
target_link_libraries(trimend_repair PUBLIC SuperLU::SuperLU Eigen3::Eigen)
