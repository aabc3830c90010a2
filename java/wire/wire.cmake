# The Java builder of the datagrams the library takes (ULP datagrams and
# gpperfmon packets), shared by the probe, the stress tests and the
# benchmark. Each of them compiles these sources with its own, so that no
# class path has to name a directory of its own for them.
file(GLOB_RECURSE DGRAMLINK_WIRE_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.java")
