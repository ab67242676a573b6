# Warning flags shared by every target of the project. TRIMEND_WERROR makes
# them fatal: CI turns it on; it stays off by default so that a newer
# compiler's new warnings do not stop someone else's build.
option(TRIMEND_WERROR "Treat compiler warnings as errors" OFF)

function(trimend_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(TRIMEND_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(TRIMEND_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  endif()
endfunction()
