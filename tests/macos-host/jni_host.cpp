// The macOS host as the JVM sees it: an aarch64 Linux JNI library that, when
// System.load loads it, loads the macOS dylib named by DGRAMLINK_MACOS_DYLIB
// (macho_loader), and registers that dylib's ten exports as the natives of
// io.velmora.tolvik.agent.ulp.jni.SocketService. Any program that loads the
// library with System.load can load this host in its place.
//
// Each native goes through a wrapper that mirrors errno across the call and
// hands the dylib a JNIEnv whose va_list functions take Apple's va_list.
// The host also serves the fault shim's API on its translations (faults.h).
#include <jni.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "faults.h"
#include "libsystem.h"
#include "macho_loader.h"

namespace dgramlink::macos_host {
namespace {

// ---------------------------------------------------------------------------
// The JNIEnv the dylib gets.
//
// The dylib's C++ JNI calls (env->NewObject(...)) pass their arguments on to
// NewObjectV and the other *V functions as a va_list, and on Apple's arm64 a
// va_list is a plain pointer to the stack slots of the variadic arguments,
// 8 bytes each (float promoted to double), while the JVM, built for Linux,
// takes AAPCS64's va_list structure. The variadic functions themselves
// (CallIntMethod(env, obj, id, ...)) get their arguments on the stack on
// Apple's side. So for the length of each call, the thread's JNIEnv gets a
// function table of our own: the JVM's table with those functions replaced
// by ones that read Apple's slots into a jvalue array and call the *A
// function. The JNIEnv pointer stays the JVM's own (the JVM finds its thread
// from it); only its table pointer changes, and is put back on return.
struct AppleTable {
  JNINativeInterface_ table;
  const JNINativeInterface_* original;
};

const JNINativeInterface_* original(JNIEnv* env) {
  return reinterpret_cast<const AppleTable*>(env->functions)->original;
}

// Which parameters of a method are float, by method: read once through
// reflection (getParameterTypes) and kept.
std::mutex g_shapes_mutex;
std::map<jmethodID, std::vector<bool>> g_shapes;

std::vector<bool> shape(JNIEnv* env, jclass cls, jmethodID id, bool is_static) {
  {
    std::lock_guard<std::mutex> lock(g_shapes_mutex);
    if (auto found = g_shapes.find(id); found != g_shapes.end()) return found->second;
  }
  const JNINativeInterface_* f = original(env);
  std::vector<bool> floats;
  jobject method = f->ToReflectedMethod(env, cls, id, is_static ? JNI_TRUE : JNI_FALSE);
  jclass executable = f->FindClass(env, "java/lang/reflect/Executable");
  jmethodID types_id = f->GetMethodID(env, executable, "getParameterTypes", "()[Ljava/lang/Class;");
  auto types = static_cast<jobjectArray>(f->CallObjectMethodA(env, method, types_id, nullptr));
  f->ExceptionCheck(env);  // getParameterTypes does not throw; -Xcheck:jni wants the check
  jclass float_class = f->FindClass(env, "java/lang/Float");
  auto float_type = static_cast<jclass>(
      f->GetStaticObjectField(env, float_class, f->GetStaticFieldID(env, float_class, "TYPE", "Ljava/lang/Class;")));
  f->ExceptionCheck(env);
  const jsize count = f->GetArrayLength(env, types);
  for (jsize i = 0; i < count; ++i) {
    jobject type = f->GetObjectArrayElement(env, types, i);
    floats.push_back(f->IsSameObject(env, type, float_type) == JNI_TRUE);
    f->DeleteLocalRef(env, type);
  }
  for (jobject local :
       {static_cast<jobject>(method), static_cast<jobject>(executable), static_cast<jobject>(types),
        static_cast<jobject>(float_class), static_cast<jobject>(float_type)}) {
    f->DeleteLocalRef(env, local);
  }
  std::lock_guard<std::mutex> lock(g_shapes_mutex);
  g_shapes[id] = floats;
  return floats;
}

// Apple's variadic slots as the jvalue array of the *A functions.
std::vector<jvalue> arguments(
    JNIEnv* env, jclass cls, jobject object, jmethodID id, bool is_static, const std::uint8_t* slots) {
  jclass owner = cls;
  if (owner == nullptr) owner = original(env)->GetObjectClass(env, object);
  const std::vector<bool> floats = shape(env, owner, id, is_static);
  if (cls == nullptr) original(env)->DeleteLocalRef(env, owner);
  std::vector<jvalue> values(floats.size() + 1);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    if (floats[i]) {
      double promoted;
      std::memcpy(&promoted, slots + 8 * i, sizeof promoted);
      values[i].f = static_cast<jfloat>(promoted);
    } else {  // every other type fills its slot from the low bytes, as jvalue does
      std::memcpy(&values[i], slots + 8 * i, sizeof(jvalue));
    }
  }
  return values;
}

}  // namespace
}  // namespace dgramlink::macos_host

