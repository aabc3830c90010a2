// multiply: the product of two ints, wrapped to 32 bits. It needs nothing
// of the core.
#include <jni.h>

#include <cstdint>

extern "C" {

// SocketService: int multiply(int a, int b), (II)I
JNIEXPORT jint JNICALL
Java_io_velmora_tolvik_agent_ulp_jni_SocketService_multiply(JNIEnv*, jobject, jint a, jint b) noexcept {
  // The low 32 bits of the exact product, read as signed.
  return static_cast<jint>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // extern "C"
