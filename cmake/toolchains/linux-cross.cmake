# Linux on another processor with Debian's cross compiler (g++-<triplet>).
# Target programs (the unit tests, and the JVM tests inside the target's own
# JVM) run under the target's emulator with the private root of its Debian
# architecture that scripts/setup-linux-cross.sh prepares; that root also
# supplies GoogleTest built for it.
#
# DGRAMLINK_TARGET (the preset sets it) names the target's row in
# cmake/targets.txt, which gives every fact used here: the triplet (compiler
# prefix, sysroot and multiarch library folder), the Debian architecture
# (the root's folder), the emulator and the JVM inside the root. The
# processor is the name's part after "linux_".
#
# The root is DGRAMLINK_CROSS_ROOT (cache variable or environment), else the
# place where the setup script keeps it.
set(CMAKE_SYSTEM_NAME Linux)
# try_compile projects read this file again: they get the same target and root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DGRAMLINK_TARGET DGRAMLINK_CROSS_ROOT)

if(NOT DGRAMLINK_TARGET)
  message(FATAL_ERROR "linux-cross.cmake needs DGRAMLINK_TARGET, a Linux row of cmake/targets.txt")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../Targets.cmake")
dgramlink_target_row("${DGRAMLINK_TARGET}")
if(NOT DGRAMLINK_ROW_FOUND OR NOT DGRAMLINK_TARGET MATCHES "^linux_(.+)$")
  message(FATAL_ERROR "cmake/targets.txt has no Linux target '${DGRAMLINK_TARGET}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR "${CMAKE_MATCH_1}")

set(CMAKE_CXX_COMPILER ${DGRAMLINK_ROW_triplet}-g++)
set(CMAKE_C_COMPILER ${DGRAMLINK_ROW_triplet}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${DGRAMLINK_ROW_triplet})

if(NOT DGRAMLINK_CROSS_ROOT)
  set(_in_cache "${DGRAMLINK_ROW_deb_arch}/root")
  if(DEFINED ENV{DGRAMLINK_CROSS_ROOT})
    set(_root "$ENV{DGRAMLINK_CROSS_ROOT}")
  elseif(DEFINED ENV{DGRAMLINK_CACHE})
    set(_root "$ENV{DGRAMLINK_CACHE}/${_in_cache}")
  elseif(EXISTS "/var/cache/dgramlink/${_in_cache}")
    set(_root "/var/cache/dgramlink/${_in_cache}")
  else()
    set(_root "$ENV{HOME}/.cache/dgramlink/${_in_cache}")
  endif()
  set(DGRAMLINK_CROSS_ROOT "${_root}" CACHE PATH "${DGRAMLINK_ROW_deb_arch} root: JVM, GoogleTest and runtime libraries")
endif()
set(_root "${DGRAMLINK_CROSS_ROOT}")
set(_java_home "${_root}/${DGRAMLINK_ROW_jvm}")
if(NOT EXISTS "${_java_home}/lib/server/libjvm.so")
  message(FATAL_ERROR "No ${DGRAMLINK_ROW_deb_arch} root with its JVM at '${_root}': "
                      "run scripts/setup-linux-cross.sh ${DGRAMLINK_TARGET}")
endif()

# Libraries come from the cross compiler's sysroot; GoogleTest from the root.
set(CMAKE_FIND_ROOT_PATH "/usr/${DGRAMLINK_ROW_triplet}" "${_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run with the root's own loader and libraries. The explicit library path
# keeps the loader away from the host's ld.so.cache, which may list libraries
# of this architecture on a multiarch host and does not describe the root.
set(_libs "${_root}/lib/${DGRAMLINK_ROW_triplet}:${_root}/usr/lib/${DGRAMLINK_ROW_triplet}")
# A sanitized build needs the sanitizer's runtime, which Debian's cross
# packages (libubsan1-<arch>-cross) put beside the cross C library in
# /usr/<triplet>/lib. That folder comes last: the root's own C library must
# win, as the JVM was built against it (the cross one, taken first, aborts
# the ppc64el JVM with "stack smashing detected").
if(DGRAMLINK_SANITIZE)
  string(APPEND _libs ":/usr/${DGRAMLINK_ROW_triplet}/lib")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${DGRAMLINK_ROW_emulator} -L "${_root}" -E "LD_LIBRARY_PATH=${_libs}")

# The JVM tests run in the root's JVM.
set(DGRAMLINK_TEST_RUN_JAVA_HOME "${_java_home}" CACHE PATH "JVM the JVM tests run in")
