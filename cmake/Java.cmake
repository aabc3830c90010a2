# Java compiled with the JDK's javac, without CMake's Java language support
# (which insists on a JNI library search the library itself never needs).
#
# dgramlink_javac(<target> OUTPUT <dir> SOURCES <files...> [CLASSPATH <entries...>] [DEPENDS <targets...>])
function(dgramlink_javac target)
  cmake_parse_arguments(J "" "OUTPUT" "SOURCES;CLASSPATH;DEPENDS" ${ARGN})
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  set(cp_args)
  if(J_CLASSPATH)
    string(REPLACE ";" ":" _cp "${J_CLASSPATH}")
    set(cp_args -cp "${_cp}")
  endif()
  # Classes compiled against another javac target's are compiled again when
  # that target's are: its stamp is a file dependency, not only its name.
  set(dep_stamps)
  foreach(dep IN LISTS J_DEPENDS)
    get_target_property(dep_stamp ${dep} DGRAMLINK_JAVAC_STAMP)
    if(dep_stamp)
      list(APPEND dep_stamps "${dep_stamp}")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${J_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${J_OUTPUT}"
    COMMAND "${DGRAMLINK_JAVAC}" --release 17 -Xlint:all -Werror -encoding UTF-8
            ${cp_args} -d "${J_OUTPUT}" ${J_SOURCES}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${J_SOURCES} ${dep_stamps}
    COMMENT "javac ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
  set_property(TARGET ${target} PROPERTY DGRAMLINK_JAVAC_STAMP "${stamp}")
  if(J_DEPENDS)
    add_dependencies(${target} ${J_DEPENDS})
  endif()
endfunction()

# The agent's side of the boundary: SocketService and the three records.
file(GLOB_RECURSE DGRAMLINK_JAVA_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/java/src/*.java")
set(DGRAMLINK_JAVA_CLASSES "${CMAKE_BINARY_DIR}/java/main")
dgramlink_javac(dgramlink_java OUTPUT "${DGRAMLINK_JAVA_CLASSES}" SOURCES ${DGRAMLINK_JAVA_SOURCES})
