# dgramlink-probe, the command-line tool over the library (bin/dgramlink-probe
# runs it): its classes, compiled against the agent's classes. Its tests are
# registered in tests/CMakeLists.txt.
file(GLOB_RECURSE DGRAMLINK_PROBE_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/java/probe/*.java")
set(DGRAMLINK_PROBE_CLASSES "${CMAKE_BINARY_DIR}/java/probe")
dgramlink_javac(dgramlink_probe_java OUTPUT "${DGRAMLINK_PROBE_CLASSES}" SOURCES ${DGRAMLINK_PROBE_SOURCES}
                CLASSPATH "${DGRAMLINK_JAVA_CLASSES}" DEPENDS dgramlink_java)
