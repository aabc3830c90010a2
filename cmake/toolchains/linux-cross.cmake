# Linux on another processor with Debian's cross compiler (g++-<triplet>).
# Target programs (the unit tests, and the JVM tests inside the target's own
# JVM) run under qemu-<processor> with the private root of the target's
# Debian architecture that scripts/setup-linux-cross.sh prepares; that root
# also supplies GoogleTest built for it.
#
# The including toolchain file sets:
#   CMAKE_SYSTEM_PROCESSOR       ppc64le, aarch64: also the qemu-user name
#   DGRAMLINK_CROSS_TRIPLET      the GNU triplet: compiler prefix, sysroot and
#                                multiarch library folder
#   DGRAMLINK_CROSS_DEB_ARCH     the Debian architecture: the root's folder
#                                and the JVM's name
#   DGRAMLINK_CROSS_LOADER       the dynamic loader, relative to the root
#
# The root is DGRAMLINK_<PROCESSOR>_ROOT (cache variable or environment),
# else the place where the setup script keeps it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${DGRAMLINK_CROSS_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${DGRAMLINK_CROSS_TRIPLET}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${DGRAMLINK_CROSS_TRIPLET})

string(TOUPPER "DGRAMLINK_${CMAKE_SYSTEM_PROCESSOR}_ROOT" _root_var)
if(NOT ${_root_var})
  set(_in_cache "${DGRAMLINK_CROSS_DEB_ARCH}/root")
  if(DEFINED ENV{${_root_var}})
    set(_root "$ENV{${_root_var}}")
  elseif(DEFINED ENV{DGRAMLINK_CACHE})
    set(_root "$ENV{DGRAMLINK_CACHE}/${_in_cache}")
  elseif(EXISTS "/var/cache/dgramlink/${_in_cache}")
    set(_root "/var/cache/dgramlink/${_in_cache}")
  else()
    set(_root "$ENV{HOME}/.cache/dgramlink/${_in_cache}")
  endif()
  set(${_root_var} "${_root}" CACHE PATH "${DGRAMLINK_CROSS_DEB_ARCH} root: JVM, GoogleTest and runtime libraries")
endif()
set(_root "${${_root_var}}")
if(NOT EXISTS "${_root}/${DGRAMLINK_CROSS_LOADER}")
  message(FATAL_ERROR "No ${DGRAMLINK_CROSS_DEB_ARCH} root at '${_root}': "
                      "run scripts/setup-linux-cross.sh ${DGRAMLINK_CROSS_DEB_ARCH}")
endif()

# Libraries come from the cross compiler's sysroot; GoogleTest from the root.
set(CMAKE_FIND_ROOT_PATH "/usr/${DGRAMLINK_CROSS_TRIPLET}" "${_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run with the root's own loader and libraries. The explicit library path
# keeps the loader away from the host's ld.so.cache, which may list libraries
# of this architecture on a multiarch host and does not describe the root.
set(_libs "${_root}/lib/${DGRAMLINK_CROSS_TRIPLET}:${_root}/usr/lib/${DGRAMLINK_CROSS_TRIPLET}")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L "${_root}" -E "LD_LIBRARY_PATH=${_libs}")

# The JVM tests run in the root's JVM.
set(DGRAMLINK_TEST_RUN_JAVA_HOME "${_root}/usr/lib/jvm/java-17-openjdk-${DGRAMLINK_CROSS_DEB_ARCH}"
    CACHE PATH "JVM the JVM tests run in")
