# dgramlink_sanitizers: an interface target that every target of the JVM-free
# core and its tests links. With DGRAMLINK_SANITIZE it compiles and links them
# under AddressSanitizer and UndefinedBehaviorSanitizer, any finding fatal;
# with DGRAMLINK_FUZZ it adds libFuzzer's coverage instrumentation (the fuzz
# targets link libFuzzer's runtime themselves).
add_library(dgramlink_sanitizers INTERFACE)
if(DGRAMLINK_SANITIZE)
  set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_compile_options(dgramlink_sanitizers INTERFACE ${_sanitize} -fno-omit-frame-pointer)
  target_link_options(dgramlink_sanitizers INTERFACE ${_sanitize})
endif()
if(DGRAMLINK_FUZZ)
  target_compile_options(dgramlink_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
