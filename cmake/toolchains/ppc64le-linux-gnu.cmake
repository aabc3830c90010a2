# Linux on 64-bit little-endian PowerPC with Debian's cross compiler
# (g++-powerpc64le-linux-gnu). Target programs (the unit tests, and the JVM
# tests inside a ppc64le JVM) run under qemu-ppc64le with the private ppc64el
# root that scripts/setup-ppc64le.sh prepares; that root also supplies
# GoogleTest built for ppc64el.
#
# The root is DGRAMLINK_PPC64LE_ROOT (cache variable or environment), else the
# place where the setup script keeps it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(CMAKE_CXX_COMPILER powerpc64le-linux-gnu-g++)
set(CMAKE_C_COMPILER powerpc64le-linux-gnu-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE powerpc64le-linux-gnu)

if(NOT DGRAMLINK_PPC64LE_ROOT)
  if(DEFINED ENV{DGRAMLINK_PPC64LE_ROOT})
    set(_root "$ENV{DGRAMLINK_PPC64LE_ROOT}")
  elseif(DEFINED ENV{DGRAMLINK_CACHE})
    set(_root "$ENV{DGRAMLINK_CACHE}/ppc64el/root")
  elseif(EXISTS "/var/cache/dgramlink/ppc64el/root")
    set(_root "/var/cache/dgramlink/ppc64el/root")
  else()
    set(_root "$ENV{HOME}/.cache/dgramlink/ppc64el/root")
  endif()
  set(DGRAMLINK_PPC64LE_ROOT "${_root}" CACHE PATH "ppc64el root: JVM, GoogleTest and runtime libraries")
endif()
if(NOT EXISTS "${DGRAMLINK_PPC64LE_ROOT}/lib64/ld64.so.2")
  message(FATAL_ERROR "No ppc64el root at '${DGRAMLINK_PPC64LE_ROOT}': run scripts/setup-ppc64le.sh")
endif()

# Libraries come from the cross compiler's sysroot; GoogleTest from the root.
set(CMAKE_FIND_ROOT_PATH "/usr/powerpc64le-linux-gnu" "${DGRAMLINK_PPC64LE_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run with the root's own loader and libraries. The explicit library path
# keeps the loader away from the host's ld.so.cache, which may list ppc64el
# libraries of a multiarch host and does not describe the root.
set(_libs "${DGRAMLINK_PPC64LE_ROOT}/lib/powerpc64le-linux-gnu:${DGRAMLINK_PPC64LE_ROOT}/usr/lib/powerpc64le-linux-gnu")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le -L "${DGRAMLINK_PPC64LE_ROOT}" -E "LD_LIBRARY_PATH=${_libs}")

# The JVM tests run in the root's ppc64le JVM.
set(DGRAMLINK_TEST_RUN_JAVA_HOME "${DGRAMLINK_PPC64LE_ROOT}/usr/lib/jvm/java-17-openjdk-ppc64el"
    CACHE PATH "JVM the JVM tests run in")
