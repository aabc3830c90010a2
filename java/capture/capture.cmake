# The pcapng capture writer and reader (io.velmora.tolvik.agent.ulp.capture),
# JDK only, in a classes directory of their own that the probe's class path
# can take. docs/capture.md describes the captures.
file(GLOB_RECURSE DGRAMLINK_CAPTURE_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/java/capture/*.java")
set(DGRAMLINK_CAPTURE_CLASSES "${CMAKE_BINARY_DIR}/java/capture")
dgramlink_javac(dgramlink_capture_java OUTPUT "${DGRAMLINK_CAPTURE_CLASSES}" SOURCES ${DGRAMLINK_CAPTURE_SOURCES})
