// multiply and close: the two methods that pass their arguments straight on.
#include <jni.h>

#include <cstdint>

#include "core/datagram.h"

extern "C" {

// SocketService: int multiply(int a, int b), (II)I
JNIEXPORT jint JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_multiply(
    JNIEnv*, jobject, jint a, jint b) noexcept {
  // The low 32 bits of the exact product, read as signed.
  return static_cast<jint>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// SocketService: int close(int descriptor), (I)I
JNIEXPORT jint JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_close(
    JNIEnv*, jobject, jint descriptor) noexcept {
  return dgramlink::close_descriptor(descriptor);
}

}  // extern "C"
