# Hole filling with refinement and fairing, against CGAL's
# triangulate_refine_and_fair_hole on the same meshes.
find_package(CGAL REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
add_executable(holes_bench ${CMAKE_CURRENT_LIST_DIR}/holes_bench.cpp)
target_link_libraries(holes_bench PRIVATE
  trimend_repair CGAL::CGAL Eigen3::Eigen benchmark::benchmark)
target_compile_definitions(holes_bench PRIVATE
  CGAL_EIGEN3_ENABLED TRIMEND_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
