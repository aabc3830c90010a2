#include "jvm/jvm_harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace dgramlink::test {
namespace {

// Set once by create_jvm and only read afterwards, so other threads may read them without a lock.
// g_env is valid only on the thread that created the JVM; other threads attach through g_vm.
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
jclass g_service_class = nullptr;
jobject g_service = nullptr;

// Guards g_vm_output, since the JVM can print from several of its threads at once.
std::mutex g_output_mutex;
std::string g_vm_output;

// The JVM sends all of its own output through this hook: we keep it to find
// -Xcheck:jni's warnings, and pass it on to standard error, never to
// standard output, where the library's lines are captured.
extern "C" jint JNICALL vm_output_hook(FILE*, const char* format, va_list args) {
  char buffer[4096];
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and leaves the caller's alone.
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (n < 0) return n;
  // vsnprintf returns the full length even when it had to cut the text: for 5000 characters n is
  // 5000, but only 4095 are in the buffer.
  std::string text(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
  {
    // The lock ends with this block, so a slow standard error does not hold up readers of the
    // buffer.
    std::lock_guard<std::mutex> lock(g_output_mutex);
    g_vm_output += text;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  return n;
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Status 2 tells a broken harness apart from failed tests, which give 1.
void die(const std::string& why) {
  std::fprintf(stderr, "jvm harness: %s\n", why.c_str());
  std::exit(2);
}

// Prints the Java stack trace before ending the process. It looks at g_env, so it is for the main
// thread only.
void check_no_exception(const char* what) {
  if (g_env->ExceptionCheck()) {
    g_env->ExceptionDescribe();
    die(std::string("exception during ") + what);
  }
}

void create_jvm() {
  const std::string java_home = setting("DGRAMLINK_TEST_JAVA_HOME", DGRAMLINK_TEST_DEFAULT_JAVA_HOME);
  const std::string libjvm = java_home + "/lib/server/libjvm.so";
  // The handle is never closed, as the JVM runs until the process ends.
  void* handle = dlopen(libjvm.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) die(std::string("cannot load ") + libjvm + ": " + dlerror());
  using CreateJavaVM = jint(JNICALL*)(JavaVM**, void**, void*);
  auto create = reinterpret_cast<CreateJavaVM>(dlsym(handle, "JNI_CreateJavaVM"));
  if (create == nullptr) die("no JNI_CreateJavaVM in " + libjvm);

  // The options below keep pointers into these strings, so the vector must be complete before they
  // are built and must outlive the create call.
  std::vector<std::string> texts = {
      "-Djava.class.path=" + setting("DGRAMLINK_TEST_CLASSPATH", DGRAMLINK_TEST_DEFAULT_CLASSPATH),
      "-Xcheck:jni",
      "-XX:+DisplayVMOutputToStderr",
      "-Xss4m",
  };
  // Splits at white space: "-Xint -Xmx64m" gives two options, and a single option cannot contain a
  // space.
  std::istringstream extra(setting("DGRAMLINK_TEST_JVM_OPTIONS", ""));
  for (std::string option; extra >> option;) texts.push_back(option);

  std::vector<JavaVMOption> options;
  for (auto& text : texts) options.push_back({text.data(), nullptr});
  // For the option named vfprintf the second member carries the function the JVM calls to print.
  options.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&vm_output_hook)});

  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  // A misspelt option makes the creation fail instead of being passed over.
  args.ignoreUnrecognized = JNI_FALSE;
  if (create(&g_vm, reinterpret_cast<void**>(&g_env), &args) != JNI_OK) die("JNI_CreateJavaVM failed");

  // Load the library from Java code, as the agent does.
  jclass loader = g_env->FindClass("io/velmora/tolvik/agent/ulp/jni/testsupport/NativeLibrary");
  check_no_exception("finding NativeLibrary");
  jmethodID load = g_env->GetStaticMethodID(loader, "load", "(Ljava/lang/String;)V");
  check_no_exception("finding NativeLibrary.load");
  const std::string library = library_path();
  // The JVM looks for a class's native methods in libraries loaded through that class's own
  // loader, so the load goes through a Java class from the same class path.
  g_env->CallStaticVoidMethod(loader, load, g_env->NewStringUTF(library.c_str()));
  check_no_exception(("loading " + library).c_str());

  jclass cls = g_env->FindClass("io/velmora/tolvik/agent/ulp/jni/SocketService");
  check_no_exception("finding SocketService");
  // A local reference is valid on this thread only. The global one also serves the threads that
  // tests attach, and it keeps the class loaded, so method identifiers stay valid.
  g_service_class = static_cast<jclass>(g_env->NewGlobalRef(cls));
  jobject instance = g_env->NewObject(cls, g_env->GetMethodID(cls, "<init>", "()V"));
  check_no_exception("making a SocketService");
  g_service = g_env->NewGlobalRef(instance);
}

// Notes how much the JVM had printed when each test started, so that
// JvmTest::TearDown fails a test only for the JNI problems it caused.
class JniWarningListener : public ::testing::EmptyTestEventListener {
  // GoogleTest calls this before the test's SetUp, so output from SetUp counts as the test's own.
  void OnTestStart(const ::testing::TestInfo&) override { seen_ = vm_output().size(); }

