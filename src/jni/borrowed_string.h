// A Java string argument, borrowed as its modified UTF-8 text for the call.
#pragma once

#include <jni.h>

#include <string_view>

namespace dgramlink::jni {

// A Java string argument's modified UTF-8 text, given back on every path.
class BorrowedString {
 public:
  BorrowedString(JNIEnv* env, jstring string) noexcept;
  ~BorrowedString();
  BorrowedString(const BorrowedString&) = delete;
  BorrowedString& operator=(const BorrowedString&) = delete;

  bool is_null() const noexcept { return string_ == nullptr; }
  // The JVM could not give the characters (an exception is pending).
  bool failed() const noexcept { return string_ != nullptr && chars_ == nullptr; }
  bool ok() const noexcept { return chars_ != nullptr; }
  const char* c_str() const noexcept { return chars_; }
  std::string_view view() const noexcept { return chars_ ? std::string_view(chars_) : std::string_view(); }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_ = nullptr;
};

}  // namespace dgramlink::jni
