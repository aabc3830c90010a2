// The JNIEnv functions the host gives the dylib, called as Apple's arm64 code
// calls them: the *V functions with Apple's va_list (a pointer to 8-byte
// slots, float promoted to double, narrow integers promoted to int), the
// variadic ones with those slots on the stack. The JVM and the host come
// from the JVM harness (DGRAMLINK_TEST_LIBRARY names the host).
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

// Apple's variadic slots for the arguments of one call.
class Slots {
 public:
  Slots& i(std::int64_t value) { return put(&value, sizeof value); }  // int and narrower, promoted
  Slots& j(std::int64_t value) { return put(&value, sizeof value); }
  Slots& d(double value) { return put(&value, sizeof value); }  // float, promoted, and double
  Slots& l(jobject value) { return put(&value, sizeof value); }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  Slots& put(const void* value, std::size_t size) {
    bytes_.resize(bytes_.size() + 8);
    std::memcpy(bytes_.data() + bytes_.size() - 8, value, size);
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

// fn(x0, x1, x2, ...) with six variadic slots on the stack, as Apple's caller
// passes them; x3 to x7 hold values no argument has.
void* apple_variadic(void* fn, void* a0, void* a1, void* a2, const std::uint8_t* slots) {
  register void* x0 asm("x0") = a0;
  register void* x1 asm("x1") = a1;
  register void* x2 asm("x2") = a2;
  asm volatile(
      "sub sp, sp, #48\n"
      "ldp x9, x10, [%[slots]]\n"
      "stp x9, x10, [sp]\n"
      "ldp x9, x10, [%[slots], #16]\n"
      "stp x9, x10, [sp, #16]\n"
      "ldp x9, x10, [%[slots], #32]\n"
      "stp x9, x10, [sp, #32]\n"
      "mov x3, #0x5a5a\n"
      "mov x4, x3\n"
      "mov x5, x3\n"
      "mov x6, x3\n"
      "mov x7, x3\n"
      "blr %[fn]\n"
      "add sp, sp, #48\n"
      : "+r"(x0), "+r"(x1), "+r"(x2)
      : [fn] "r"(fn), [slots] "r"(slots)
      : "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18",
        "x30", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22",
        "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31", "cc", "memory");
  return x0;
}

class AppleJniEnv : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    void* host = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(host, nullptr) << "the host is not loaded";
    using Hook = const JNINativeInterface_* (*)(JNIEnv*);
    auto hook = reinterpret_cast<Hook>(dlsym(host, "dgramlink_macos_host_apple_functions"));
    ASSERT_NE(hook, nullptr);
    apple_ = hook(env());
    cls_ = env()->FindClass("io/velmora/tolvik/agent/ulp/jni/testsupport/Arguments");
    ASSERT_NE(cls_, nullptr);
    constructor_ = env()->GetMethodID(cls_, "<init>", "(IJFDZLjava/lang/String;)V");
    join_ = env()->GetStaticMethodID(cls_, "join", "(IJFDZLjava/lang/String;)Ljava/lang/String;");
    sum_ = env()->GetMethodID(cls_, "sum", "(BSCF)I");
    ASSERT_TRUE(constructor_ != nullptr && join_ != nullptr && sum_ != nullptr);
    // As for a native call of the dylib: the thread's JNIEnv has the Apple table.
    saved_ = env()->functions;
    env()->functions = apple_;
  }
  void TearDown() override {
    if (saved_ != nullptr) env()->functions = saved_;
    JvmTest::TearDown();
  }

  std::string text_of(jobject object) {
    auto text = static_cast<jstring>(
        env()->GetObjectField(object, env()->GetFieldID(cls_, "text", "Ljava/lang/String;")));
    const char* chars = env()->GetStringUTFChars(text, nullptr);
    std::string copy(chars);
    env()->ReleaseStringUTFChars(text, chars);
    return copy;
  }

  const JNINativeInterface_* apple_ = nullptr;
  const JNINativeInterface_* saved_ = nullptr;
  jclass cls_ = nullptr;
  jmethodID constructor_ = nullptr, join_ = nullptr, sum_ = nullptr;
};

const char* kExpected = "-7 -1234567890123 1.5 -2.25 true s\xc3\xa9";

TEST_F(AppleJniEnv, NewObjectVReadsApplesVaList) {
  const Slots slots = Slots().i(-7).j(-1234567890123).d(1.5f).d(-2.25).i(JNI_TRUE).l(jstr("s\xc3\xa9"));
  using NewObjectV = jobject (*)(JNIEnv*, jclass, jmethodID, const std::uint8_t*);
  jobject made = reinterpret_cast<NewObjectV>(apple_->NewObjectV)(env(), cls_, constructor_, slots.data());
  ASSERT_FALSE(env()->ExceptionCheck());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(text_of(made), kExpected);
}

TEST_F(AppleJniEnv, VariadicFunctionsReadTheSlotsFromTheStack) {
  const Slots slots = Slots().i(-7).j(-1234567890123).d(1.5f).d(-2.25).i(JNI_TRUE).l(jstr("s\xc3\xa9"));
  jobject made = static_cast<jobject>(apple_variadic(reinterpret_cast<void*>(apple_->NewObject), env(), cls_,
                                                     constructor_, slots.data()));
  ASSERT_FALSE(env()->ExceptionCheck());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(text_of(made), kExpected);

  auto joined = static_cast<jstring>(apple_variadic(reinterpret_cast<void*>(apple_->CallStaticObjectMethod), env(),
                                                    cls_, join_, slots.data()));
  ASSERT_FALSE(env()->ExceptionCheck());
  ASSERT_NE(joined, nullptr);
  const char* chars = env()->GetStringUTFChars(joined, nullptr);
  EXPECT_STREQ(chars, kExpected);
  env()->ReleaseStringUTFChars(joined, chars);
}

TEST_F(AppleJniEnv, NarrowIntegersAndFloatsArrivePromoted) {
  // sum(byte -3, short 300, char 'A', float 2.5f) = -3 + 300 + 65 + 10 = 372
  // (The C++ wrappers of jni.h pass a Linux va_list: not with this table.)
  using NewObjectV = jobject (*)(JNIEnv*, jclass, jmethodID, const std::uint8_t*);
  const Slots zeros = Slots().i(0).j(0).d(0).d(0).i(0).l(nullptr);
  jobject object = reinterpret_cast<NewObjectV>(apple_->NewObjectV)(env(), cls_, constructor_, zeros.data());
  ASSERT_NE(object, nullptr);
  const Slots slots = Slots().i(-3).i(300).i('A').d(2.5f).i(0).i(0);
  using CallIntMethodV = jint (*)(JNIEnv*, jobject, jmethodID, const std::uint8_t*);
  EXPECT_EQ(reinterpret_cast<CallIntMethodV>(apple_->CallIntMethodV)(env(), object, sum_, slots.data()), 372);
  ASSERT_FALSE(env()->ExceptionCheck());
  const auto sum = reinterpret_cast<std::intptr_t>(
      apple_variadic(reinterpret_cast<void*>(apple_->CallIntMethod), env(), object, sum_, slots.data()));
  EXPECT_EQ(static_cast<jint>(sum), 372);
}

}  // namespace
}  // namespace dgramlink::test