using dgramlink::macos_host::arguments;
using dgramlink::macos_host::original;

// An entry stub `name`: the stack pointer, where Apple's caller left the
// variadic slots, goes into `reg`, and the *V function of the same name
// takes over. Each stub is a hidden global symbol: the C++ code takes its
// address, and a local asm label's address would be resolved through a GOT
// entry of its section, shared by every stub of the file.
#define DG_STUB(name, reg)                                                                                \
  ".text\n.p2align 2\n.globl " name "\n.hidden " name "\n.type " name ", %function\n" name ":\n mov " reg \
  ", sp\n b " name "V\n.size " name ", .-" name "\n"

// One set of Apple-side functions per result type: the *V ones read Apple's
// va_list (a pointer to the slots), the variadic ones are entered through a
// stub that passes the stack pointer, where Apple's caller left the slots.
#define DG_APPLE_CALLS(Type, Result)                                                                        \
  extern "C" Result dgramlink_apple_Call##Type##MethodV(                                                    \
      JNIEnv* env, jobject obj, jmethodID id, const std::uint8_t* slots) {                                  \
    const auto values = arguments(env, nullptr, obj, id, false, slots);                                     \
    return original(env)->Call##Type##MethodA(env, obj, id, values.data());                                 \
  }                                                                                                         \
  extern "C" Result dgramlink_apple_CallNonvirtual##Type##MethodV(                                          \
      JNIEnv* env, jobject obj, jclass cls, jmethodID id, const std::uint8_t* slots) {                      \
    const auto values = arguments(env, cls, obj, id, false, slots);                                         \
    return original(env)->CallNonvirtual##Type##MethodA(env, obj, cls, id, values.data());                  \
  }                                                                                                         \
  extern "C" Result dgramlink_apple_CallStatic##Type##MethodV(                                              \
      JNIEnv* env, jclass cls, jmethodID id, const std::uint8_t* slots) {                                   \
    const auto values = arguments(env, cls, nullptr, id, true, slots);                                      \
    return original(env)->CallStatic##Type##MethodA(env, cls, id, values.data());                           \
  }                                                                                                         \
  extern "C" Result dgramlink_apple_Call##Type##Method(JNIEnv*, jobject, jmethodID, ...);                   \
  extern "C" Result dgramlink_apple_CallNonvirtual##Type##Method(JNIEnv*, jobject, jclass, jmethodID, ...); \
  extern "C" Result dgramlink_apple_CallStatic##Type##Method(JNIEnv*, jclass, jmethodID, ...);              \
  asm(DG_STUB("dgramlink_apple_Call" #Type "Method", "x3")                                                  \
          DG_STUB("dgramlink_apple_CallNonvirtual" #Type "Method", "x4")                                    \
              DG_STUB("dgramlink_apple_CallStatic" #Type "Method", "x3"));

#define DG_EACH_TYPE(X) \
  X(Object, jobject)    \
  X(Boolean, jboolean)  \
  X(Byte, jbyte)        \
  X(Char, jchar)        \
  X(Short, jshort)      \
  X(Int, jint)          \
  X(Long, jlong)        \
  X(Float, jfloat)      \
  X(Double, jdouble)    \
  X(Void, void)

DG_EACH_TYPE(DG_APPLE_CALLS)

extern "C" jobject dgramlink_apple_NewObjectV(JNIEnv* env, jclass cls, jmethodID id, const std::uint8_t* slots) {
  const auto values = arguments(env, cls, nullptr, id, false, slots);
  return original(env)->NewObjectA(env, cls, id, values.data());
}
extern "C" jobject dgramlink_apple_NewObject(JNIEnv*, jclass, jmethodID, ...);
asm(DG_STUB("dgramlink_apple_NewObject", "x3"));

namespace dgramlink::macos_host {
namespace {

template <typename Slot, typename Function>
void replace(Slot& slot, Function* function) {
  slot = reinterpret_cast<Slot>(reinterpret_cast<void*>(function));
}

// The Apple table made from the JVM's `table`, one per distinct JVM table
// (with -Xcheck:jni, the checked one), kept for the life of the process.
const JNINativeInterface_* apple_table(const JNINativeInterface_* table) {
  static std::mutex mutex;
  static std::vector<AppleTable*> made;
  std::lock_guard<std::mutex> lock(mutex);
  for (const AppleTable* t : made) {
    if (t->original == table || &t->table == table) return &t->table;
  }
  auto* t = new AppleTable{*table, table};
#define DG_REPLACE(Type, Result)                                                                   \
  replace(t->table.Call##Type##MethodV, &dgramlink_apple_Call##Type##MethodV);                     \
  replace(t->table.CallNonvirtual##Type##MethodV, &dgramlink_apple_CallNonvirtual##Type##MethodV); \
  replace(t->table.CallStatic##Type##MethodV, &dgramlink_apple_CallStatic##Type##MethodV);         \
  replace(t->table.Call##Type##Method, &dgramlink_apple_Call##Type##Method);                       \
  replace(t->table.CallNonvirtual##Type##Method, &dgramlink_apple_CallNonvirtual##Type##Method);   \
  replace(t->table.CallStatic##Type##Method, &dgramlink_apple_CallStatic##Type##Method);
  DG_EACH_TYPE(DG_REPLACE)
#undef DG_REPLACE
  replace(t->table.NewObjectV, &dgramlink_apple_NewObjectV);
  replace(t->table.NewObject, &dgramlink_apple_NewObject);
  made.push_back(t);
  return &t->table;
}

// For the length of one native call: the Apple table and the mirrored errno.
class Entry {
 public:
  explicit Entry(JNIEnv* env) : env_(env), saved_(env->functions) {
    errno_enter();
    env_->functions = apple_table(saved_);
  }
  ~Entry() {
    env_->functions = saved_;
    errno_leave();
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  JNIEnv* env_;
  const JNINativeInterface_* saved_;
};

// The ten natives: name, JNI signature, and the dylib's entry point.
constexpr const char* kPrefix = "_Java_io_velmora_tolvik_agent_ulp_jni_SocketService_";
void* g_exports[10];

template <int I, typename Result, typename... Args>
Result JNICALL native(JNIEnv* env, jobject self, Args... args) {
  Entry entry(env);
  return reinterpret_cast<Result (*)(JNIEnv*, jobject, Args...)>(g_exports[I])(env, self, args...);
}

struct Native {
  const char* name;
  const char* signature;
  void* wrapper;
};

const Native kNatives[10] = {
    {"multiply", "(II)I", reinterpret_cast<void*>(&native<0, jint, jint, jint>)},
    {"socket", "(Ljava/lang/String;Ljava/lang/String;)I", reinterpret_cast<void*>(&native<1, jint, jstring, jstring>)},
    {"sendto", "(IJ)I", reinterpret_cast<void*>(&native<2, jint, jint, jlong>)},
    {"send", "(I[BI)I", reinterpret_cast<void*>(&native<3, jint, jint, jbyteArray, jint>)},
    {"serverSocketUdp", "(Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;",
     reinterpret_cast<void*>(&native<4, jobject, jstring, jstring, jint>)},
    {"serverSocketUds", "(Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;",
     reinterpret_cast<void*>(&native<5, jobject, jstring, jstring, jint>)},
    {"close", "(I)I", reinterpret_cast<void*>(&native<6, jint, jint>)},
    {"receive", "(I)Lio/velmora/tolvik/agent/ulp/jni/NimbrelPacket;",
     reinterpret_cast<void*>(&native<7, jobject, jint>)},
    {"receiveGpperfmon", "(I)Lio/velmora/tolvik/agent/ulp/jni/NodeMetric;",
     reinterpret_cast<void*>(&native<8, jobject, jint>)},
    {"unlink", "(Ljava/lang/String;Ljava/lang/String;)I", reinterpret_cast<void*>(&native<9, jint, jstring, jstring>)},
};

// The reason goes to standard error and, as an UnsatisfiedLinkError, to the
// Java code whose System.load is failing.
jint refuse(JavaVM* vm, const std::string& why) {
  const std::string text = "dgramlink macOS host: " + why;
  std::fprintf(stderr, "%s\n", text.c_str());
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK && !env->ExceptionCheck()) {
    if (jclass error = env->FindClass("java/lang/UnsatisfiedLinkError")) env->ThrowNew(error, text.c_str());
  }
  return JNI_ERR;
}

}  // namespace
}  // namespace dgramlink::macos_host

// For the host's own tests (jni_test.cpp): the Apple-side function table
// that a native call of the dylib gets in place of `env`'s.
extern "C" JNIEXPORT const JNINativeInterface_* dgramlink_macos_host_apple_functions(JNIEnv* env) {
  return dgramlink::macos_host::apple_table(env->functions);
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  using namespace dgramlink::macos_host;
  const char* path = std::getenv("DGRAMLINK_MACOS_DYLIB");
  if (path == nullptr || *path == '\0') return refuse(vm, "DGRAMLINK_MACOS_DYLIB does not name the dylib to run");
  LoadedDylib dylib;
  const std::string error = load_dylib(path, &libsystem_symbol, dylib);
  if (!error.empty()) return refuse(vm, std::string("refusing ") + path + ": " + error);
  fault_attach(dylib.imports);
  if (dylib.exports.size() != 10)
    return refuse(
        vm, std::string(path) + " exports " + std::to_string(dylib.exports.size()) + " symbols, not the ten natives");
  for (int i = 0; i < 10; ++i) {
    const auto found = dylib.exports.find(std::string(kPrefix) + kNatives[i].name);
    if (found == dylib.exports.end())
      return refuse(vm, std::string(path) + " does not export " + kPrefix + kNatives[i].name);
    g_exports[i] = found->second;
  }
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK)
    return refuse(vm, "no JNIEnv in JNI_OnLoad");
  // From JNI_OnLoad, FindClass looks in the class loader that loads this host.
  jclass service = env->FindClass("io/velmora/tolvik/agent/ulp/jni/SocketService");
  if (service == nullptr) return JNI_ERR;  // NoClassDefFoundError pending for the caller
  JNINativeMethod methods[10];
  for (int i = 0; i < 10; ++i) {
    methods[i] = {const_cast<char*>(kNatives[i].name), const_cast<char*>(kNatives[i].signature), kNatives[i].wrapper};
  }
  if (env->RegisterNatives(service, methods, 10) != JNI_OK) return JNI_ERR;
  env->DeleteLocalRef(service);
  std::fprintf(
      stderr, "dgramlink macOS host: %s loaded (macOS %s or later, code signature checked, 10 natives registered)\n",
      path, dylib.minos.c_str());
  return JNI_VERSION_1_8;
}
