// close: a descriptor the Java side holds, closed; close()'s result as it is.
#include <jni.h>

#include "core/descriptors.h"

extern "C" {

// SocketService: int close(int descriptor), (I)I
JNIEXPORT jint JNICALL
Java_io_velmora_tolvik_agent_ulp_jni_SocketService_close(JNIEnv*, jobject, jint descriptor) noexcept {
  return dgramlink::close_descriptor(descriptor);
}

}  // extern "C"
