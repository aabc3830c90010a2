// serverSocketUds and unlink: the bound UNIX-domain socket and its file.
#include "core/uds_server.h"
#include "jni/java_records.h"

// The exports keep their JNI names inside the namespace: C linkage names a
// function by its plain name.
namespace dgramlink::jni {

namespace {

// Binds the server at "<directory>/<file name>" and ends the call with the
// outcome and its message.
jobject bind_at(AnswerRecord& record, const BorrowedString& directory, const BorrowedString& file_name) noexcept {
  const SocketPath path(directory.view(), file_name.view());
  const UdsServerOutcome outcome = open_uds_server(path);
  TextBuffer message;
  compose_uds_server_message(outcome, path, message);
  jobject answer = record.finish(outcome.descriptor, outcome.failure != UdsServerFailure::none, outcome.error, message);
  // No record reaches Java, so neither may the file this call bound.
  if (answer == nullptr) remove_bound_socket_file(outcome, path);
  return answer;
}

}  // namespace

extern "C" {

// SocketService: SystemLibraryAnswer serverSocketUds(String directory, String fileName, int unused), (Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;
JNIEXPORT jobject JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_serverSocketUds(
    JNIEnv* env, jobject, jstring directory, jstring file_name, jint) noexcept {
  return answer_with_record(env, directory, file_name, texts::kNullDirectoryOrFileName, bind_at);
}

// SocketService: int unlink(String directory, String fileName), (Ljava/lang/String;Ljava/lang/String;)I
JNIEXPORT jint JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_unlink(
    JNIEnv* env, jobject, jstring directory, jstring file_name) noexcept {
  BorrowedString dir(env, directory);
  if (!dir.ok()) return -1;
  BorrowedString file(env, file_name);
  if (!file.ok()) return -1;
  return remove_socket_file(SocketPath(dir.view(), file.view()));
}

}  // extern "C"

}  // namespace dgramlink::jni
