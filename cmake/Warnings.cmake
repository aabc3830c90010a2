# The warnings every target of the project's own code is compiled with; any
# warning fails the build.
function(dgramlink_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror)
endfunction()