 public:
  static std::size_t seen_;
};
std::size_t JniWarningListener::seen_ = 0;

// A wrong name or signature ends the whole run with status 2 rather than failing one test.
jmethodID method(const char* name, const char* signature) {
  jmethodID id = g_env->GetMethodID(g_service_class, name, signature);
  check_no_exception(name);
  return id;
}

}  // namespace

std::string library_path() { return setting("DGRAMLINK_TEST_LIBRARY", DGRAMLINK_TEST_DEFAULT_LIBRARY); }

JavaVM* vm() { return g_vm; }
JNIEnv* env() { return g_env; }
jclass service_class() { return g_service_class; }
jobject service() { return g_service; }

// Returns a copy made under the lock, so callers can search it while the JVM goes on printing.
std::string vm_output() {
  std::lock_guard<std::mutex> lock(g_output_mutex);
  return g_vm_output;
}

// Makes room for 512 local references. The main thread never returns to Java, so without a frame
// the references of every test would stay until the end.
void JvmTest::SetUp() { ASSERT_EQ(env()->PushLocalFrame(512), JNI_OK); }

void JvmTest::TearDown() {
  // Taken before the frame is popped, because reading the exception's name makes local references
  // of its own.
  EXPECT_EQ(take_exception(), "") << "a Java exception was left pending";
  env()->PopLocalFrame(nullptr);
  const std::string output = vm_output();
  // With 120 characters noted at the start and 150 now, the last 30 are searched. The limit keeps
  // substr from throwing.
  const std::string fresh = output.substr(std::min(JniWarningListener::seen_, output.size()));
  EXPECT_EQ(fresh.find("WARNING"), std::string::npos) << "the JVM reported:\n" << fresh;
  EXPECT_EQ(fresh.find("FATAL"), std::string::npos) << "the JVM reported:\n" << fresh;
}

namespace native {
// Each call is followed by an exception check, as JNI asks of native code;
// a test that expects an exception takes it with take_exception().
#define DGRAMLINK_CALL(kind, name, signature, ...)                     \
  static const jmethodID id = method(name, signature);                 \
  auto result = env()->Call##kind##Method(service(), id, __VA_ARGS__); \
  env()->ExceptionCheck();                                             \
  return result

jint multiply(jint a, jint b) { DGRAMLINK_CALL(Int, "multiply", "(II)I", a, b); }
jint socket(jstring d, jstring f) { DGRAMLINK_CALL(Int, "socket", "(Ljava/lang/String;Ljava/lang/String;)I", d, f); }
jint sendto(jint fd, jlong value) { DGRAMLINK_CALL(Int, "sendto", "(IJ)I", fd, value); }
jint send(jint fd, jbyteArray bytes, jint length) { DGRAMLINK_CALL(Int, "send", "(I[BI)I", fd, bytes, length); }
jobject serverSocketUdp(jstring host, jstring port, jint unused) {
  DGRAMLINK_CALL(
      Object, "serverSocketUdp",
      "(Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;", host, port,
      unused);
}
jobject serverSocketUds(jstring d, jstring f, jint unused) {
  DGRAMLINK_CALL(
      Object, "serverSocketUds",
      "(Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;", d, f, unused);
}
jint close(jint fd) { DGRAMLINK_CALL(Int, "close", "(I)I", fd); }
jobject receive(jint fd) {
  DGRAMLINK_CALL(Object, "receive", "(I)Lio/velmora/tolvik/agent/ulp/jni/NimbrelPacket;", fd);
}
jobject receiveGpperfmon(jint fd) {
  DGRAMLINK_CALL(Object, "receiveGpperfmon", "(I)Lio/velmora/tolvik/agent/ulp/jni/NodeMetric;", fd);
}
jint unlink(jstring d, jstring f) { DGRAMLINK_CALL(Int, "unlink", "(Ljava/lang/String;Ljava/lang/String;)I", d, f); }
#undef DGRAMLINK_CALL
}  // namespace native

