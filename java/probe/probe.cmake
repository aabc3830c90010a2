# dgramlink-probe, the command-line tool over the library (bin/dgramlink-probe
# runs it): its classes, compiled against the agent's classes, Debian's Gson
# (its JSON lines) and Debian's picocli (its commands, options and help). Its tests are registered in tests/CMakeLists.txt.
include("${PROJECT_SOURCE_DIR}/java/wire/wire.cmake")
# A jar of the build machine, also when cross-compiling (not in the target's root).
find_file(DGRAMLINK_GSON_JAR NAMES gson.jar PATHS /usr/share/java NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT DGRAMLINK_GSON_JAR)
  message(FATAL_ERROR "dgramlink-probe needs Gson: bash scripts/install-deps.sh installs libgoogle-gson-java")
endif()
find_file(DGRAMLINK_PICOCLI_JAR NAMES picocli.jar PATHS /usr/share/java NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT DGRAMLINK_PICOCLI_JAR)
  message(FATAL_ERROR "dgramlink-probe needs picocli: bash scripts/install-deps.sh installs libpicocli-java")
endif()
file(GLOB_RECURSE DGRAMLINK_PROBE_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/java/probe/*.java")
# The capture writer and reader (listen --pcap, replay), compiled in as the wire builder is.
file(GLOB_RECURSE DGRAMLINK_PROBE_CAPTURE_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/java/capture/*.java")
# The library's texts that the probe matches on, as Java constants: every
# text of src/core/texts.h ("kShortPacketLine" becomes SHORT_PACKET_LINE),
# made at configure time by cmake/TextsToJava.java, which a change of
# texts.h reruns. It reads every form a text takes there and stops the
# configuration, naming the line, at anything else, so no text drops out.
# The probe reads no copy of its own, so a changed text changes the probe
# with it.
set(_texts_header "${PROJECT_SOURCE_DIR}/src/core/texts.h")
set(_texts_generator "${PROJECT_SOURCE_DIR}/cmake/TextsToJava.java")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_texts_header}" "${_texts_generator}")
set(DGRAMLINK_PROBE_TEXTS "${CMAKE_BINARY_DIR}/java/probe-generated/LibraryTextConstants.java")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/java/probe-generated")
execute_process(COMMAND "${DGRAMLINK_JAVA_HOME}/bin/java" -XX:-UsePerfData "${_texts_generator}" "${_texts_header}"
                        "${DGRAMLINK_PROBE_TEXTS}.new"
                RESULT_VARIABLE _texts_result ERROR_VARIABLE _texts_error)
if(NOT _texts_result EQUAL 0)
  message(FATAL_ERROR "the library's texts for the probe (cmake/TextsToJava.java): ${_texts_error}")
endif()
# Rewritten only when it changed, so that the probe is not compiled again for nothing.
file(COPY_FILE "${DGRAMLINK_PROBE_TEXTS}.new" "${DGRAMLINK_PROBE_TEXTS}" ONLY_IF_DIFFERENT)

set(DGRAMLINK_PROBE_CLASSES "${CMAKE_BINARY_DIR}/java/probe")
dgramlink_javac(dgramlink_probe_java OUTPUT "${DGRAMLINK_PROBE_CLASSES}" SOURCES ${DGRAMLINK_PROBE_SOURCES} "${DGRAMLINK_PROBE_TEXTS}" ${DGRAMLINK_WIRE_SOURCES} ${DGRAMLINK_PROBE_CAPTURE_SOURCES}
                CLASSPATH "${DGRAMLINK_JAVA_CLASSES}" "${DGRAMLINK_GSON_JAR}" "${DGRAMLINK_PICOCLI_JAR}"
                DEPENDS dgramlink_java)

# The errno values of the target, "NAME NUMBER TEXT" a line: the names and
# numbers read from its errno.h by its own compiler, the texts its strerror
# gives where the build can run what it compiles (not when cross-compiling).
# The tool names every errno with them; where the compiler cannot list its
# macros, the file stays empty and errno values show as numbers.
set(DGRAMLINK_PROBE_DATA "${CMAKE_BINARY_DIR}/java/probe-data")
set(_errno_dir "${CMAKE_BINARY_DIR}/java/probe-errno")
file(MAKE_DIRECTORY "${_errno_dir}")
file(WRITE "${_errno_dir}/names.cpp" "#include <cerrno>\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -dM -E "${_errno_dir}/names.cpp"
                OUTPUT_VARIABLE _errno_macros ERROR_QUIET RESULT_VARIABLE _errno_result)
set(_errno_names "")
if(_errno_result EQUAL 0)
  string(REGEX MATCHALL "#define E[A-Z0-9]+ [0-9]+" _errno_defines "${_errno_macros}")
  list(SORT _errno_defines)
  set(_errno_program "#include <cerrno>\n#include <cstdio>\n#include <cstring>\nint main() {\n")
  foreach(_define IN LISTS _errno_defines)
    string(REPLACE "#define " "" _define "${_define}")
    string(APPEND _errno_names "${_define}\n")
    string(REGEX REPLACE " .*" "" _name "${_define}")
    string(APPEND _errno_program "  std::printf(\"%s %d %s\\n\", \"${_name}\", ${_name}, std::strerror(${_name}));\n")
  endforeach()
  string(APPEND _errno_program "}\n")
  if(NOT CMAKE_CROSSCOMPILING)
    file(WRITE "${_errno_dir}/texts.cpp" "${_errno_program}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -o "${_errno_dir}/texts" "${_errno_dir}/texts.cpp"
                    RESULT_VARIABLE _errno_result OUTPUT_QUIET ERROR_QUIET)
    if(_errno_result EQUAL 0)
      execute_process(COMMAND "${_errno_dir}/texts" OUTPUT_VARIABLE _errno_texts RESULT_VARIABLE _errno_result
                      ERROR_QUIET)
      if(_errno_result EQUAL 0)
        set(_errno_names "${_errno_texts}")
      endif()
    endif()
  endif()
endif()
file(WRITE "${DGRAMLINK_PROBE_DATA}/dgramlink-probe/errno-names" "${_errno_names}")

# The Wireshark dissector, which the tool writes out (dgramlink-probe
# dissector): the same bytes as tools/wireshark/dgramlink.lua, copied again
# when it changes; the runnable jar carries it at the same name.
configure_file("${PROJECT_SOURCE_DIR}/tools/wireshark/dgramlink.lua" "${DGRAMLINK_PROBE_DATA}/dgramlink-probe/dgramlink.lua"
               COPYONLY)

# Gson's and picocli's classes in the data directory, which every class path
# of the probe names (bin/dgramlink-probe, the tests): no launcher needs to
# know of them. The runnable jar bundles the jars themselves (java/probe/pack-jar.sh).
file(REMOVE_RECURSE "${DGRAMLINK_PROBE_DATA}/com" "${DGRAMLINK_PROBE_DATA}/picocli")
file(ARCHIVE_EXTRACT INPUT "${DGRAMLINK_GSON_JAR}" DESTINATION "${DGRAMLINK_PROBE_DATA}" PATTERNS "com/*")
file(ARCHIVE_EXTRACT INPUT "${DGRAMLINK_PICOCLI_JAR}" DESTINATION "${DGRAMLINK_PROBE_DATA}" PATTERNS "picocli/*")

# The bash completion script, generated by picocli's AutoComplete from the
# probe's commands: build/<preset>/bin/dgramlink-probe.bash-completion, beside
# the launcher of the build tree (source it, or copy it into
# /etc/bash_completion.d); the runnable jar carries it too
# (dgramlink-probe/dgramlink-probe.bash-completion).
set(DGRAMLINK_PROBE_COMPLETION "${CMAKE_BINARY_DIR}/bin/dgramlink-probe.bash-completion")
get_target_property(_probe_stamp dgramlink_probe_java DGRAMLINK_JAVAC_STAMP)
add_custom_command(
  OUTPUT "${DGRAMLINK_PROBE_COMPLETION}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/bin"
  COMMAND "${DGRAMLINK_JAVA_HOME}/bin/java" -XX:-UsePerfData
          -cp "${DGRAMLINK_JAVA_CLASSES}:${DGRAMLINK_PROBE_CLASSES}:${DGRAMLINK_PROBE_DATA}"
          picocli.AutoComplete --force --name dgramlink-probe --completionScript "${DGRAMLINK_PROBE_COMPLETION}"
          io.velmora.tolvik.agent.ulp.probe.command.Probe
  DEPENDS dgramlink_probe_java "${_probe_stamp}"
  COMMENT "picocli.AutoComplete dgramlink-probe"
  VERBATIM)
add_custom_target(dgramlink_probe_completion ALL DEPENDS "${DGRAMLINK_PROBE_COMPLETION}")

# The probe's native helper (native/probe_helper.cpp): the descriptor calls
# the JDK does not give a program, for listen. Built by every preset beside
# the library, with the library's compiler, flags and reproducible-build
# settings; it exports the JNI names of the probe's Native class and nothing
# else. The jar (java/probe/pack-jar.sh) carries every target's.
add_library(dgramlink_probe_helper SHARED "${PROJECT_SOURCE_DIR}/java/probe/native/probe_helper.cpp")
target_include_directories(dgramlink_probe_helper PRIVATE ${DGRAMLINK_JNI_INCLUDE_DIRS})
dgramlink_strict(dgramlink_probe_helper)
dgramlink_reproducible(dgramlink_probe_helper)
dgramlink_hardened(dgramlink_probe_helper)
set_target_properties(dgramlink_probe_helper PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
if(APPLE)
  # An install name without the build's path, so that the bytes do not depend on where it was built.
  set_target_properties(dgramlink_probe_helper PROPERTIES INSTALL_NAME_DIR "@rpath" BUILD_WITH_INSTALL_NAME_DIR ON)
  set(_helper_exports "${PROJECT_SOURCE_DIR}/java/probe/native/exports.list")
  target_link_options(dgramlink_probe_helper PRIVATE -nostdlib++ "-Wl,-exported_symbols_list,${_helper_exports}")
else()
  set(_helper_exports "${PROJECT_SOURCE_DIR}/java/probe/native/exports.map")
  # The jar packs the helper as the build links it: stripped there (no
  # symbol table, no debug information), as every shipped library is.
  target_link_options(dgramlink_probe_helper PRIVATE "-Wl,--version-script=${_helper_exports}" -Wl,--as-needed
                      -Wl,-z,now -Wl,--strip-all)
  if(NOT DGRAMLINK_SANITIZE)
    target_link_options(dgramlink_probe_helper PRIVATE -Wl,-z,defs)
  endif()
endif()
set_property(TARGET dgramlink_probe_helper APPEND PROPERTY LINK_DEPENDS "${_helper_exports}")
add_dependencies(dgramlink_probe_java dgramlink_probe_helper)
