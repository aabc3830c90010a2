# The JVM binds the library by the JNI names alone: every symbol is hidden
# unless it is one of those, and the library depends on nothing the code does
# not use.

# Compiles <target> with hidden symbols by default, so that nothing but what
# the exports rule names can leave the library.
function(dgramlink_hidden_symbols target)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
endfunction()

# Links the shared library <target> so that it exports the JNI names of
# SocketService's native methods and nothing else.
function(dgramlink_exports_only_jni target)
  if(APPLE)
    # Nothing from the C++ runtime's library is used, so libc++ is not
    # linked and libSystem is the only dependency.
    target_link_options(${target} PRIVATE -nostdlib++)
    set(list "${PROJECT_SOURCE_DIR}/cmake/exports.list")
    target_link_options(${target} PRIVATE "-Wl,-exported_symbols_list,${list}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list}")
    return()
  endif()
  set(script "${PROJECT_SOURCE_DIR}/cmake/exports.map")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}" -Wl,--as-needed -Wl,-z,now)
  # Every symbol resolved at link time, except under the sanitizers, whose
  # runtime (with clang) only the executable carries.
  if(NOT DGRAMLINK_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
