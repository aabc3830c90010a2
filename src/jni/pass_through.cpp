// The two pass-through methods.
#include <unistd.h>

#include <cstdint>

#include "jni/exports.h"

extern "C" {

JNIEXPORT jint JNICALL DGRAMLINK_NATIVE(multiply)(JNIEnv*, jobject, jint a, jint b) noexcept {
  // The low 32 bits of the exact product, read as signed.
  return static_cast<jint>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

JNIEXPORT jint JNICALL DGRAMLINK_NATIVE(close)(JNIEnv*, jobject, jint descriptor) noexcept {
  return ::close(descriptor);
}

}  // extern "C"
