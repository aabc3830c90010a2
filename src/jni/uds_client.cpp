// socket, send and sendto: the connected UNIX-domain socket and the two sends.
#include <cerrno>
#include <cstddef>

#include "core/uds_client.h"
#include "core/wire.h"
#include "jni/java_records.h"

// The exports keep their JNI names inside the namespace: C linkage names a
// function by its plain name.
namespace dgramlink::jni {

extern "C" {

// SocketService: int socket(String directory, String fileName), (Ljava/lang/String;Ljava/lang/String;)I
JNIEXPORT jint JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_socket(
    JNIEnv* env, jobject, jstring directory, jstring file_name) noexcept {
  BorrowedString dir(env, directory);
  if (dir.failed()) return -1;
  BorrowedString file(env, file_name);
  if (file.failed()) return -1;
  if (dir.is_null() || file.is_null()) return refuse_null_names();
  return open_uds_client(SocketPath(dir.view(), file.view())).descriptor;
}

// SocketService: int send(int descriptor, byte[] bytes, int length), (I[BI)I
JNIEXPORT jint JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_send(
    JNIEnv* env, jobject, jint descriptor, jbyteArray bytes, jint length) noexcept {
  // A length the array or a datagram cannot hold sends nothing: no bytes of
  // an earlier call, no exception left pending by a copy out of bounds.
  if (bytes == nullptr || length < 0 || static_cast<std::size_t>(length) > MAX_DATAGRAM ||
      length > env->GetArrayLength(bytes)) {
    return static_cast<jint>(refuse_send(EINVAL).result);
  }
  // Each call stages its datagram in a buffer of its own, so calls on
  // several threads never send each other's bytes.
  jbyte buf[MAX_DATAGRAM];
  env->GetByteArrayRegion(bytes, 0, length, buf);
  return static_cast<jint>(send_bytes(descriptor, buf, static_cast<std::size_t>(length)).result);
}

// SocketService: int sendto(int descriptor, long value), (IJ)I
JNIEXPORT jint JNICALL
Java_io_velmora_tolvik_agent_ulp_jni_SocketService_sendto(JNIEnv*, jobject, jint descriptor, jlong value) noexcept {
  return static_cast<jint>(send_number(descriptor, value).result);
}

}  // extern "C"

}  // namespace dgramlink::jni
