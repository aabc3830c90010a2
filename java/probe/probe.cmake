# dgramlink-probe, the command-line tool over the library (bin/dgramlink-probe
# runs it): its classes, compiled against the agent's classes, and its tests.
file(GLOB_RECURSE DGRAMLINK_PROBE_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/java/probe/*.java")
set(DGRAMLINK_PROBE_CLASSES "${CMAKE_BINARY_DIR}/java/probe")
dgramlink_javac(dgramlink_probe_java OUTPUT "${DGRAMLINK_PROBE_CLASSES}" SOURCES ${DGRAMLINK_PROBE_SOURCES}
                CLASSPATH "${DGRAMLINK_JAVA_CLASSES}" DEPENDS dgramlink_java)

if(DGRAMLINK_TESTS AND DGRAMLINK_JVM_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # The target's own JVM (under the emulator) runs the demo against the
    # cross-built library; the multi-process tests run in the native build.
    add_test(NAME probe_demo
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${DGRAMLINK_TEST_RUN_JAVA_HOME}/bin/java"
                     -XX:+UseSerialGC -XX:TieredStopAtLevel=1
                     -cp "${DGRAMLINK_JAVA_CLASSES}:${DGRAMLINK_PROBE_CLASSES}"
                     io.velmora.tolvik.agent.ulp.probe.Probe demo --library "$<TARGET_FILE:dgramlink>")
    set_tests_properties(probe_demo PROPERTIES TIMEOUT 180)
  else()
    add_subdirectory("${PROJECT_SOURCE_DIR}/tests/probe" "${CMAKE_BINARY_DIR}/tests/probe")
  endif()
endif()
