# Compiler settings every target of the project shares.
function(dgramlink_strict target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror
    -fvisibility=hidden -fvisibility-inlines-hidden)
  # The library takes nothing from the C++ runtime's compiled part: no
  # exceptions to unwind through the JVM, no RTTI, no operator new.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# The JVM binds the library by the JNI names alone: export those and nothing
# else, and depend on nothing the code does not use.
function(dgramlink_exports_only_jni target)
  if(APPLE OR CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    # Nothing from the C++ runtime's library is used, so libc++ is not
    # linked and libSystem is the only dependency.
    target_link_options(${target} PRIVATE -nostdlib++)
    if(DGRAMLINK_MACHO_EXPORTS_LIST)
      set(list "${PROJECT_SOURCE_DIR}/cmake/exports.list")
      target_link_options(${target} PRIVATE "-Wl,-exported_symbols_list,${list}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list}")
    endif()
    return()
  endif()
  set(script "${PROJECT_SOURCE_DIR}/cmake/exports.map")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}" -Wl,--as-needed -Wl,-z,now)
  # Every symbol resolved at link time, except under clang's sanitizers,
  # whose runtime only the executable carries.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
