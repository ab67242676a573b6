# MEX plug-ins for GNU Octave (and MATLAB with TRIMEND_WITH_MATLAB), and Octave tests.
#
#   trimend_add_octave_mex(<name> [sources...])
#     Builds ${PROJECT_BINARY_DIR}/mex/<name>.mex (target <name>_oct) from the sources
#     (default: plugins/src/<name>.cpp) plus the host-dependent zel sources
#     (mex_stream.cpp, mex_args.cpp), linked to <name>_core when that target exists,
#     to zel and to Octave. With TRIMEND_WITH_MATLAB and MATLAB found, also builds
#     ${PROJECT_BINARY_DIR}/mex-matlab/<name>.<mexext> (target <name>_matlab).
#     Does nothing when Octave is not found.
#
#   trimend_add_octave_test(<name> <script.m>)
#     Test octave.<name>: octave-cli --norc --no-gui with the mex/ directory and
#     tests/plugins/octave on the path runs the script; an Octave error fails it.
#     Label `octave`. --no-history: Octave otherwise saves its command history at
#     exit and, when the history directory does not exist (a fresh $HOME), prints
#     "error: ignoring const execution_exception& while preparing to exit".

include_guard(GLOBAL)

# Found once; the functions are called from other directories (tests/), so the
# result lives in the cache and Octave::octave is a global imported target.
find_package(Octave QUIET)
set(TRIMEND_OCTAVE_FOUND ${Octave_FOUND} CACHE INTERNAL "Octave development files found")
if(NOT Octave_FOUND)
  message(STATUS "Octave not found: no Octave MEX files, no Octave tests")
endif()

function(_trimend_mex_sources out name)
  set(srcs ${ARGN})
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/plugins/src/${name}.cpp)
  endif()
  set(${out} ${srcs}
      ${PROJECT_SOURCE_DIR}/plugins/zel/mex_stream.cpp
      ${PROJECT_SOURCE_DIR}/plugins/zel/mex_args.cpp PARENT_SCOPE)
endfunction()

function(trimend_add_matlab_mex name)
  if(NOT TRIMEND_WITH_MATLAB)
    return()
  endif()
  # FindMatlab's variables are per directory: look it up where the target is made
  find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
  if(NOT Matlab_FOUND)
    message(STATUS "TRIMEND_WITH_MATLAB is on but MATLAB was not found: no MATLAB ${name}")
    return()
  endif()
  _trimend_mex_sources(srcs ${name} ${ARGN})
  set(libs zel)
  if(TARGET ${name}_core)
    list(PREPEND libs ${name}_core)
  endif()
  matlab_add_mex(NAME ${name}_matlab SRC ${srcs} OUTPUT_NAME ${name} LINK_TO ${libs})
  target_compile_features(${name}_matlab PUBLIC cxx_std_17)
  set_target_properties(${name}_matlab PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/mex-matlab
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/mex-matlab)
  if(COMMAND trimend_warnings)
    trimend_warnings(${name}_matlab)
  endif()
endfunction()

function(trimend_add_octave_mex name)
  # the cores are built for the library either way
  if(DEFINED TRIMEND_BUILD_PLUGINS AND NOT TRIMEND_BUILD_PLUGINS)
    return()
  endif()
  trimend_add_matlab_mex(${name} ${ARGN})
  if(NOT TRIMEND_OCTAVE_FOUND)
    return()
  endif()
  _trimend_mex_sources(srcs ${name} ${ARGN})
  add_library(${name}_oct MODULE ${srcs})
  target_compile_features(${name}_oct PUBLIC cxx_std_17)
  if(TARGET ${name}_core)
    target_link_libraries(${name}_oct PRIVATE ${name}_core)
  endif()
  target_link_libraries(${name}_oct PRIVATE zel Octave::octave)
  # as mkoctfile --mex: bind the module's own symbols to itself, so several
  # plug-ins carrying the zel sources never pick up each other's copies
  target_link_options(${name}_oct PRIVATE -Wl,-Bsymbolic)
  target_compile_definitions(${name}_oct PRIVATE MEX_DEBUG)
  set_target_properties(${name}_oct PROPERTIES
    PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/mex)
  if(COMMAND trimend_warnings)
    trimend_warnings(${name}_oct)
  endif()
endfunction()

function(trimend_add_octave_test name script)
  if(NOT (TRIMEND_OCTAVE_FOUND AND Octave_EXECUTABLE))
    return()
  endif()
  get_filename_component(script ${script} ABSOLUTE)
  add_test(NAME octave.${name}
           COMMAND ${Octave_EXECUTABLE} --norc --no-gui --no-window-system --no-history
                   --path ${PROJECT_BINARY_DIR}/mex
                   --path ${PROJECT_SOURCE_DIR}/tests/plugins/octave
                   ${script}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(octave.${name} PROPERTIES LABELS octave TIMEOUT 300)
endfunction()
