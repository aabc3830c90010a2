# What this machine lets the tests do, found when the build is configured,
# so that a test that cannot run here is not registered, rather than run to
# report itself skipped. Each test left out says so, with why:
# dgramlink_not_run(<what> <why>) collects a line, and
# dgramlink_write_not_run() (at the end of tests/CMakeLists.txt) writes them
# to not-run.txt in the build directory, "<what>: <why>" a line (empty when
# every test runs here). scripts/test.sh and the cross steps print them.
#
#   DGRAMLINK_PRIVATE_NETWORK  a private network and mount namespace can be made
#                              (root, unshare, ip): tests/jvm/in-private-network.sh
#   DGRAMLINK_IPV6_LOOPBACK    the loopback interface has ::1
#   DGRAMLINK_OTHER_USER       root and setpriv, to run a program as user 65534,
#                              who can reach the checkout's bin/dgramlink-probe
execute_process(COMMAND bash -c "[ \"$(id -u)\" -eq 0 ] && command -v ip && unshare --mount --net true"
                RESULT_VARIABLE _private_network OUTPUT_QUIET ERROR_QUIET)
if(_private_network EQUAL 0)
  set(DGRAMLINK_PRIVATE_NETWORK ON)
else()
  set(DGRAMLINK_PRIVATE_NETWORK OFF)
endif()
set(DGRAMLINK_PRIVATE_NETWORK_NEEDS "a private network namespace needs root, unshare and ip")

set(DGRAMLINK_IPV6_LOOPBACK OFF)
if(EXISTS /proc/net/if_inet6)
  file(STRINGS /proc/net/if_inet6 _ipv6_addresses REGEX "^00000000000000000000000000000001 ")
  if(_ipv6_addresses)
    set(DGRAMLINK_IPV6_LOOPBACK ON)
  endif()
endif()

execute_process(COMMAND bash -c "[ \"$(id -u)\" -eq 0 ] && setpriv --reuid=65534 --regid=65534 --clear-groups test -x \"$0\""
                        "${PROJECT_SOURCE_DIR}/bin/dgramlink-probe"
                RESULT_VARIABLE _other_user OUTPUT_QUIET ERROR_QUIET)
if(_other_user EQUAL 0)
  set(DGRAMLINK_OTHER_USER ON)
else()
  set(DGRAMLINK_OTHER_USER OFF)
endif()

set_property(GLOBAL PROPERTY DGRAMLINK_NOT_RUN "")
function(dgramlink_not_run what why)
  set_property(GLOBAL APPEND_STRING PROPERTY DGRAMLINK_NOT_RUN "${what}: ${why}\n")
endfunction()

function(dgramlink_write_not_run)
  get_property(_lines GLOBAL PROPERTY DGRAMLINK_NOT_RUN)
  file(WRITE "${CMAKE_BINARY_DIR}/not-run.txt" "${_lines}")
endfunction()