// NewStringUTF needs a terminating zero, which a string_view may lack. Text after a zero byte
// inside `text` is lost.
jstring jstr(std::string_view text) {
  std::string copy(text);
  return env()->NewStringUTF(copy.c_str());
}

jbyteArray jbytes(const std::vector<std::uint8_t>& bytes) {
  jbyteArray array = env()->NewByteArray(static_cast<jsize>(bytes.size()));
  env()->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

namespace {
// Looks in the object's actual class. A missing field ends the process, so tests ask for
// packetType only where NodeMetric has it.
jfieldID field(jobject object, const char* name, const char* signature) {
  jclass cls = env()->GetObjectClass(object);
  jfieldID id = env()->GetFieldID(cls, name, signature);
  env()->DeleteLocalRef(cls);
  check_no_exception(name);
  return id;
}
}  // namespace

jint int_field(jobject object, const char* name) { return env()->GetIntField(object, field(object, name, "I")); }

jint static_int_field(const char* class_path, const char* name) {
  jclass cls = env()->FindClass(class_path);
  return env()->GetStaticIntField(cls, env()->GetStaticFieldID(cls, name, "I"));
}

jlong long_field(jobject object, const char* name) { return env()->GetLongField(object, field(object, name, "J")); }

// A null Java string gives nullopt and an empty one gives "", so tests can tell them apart.
std::optional<std::string> string_field(jobject object, const char* name) {
  auto value = static_cast<jstring>(env()->GetObjectField(object, field(object, name, "Ljava/lang/String;")));
  if (value == nullptr) return std::nullopt;
  const char* chars = env()->GetStringUTFChars(value, nullptr);
  std::string text(chars);
  env()->ReleaseStringUTFChars(value, chars);
  env()->DeleteLocalRef(value);
  return text;
}

// Null and an empty array stay distinct here too: nullopt against an empty vector.
std::optional<std::vector<std::uint8_t>> bytes_field(jobject object, const char* name) {
  auto value = static_cast<jbyteArray>(env()->GetObjectField(object, field(object, name, "[B")));
  if (value == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(env()->GetArrayLength(value)));
  env()->GetByteArrayRegion(value, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
  env()->DeleteLocalRef(value);
  return bytes;
}

// A null record gives a default Answer instead of a JNI call on null.
Answer read_answer(jobject record) {
  if (record == nullptr) return {};
  return {int_field(record, "systemCallAnswer"), int_field(record, "errno"), string_field(record, "systemLibraryMsg")};
}

// Returns the class name with dots, such as java.lang.NoSuchFieldError, or "" when nothing is
// pending.
std::string take_exception() {
  jthrowable thrown = env()->ExceptionOccurred();
  if (thrown == nullptr) return "";
  // Must come before the lookups below, since JNI allows few calls while an exception is pending.
  env()->ExceptionClear();
  jclass cls = env()->GetObjectClass(thrown);
  jclass class_class = env()->FindClass("java/lang/Class");
  auto name = static_cast<jstring>(
      env()->CallObjectMethod(cls, env()->GetMethodID(class_class, "getName", "()Ljava/lang/String;")));
  if (env()->ExceptionCheck()) die("Class.getName threw");
  const char* chars = env()->GetStringUTFChars(name, nullptr);
  std::string text(chars);
  env()->ReleaseStringUTFChars(name, chars);
  return text;
}

}  // namespace dgramlink::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Comes after GoogleTest has read its arguments and before any test can call env().
  dgramlink::test::create_jvm();
  ::testing::UnitTest::GetInstance()->listeners().Append(new dgramlink::test::JniWarningListener);
  int result = RUN_ALL_TESTS();
  // Searches the whole run, so a warning printed during start-up or between tests, which no
  // teardown looks at, still fails it.
  if (dgramlink::test::vm_output().find("WARNING") != std::string::npos) {
    std::fprintf(stderr, "jvm harness: the JVM reported JNI warnings during the run\n");
    result = 1;
  }
  // Leave without exit()'s handlers: the JVM's threads are still running,
  // and tearing down the C library's state under them (seen under
  // qemu-aarch64 as a heap check failing in malloc_consolidate) would turn
  // a finished run into a crash.
  std::fflush(stdout);
  // _Exit need not write out buffered text, so both streams are flushed by hand.
  std::fflush(stderr);
  std::_Exit(result);
}
