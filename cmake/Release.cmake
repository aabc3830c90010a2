# What makes the shared library a release artefact:
#  - its name in the agent's source tree, dgramlink_<name>.so under
#    src/main/resources/jni/ (the target's name in cmake/targets.txt), and
#    an install rule that puts it there
#    (cmake --install <build> --prefix <agent checkout>), a Linux library
#    stripped, its debug information in debug/ beside the agent's tree;
#  - an ident string in a section of its own (no symbol): the project's
#    version, the source commit and the compiler, for strings, readelf -p
#    .dgramlink.ident or llvm-otool -s __TEXT __dgramlink;
#  - the same bytes from the same commit wherever and whenever it is built:
#    no build path reaches the objects.
#
# Run as a script (cmake -P), it writes the ident source; the build does so
# on every build, so the commit is that of the tree being built.

if(CMAKE_SCRIPT_MODE_FILE)
  # -D SOURCE_DIR, OUTPUT, VERSION, COMMIT (empty: ask git)
  if(NOT COMMIT)
    execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                    OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _failed ERROR_QUIET)
    if(_failed OR NOT COMMIT)
      set(COMMIT "unknown")
    else()
      # Tracked files changed since that commit: the bytes are not the commit's.
      execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE _changes ERROR_QUIET)
      if(_changes)
        string(APPEND COMMIT "-modified")
      endif()
    endif()
  endif()
  set(_text [=[// Written by cmake/Release.cmake on every build.
// The library's ident: in a section of its own, kept by the linker, and no
// symbol that anything could bind to.
#if defined(__clang__)
#define DGRAMLINK_COMPILER "clang " __clang_version__
#elif defined(__GNUC__)
#define DGRAMLINK_COMPILER "gcc " __VERSION__
#else
#define DGRAMLINK_COMPILER "unknown"
#endif
#if defined(__APPLE__)
#define DGRAMLINK_IDENT_SECTION "__TEXT,__dgramlink"
#else
#define DGRAMLINK_IDENT_SECTION ".dgramlink.ident"
#endif
namespace {
[[gnu::used, gnu::section(DGRAMLINK_IDENT_SECTION)]] const char ident[] =
    "dgramlink version=@VERSION@ commit=@COMMIT@ compiler=" DGRAMLINK_COMPILER;
}
]=])
  string(CONFIGURE "${_text}" _text @ONLY)
  set(_old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" _old)
  endif()
  if(NOT _old STREQUAL _text)
    file(WRITE "${OUTPUT}" "${_text}")
  endif()
  return()
endif()

set(DGRAMLINK_SOURCE_COMMIT "" CACHE STRING
    "Source commit the library's ident names (empty: git's HEAD, with -modified for a changed tree)")

# dgramlink_<name>.so, <name> from the target's row of cmake/targets.txt:
# DGRAMLINK_TARGET's (the cross presets set it), else the row of the system
# being built for. Every target's file can then lie in one directory of the
# agent's tree and be chosen from os.name and os.arch.
include("${CMAKE_CURRENT_LIST_DIR}/Targets.cmake")
if(DGRAMLINK_TARGET)
  set(_target "${DGRAMLINK_TARGET}")
else()
  dgramlink_machine_target(_target)
endif()
dgramlink_target_row("${_target}")
if(NOT DGRAMLINK_ROW_FOUND)
  message(FATAL_ERROR "cmake/targets.txt has no row '${_target}' for this build "
                      "(${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}): a new target is a row there")
endif()
set(DGRAMLINK_RELEASE_NAME "dgramlink_${DGRAMLINK_ROW_name}")
set(DGRAMLINK_RELEASE_DIR "src/main/resources/jni")

# The macOS library is built under its release name and carries the install
# name under which the agent packs it.
if(APPLE)
  set_target_properties(dgramlink PROPERTIES
    OUTPUT_NAME "${DGRAMLINK_RELEASE_NAME}" PREFIX "" SUFFIX ".so"
    INSTALL_NAME_DIR "${DGRAMLINK_RELEASE_DIR}" BUILD_WITH_INSTALL_NAME_DIR ON)
endif()

if(APPLE)
  # Linked without local symbols or debug information (cmake/Hardening.cmake,
  # dgramlink_reproducible below): installed as it is, its signature intact.
  install(FILES "$<TARGET_FILE:dgramlink>" DESTINATION "${DGRAMLINK_RELEASE_DIR}"
          RENAME "${DGRAMLINK_RELEASE_NAME}.so"
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT library)
else()
  # Installed stripped of its debug information and local symbols, which go
  # to debug/<name>.so.debug beside the agent's tree, never into its jar.
  # The library names that file in .gnu_debuglink (with its CRC) and both
  # keep the build ID, by which a debugger pairs them. CMAKE_OBJCOPY is the
  # target's (a cross build's is the cross objcopy: the host's cannot read
  # ppc64le or aarch64 files).
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "no objcopy for ${CMAKE_CXX_COMPILER}: the install step strips the library with it")
  endif()
  set(_strip [=[
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_library "${_prefix}/@DGRAMLINK_RELEASE_DIR@/@DGRAMLINK_RELEASE_NAME@.so")
set(_debug "${_prefix}/debug/@DGRAMLINK_RELEASE_NAME@.so.debug")
file(MAKE_DIRECTORY "${_prefix}/@DGRAMLINK_RELEASE_DIR@" "${_prefix}/debug")
message(STATUS "Installing: ${_debug}")
execute_process(COMMAND "@CMAKE_OBJCOPY@" --only-keep-debug "@_built@" "${_debug}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Installing: ${_library} (stripped)")
execute_process(COMMAND "@CMAKE_OBJCOPY@" --strip-all "--add-gnu-debuglink=${_debug}" "@_built@" "${_library}"
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${_library}" "${_debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_library}" "${_debug}")
]=])
  set(_built "$<TARGET_FILE:dgramlink>")
  string(CONFIGURE "${_strip}" _strip @ONLY)
  install(CODE "${_strip}" COMPONENT library)
endif()

set(_ident "${CMAKE_BINARY_DIR}/generated/dgramlink_ident.cpp")
set(_write_ident "${CMAKE_COMMAND}" -D "SOURCE_DIR=${PROJECT_SOURCE_DIR}" -D "OUTPUT=${_ident}"
    -D "VERSION=${PROJECT_VERSION}" -D "COMMIT=${DGRAMLINK_SOURCE_COMMIT}" -P "${CMAKE_CURRENT_LIST_FILE}")
add_custom_target(dgramlink_ident
  COMMAND ${_write_ident}
  BYPRODUCTS "${_ident}"
  COMMENT "dgramlink ident"
  VERBATIM)
if(NOT EXISTS "${_ident}")
  execute_process(COMMAND ${_write_ident})
endif()
target_sources(dgramlink PRIVATE "${_ident}")
add_dependencies(dgramlink dgramlink_ident)

# No build path in the objects (debug information, __FILE__): the source
# tree reads as dgramlink, the build tree as dgramlink-build. The build tree
# may lie inside the source tree, so its map comes last (the later wins).
# The Mach-O linker would also write a debug map naming every object file
# with its path and time: the dylib carries none (-S).
function(dgramlink_reproducible target)
  target_compile_options(${target} PRIVATE
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=dgramlink"
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=dgramlink-build")
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY" AND APPLE)
    target_link_options(${target} PRIVATE -Wl,-S)
  endif()
endfunction()
dgramlink_reproducible(dgramlink)
dgramlink_reproducible(dgramlink_core)
