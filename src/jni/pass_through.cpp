// The two pass-through methods.
#include <cstdint>

#include "core/datagram.h"
#include "jni/exports.h"

extern "C" {

JNIEXPORT jint JNICALL DGRAMLINK_NATIVE(multiply)(JNIEnv*, jobject, jint a, jint b) noexcept {
  // The low 32 bits of the exact product, read as signed.
  return static_cast<jint>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

JNIEXPORT jint JNICALL DGRAMLINK_NATIVE(close)(JNIEnv*, jobject, jint descriptor) noexcept {
  return dgramlink::close_descriptor(descriptor);
}

}  // extern "C"
