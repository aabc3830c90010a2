// The exported names: the JNI short names of SocketService's native methods.
// Everything else in the library is hidden.
#pragma once

#include <jni.h>

#define DGRAMLINK_NATIVE(method) Java_io_velmora_tolvik_agent_ulp_jni_SocketService_##method
