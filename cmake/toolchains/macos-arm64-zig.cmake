# macOS 11 and later on arm64, built on Linux: compiled with zig (its clang,
# the macOS libc and libc++ headers), linked with LLVM's ld64.lld against
# zig's libSystem stubs, through the wrappers in cmake/zig (zig-c++ says why
# the link is not zig's). scripts/setup-macos-toolchain.sh installs both.
# On a Mac, build with Apple's toolchain instead and no toolchain file.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_SYSTEM_VERSION 20.0)  # macOS 11

get_filename_component(_zig_dir "${CMAKE_CURRENT_LIST_DIR}/../zig" ABSOLUTE)
# The wrappers refuse a zig whose SHA-256 is not the pinned one; checked here
# first, so that configuring stops with that message rather than with a
# compiler CMake cannot identify.
execute_process(COMMAND bash -c ". \"$1\" && pinned_zig" zig-env "${_zig_dir}/zig-env.sh"
                RESULT_VARIABLE _failed OUTPUT_QUIET ERROR_VARIABLE _why)
if(_failed)
  message(FATAL_ERROR "${_why}")
endif()
set(CMAKE_CXX_COMPILER "${_zig_dir}/zig-c++")
set(CMAKE_AR "${_zig_dir}/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_zig_dir}/zig-ranlib" CACHE FILEPATH "")

# zig's target triple chooses architecture, SDK and deployment target; CMake
# must add no -arch, -isysroot or -mmacosx-version-min of its own.
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

# Checks link nothing: the library is the only thing linked, and linking a
# program would build zig's libc++ for nothing.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
