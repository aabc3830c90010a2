# The hardening every shipped library is built with, in the development
# builds as in the release, so that the tests run what ships. The library
# takes datagrams from other processes into buffers on the JVM thread's
# stack, so:
#  - Linux: -fstack-protector-strong (a canary in every frame with an array
#    or an address taken), -D_FORTIFY_SOURCE=3 (level 2 fortifies none of
#    this library's calls; level 3 sizes the buffers it can see and makes
#    memcpy __memcpy_chk, which glibc has had since 2.3.4), and
#    -fstack-clash-protection (a frame larger than a page probes each page,
#    so it cannot jump the guard page); linked with full RELRO, -z relro
#    written out with -z now instead of left to the linker's default;
#  - macOS: -fstack-protector-strong. Apple's headers turn FORTIFY off for
#    C++, so there is nothing to ask for there;
#  - not under the sanitizers or libFuzzer: FORTIFY is left out there, as
#    libasan intercepts memcpy but not __memcpy_chk; nor in a build that does
#    not optimise, where glibc's headers fortify nothing and say so with a
#    #warning (an error here);
#  - no control-flow protection (-fcf-protection, -mbranch-protection):
#    Debian's start-up files (crti.o, crtn.o, crtbeginS.o) carry no IBT,
#    SHSTK or BTI property, so the linked library would get no note, and
#    forcing one would mark _init and _fini, which have no landing pads.
# A flag the compiler or the linker does not take stops the configuration,
# naming it: a library built without it would look the same and not be.
#
# The benchmark's floor (bench/) is left unhardened, so that library/floor
# shows what this costs.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(DGRAMLINK_HARDENING_COMPILE -fstack-protector-strong)
set(DGRAMLINK_HARDENING_LINK "")
set(DGRAMLINK_HARDENING_FORTIFY "")
if(NOT APPLE)
  list(APPEND DGRAMLINK_HARDENING_COMPILE -fstack-clash-protection)
  set(DGRAMLINK_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)
  if(NOT DGRAMLINK_SANITIZE AND NOT DGRAMLINK_FUZZ)
    # Undefined first: a compiler that defines its own level would
    # otherwise warn of the redefinition.
    set(DGRAMLINK_HARDENING_FORTIFY -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
  endif()
endif()

foreach(_flag IN LISTS DGRAMLINK_HARDENING_COMPILE)
  string(MAKE_C_IDENTIFIER "DGRAMLINK_CXX_HAS${_flag}" _result)
  check_cxx_compiler_flag("${_flag}" ${_result})
  if(NOT ${_result})
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not take ${_flag}, which every shipped library is built with "
                        "(cmake/Hardening.cmake)")
  endif()
endforeach()
foreach(_flag IN LISTS DGRAMLINK_HARDENING_LINK)
  string(MAKE_C_IDENTIFIER "DGRAMLINK_LINKER_HAS${_flag}" _result)
  check_linker_flag(CXX "${_flag}" ${_result})
  if(NOT ${_result})
    message(FATAL_ERROR "the linker of ${CMAKE_CXX_COMPILER} does not take ${_flag}, which every shipped library is "
                        "linked with (cmake/Hardening.cmake)")
  endif()
endforeach()
if(DGRAMLINK_HARDENING_FORTIFY)
  # The level must be the one the C library's headers apply: glibc before
  # 2.34, or a compiler without __builtin_dynamic_object_size, falls back to
  # a lower one without a word.
  list(JOIN DGRAMLINK_HARDENING_FORTIFY " " CMAKE_REQUIRED_FLAGS)
  string(PREPEND CMAKE_REQUIRED_FLAGS "-O2 ")
  check_cxx_source_compiles([=[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error "_FORTIFY_SOURCE=3 is not applied"
#endif
int main() { return 0; }
]=] DGRAMLINK_CXX_HAS_FORTIFY_SOURCE_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT DGRAMLINK_CXX_HAS_FORTIFY_SOURCE_3)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} with its C library's headers does not apply -D_FORTIFY_SOURCE=3 "
                        "(glibc 2.34 and GCC 12 or clang 9 do), which every shipped Linux library is built with "
                        "(cmake/Hardening.cmake)")
  endif()
endif()

# dgramlink_hardened(<target>): the flags above for <target>, FORTIFY in the
# builds that optimise.
function(dgramlink_hardened target)
  target_compile_options(${target} PRIVATE ${DGRAMLINK_HARDENING_COMPILE})
  if(DGRAMLINK_HARDENING_FORTIFY)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${DGRAMLINK_HARDENING_FORTIFY}>")
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE ${DGRAMLINK_HARDENING_LINK})
    # No local symbols in the dylib (-x); stripping after the link would
    # break its ad-hoc signature. With -S (cmake/Release.cmake) it carries
    # no debug information either, so there is no debug file for it. A
    # linker that only warns of an option it does not implement (LLVM 14's
    # ld64.lld does so for -x) fails the link instead.
    if(APPLE)
      target_link_options(${target} PRIVATE -Wl,-x -Wl,-fatal_warnings)
    endif()
  endif()
endfunction()
