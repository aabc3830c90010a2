# dgramlink_sanitizers: an interface target that every target of the JVM-free
# core and its tests links (and through the core the library). With
# DGRAMLINK_SANITIZE it compiles and links them under the sanitizers of
# DGRAMLINK_SANITIZERS (AddressSanitizer and UndefinedBehaviorSanitizer unless
# told otherwise; scripts/cross-ubsan.sh takes UBSan alone), any finding
# fatal; with DGRAMLINK_FUZZ it adds libFuzzer's coverage instrumentation (the
# fuzz targets link libFuzzer's runtime themselves).
set(DGRAMLINK_SANITIZERS "address,undefined" CACHE STRING "The sanitizers of DGRAMLINK_SANITIZE, as -fsanitize= takes them")
add_library(dgramlink_sanitizers INTERFACE)
if(DGRAMLINK_SANITIZE)
  set(_sanitize -fsanitize=${DGRAMLINK_SANITIZERS} -fno-sanitize-recover=all)
  target_compile_options(dgramlink_sanitizers INTERFACE ${_sanitize} -fno-omit-frame-pointer)
  target_link_options(dgramlink_sanitizers INTERFACE ${_sanitize})
endif()
if(DGRAMLINK_FUZZ)
  target_compile_options(dgramlink_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
