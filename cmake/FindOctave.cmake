# Finds GNU Octave's MEX/oct development files through mkoctfile.
#
# Defines
#   Octave_FOUND, Octave_VERSION
#   Octave_EXECUTABLE      octave-cli (runs the Octave tests)
#   Octave_MKOCTFILE       mkoctfile
#   Octave_INCLUDE_DIRS, Octave_LIBRARIES
#   Octave::octave         imported target: include directories and liboctinterp/liboctave
#
# Hints: Octave_ROOT, or put the wanted mkoctfile first on PATH.

find_program(Octave_MKOCTFILE NAMES mkoctfile)
find_program(Octave_EXECUTABLE NAMES octave-cli octave)

function(_trimend_octave_query var key)
  execute_process(COMMAND ${Octave_MKOCTFILE} -p ${key}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${var} "${out}" PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()

if(Octave_MKOCTFILE)
  _trimend_octave_query(_oct_incdir OCTINCLUDEDIR)
  _trimend_octave_query(_oct_libdir OCTLIBDIR)
  _trimend_octave_query(_oct_libs OCTAVE_LIBS)
  execute_process(COMMAND ${Octave_MKOCTFILE} --version
                  OUTPUT_VARIABLE _oct_ver ERROR_VARIABLE _oct_ver_err ERROR_STRIP_TRAILING_WHITESPACE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" Octave_VERSION "${_oct_ver} ${_oct_ver_err}")

  find_path(Octave_INCLUDE_DIR NAMES mex.h HINTS "${_oct_incdir}" NO_DEFAULT_PATH)
  set(Octave_LIBRARIES "")
  string(REPLACE " " ";" _oct_libs "${_oct_libs}")
  foreach(flag IN LISTS _oct_libs)
    if(flag MATCHES "^-l(.+)$")
      set(_lib ${CMAKE_MATCH_1})
      find_library(Octave_${_lib}_LIBRARY NAMES ${_lib} HINTS "${_oct_libdir}")
      if(Octave_${_lib}_LIBRARY)
        list(APPEND Octave_LIBRARIES ${Octave_${_lib}_LIBRARY})
      endif()
    endif()
  endforeach()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Octave
  REQUIRED_VARS Octave_MKOCTFILE Octave_INCLUDE_DIR Octave_LIBRARIES
  VERSION_VAR Octave_VERSION)

if(Octave_FOUND)
  get_filename_component(_oct_parent "${Octave_INCLUDE_DIR}" DIRECTORY)
  # headers include each other both as <octave/x.h> and as "x.h"
  set(Octave_INCLUDE_DIRS ${Octave_INCLUDE_DIR} ${_oct_parent})
  if(NOT TARGET Octave::octave)
    add_library(Octave::octave INTERFACE IMPORTED GLOBAL)
    set_target_properties(Octave::octave PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${Octave_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${Octave_LIBRARIES}")
  endif()
endif()

mark_as_advanced(Octave_MKOCTFILE Octave_EXECUTABLE Octave_INCLUDE_DIR)
