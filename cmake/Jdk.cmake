# Locates the JDK whose JNI headers the library compiles against and whose
# javac builds the Java side. JNI headers hold nothing architecture-specific
# for our targets, so the build machine's JDK serves cross builds too.
if(NOT DGRAMLINK_JAVA_HOME)
  if(DEFINED ENV{JAVA_HOME} AND EXISTS "$ENV{JAVA_HOME}/include/jni.h")
    set(_home "$ENV{JAVA_HOME}")
  else()
    find_program(_javac javac)
    if(_javac)
      file(REAL_PATH "${_javac}" _javac_real)
      get_filename_component(_home "${_javac_real}" DIRECTORY)
      get_filename_component(_home "${_home}" DIRECTORY)
    endif()
  endif()
  set(DGRAMLINK_JAVA_HOME "${_home}" CACHE PATH "JDK used for JNI headers and javac")
endif()

if(NOT EXISTS "${DGRAMLINK_JAVA_HOME}/include/jni.h")
  message(FATAL_ERROR "No JDK found (looked at '${DGRAMLINK_JAVA_HOME}'); set DGRAMLINK_JAVA_HOME")
endif()
if(EXISTS "${DGRAMLINK_JAVA_HOME}/include/linux/jni_md.h")
  set(_md "${DGRAMLINK_JAVA_HOME}/include/linux")
elseif(EXISTS "${DGRAMLINK_JAVA_HOME}/include/darwin/jni_md.h")
  set(_md "${DGRAMLINK_JAVA_HOME}/include/darwin")
endif()
set(DGRAMLINK_JNI_INCLUDE_DIRS "${DGRAMLINK_JAVA_HOME}/include" "${_md}")
set(DGRAMLINK_JAVAC "${DGRAMLINK_JAVA_HOME}/bin/javac")

# A JDK 25 or newer beside it, where this machine has one (scripts/find-jdk.sh
# looks under /usr/lib/jvm): the JVM tests and the probe's no-warning test
# run in it too, since JDK 24 and later restrict JNI. Empty when there is
# none, and then those runs are not registered; -DDGRAMLINK_JDK25_HOME= turns
# them off. Cross builds run their tests in the target's own JVM only.
if(DGRAMLINK_JVM_TESTS AND NOT CMAKE_CROSSCOMPILING)
  if(NOT DEFINED DGRAMLINK_JDK25_HOME)
    execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/find-jdk.sh" 25
                    OUTPUT_VARIABLE _jdk25 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(DGRAMLINK_JDK25_HOME "${_jdk25}" CACHE PATH "a JDK 25 or newer the JVM tests run in as well (empty: none)")
  endif()
  if(DGRAMLINK_JDK25_HOME)
    message(STATUS "JVM tests also in ${DGRAMLINK_JDK25_HOME}")
  else()
    message(STATUS "JVM tests in no JDK 25 (DGRAMLINK_JDK25_HOME is empty: none under /usr/lib/jvm)")
  endif()
endif()
