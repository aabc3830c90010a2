/*
 * Acquires the characters at construction and releases them at destruction, skipping a null string
 * or a failed acquisition.
 */
#include "jni/borrowed_string.h"

namespace dgramlink::jni {

BorrowedString::BorrowedString(JNIEnv* env, jstring string) noexcept : env_(env), string_(string) {
  if (string_ != nullptr) chars_ = env_->GetStringUTFChars(string_, nullptr);
}

BorrowedString::~BorrowedString() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
}

}  // namespace dgramlink::jni
