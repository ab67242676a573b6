# Finds the sequential SuperLU sparse direct solver.
# Defines SuperLU_FOUND, SuperLU_INCLUDE_DIR, SuperLU_LIBRARY and the imported
# target SuperLU::SuperLU. The shared library brings in BLAS by itself; a static
# one needs it added, which BLAS_LIBRARIES does when found.

find_path(SuperLU_INCLUDE_DIR slu_ddefs.h PATH_SUFFIXES superlu)
find_library(SuperLU_LIBRARY NAMES superlu)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SuperLU REQUIRED_VARS SuperLU_LIBRARY SuperLU_INCLUDE_DIR)

if(SuperLU_FOUND AND NOT TARGET SuperLU::SuperLU)
  add_library(SuperLU::SuperLU UNKNOWN IMPORTED)
  set_target_properties(SuperLU::SuperLU PROPERTIES
    IMPORTED_LOCATION "${SuperLU_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SuperLU_INCLUDE_DIR}")
  if(SuperLU_LIBRARY MATCHES "\\.a$")
    find_package(BLAS REQUIRED)
    set_property(TARGET SuperLU::SuperLU APPEND PROPERTY
      INTERFACE_LINK_LIBRARIES ${BLAS_LIBRARIES})
  endif()
endif()
mark_as_advanced(SuperLU_INCLUDE_DIR SuperLU_LIBRARY)
