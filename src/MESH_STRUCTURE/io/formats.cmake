target_sources(trimend_kernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stl_weld.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vrml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/obj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/freesurfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gmsh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coincident_edges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/polygon_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safe_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinate_text.cpp
)
