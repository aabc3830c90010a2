// serverSocketUds and unlink: the bound UNIX-domain socket and its file.

#include <cerrno>

#include "core/unix_endpoints.h"
#include "jni/exports.h"
#include "jni/java_records.h"

using namespace dgramlink;
using namespace dgramlink::jni;

extern "C" {

JNIEXPORT jobject JNICALL DGRAMLINK_NATIVE(serverSocketUds)(JNIEnv* env, jobject, jstring directory,
                                                             jstring file_name, jint) noexcept {
  // The record is made before the strings are borrowed and the socket is opened, so a failed
  // lookup leaves nothing to undo.
  AnswerRecord record;
  if (!record.create(env)) return nullptr;

  BorrowedString dir(env, directory);
  if (dir.failed()) return nullptr;
  BorrowedString file(env, file_name);
  if (file.failed()) return nullptr;
  // Failed borrows have already returned, so null here means that Java passed null. The answer is
  // still the -1 that create wrote.
  if (dir.is_null() || file.is_null()) {
    record.set_errno(EINVAL);
    if (!record.set_message("Invalid argument: null directory or file name")) return nullptr;
    return record.object();
  }

  const SocketPath path(dir.view(), file.view());
  const UdsServerOutcome outcome = open_uds_server(path);
  record.set_answer(outcome.answer);
  if (outcome.failure != UdsServerFailure::none) {
    // A success skips this block and keeps errno 0 and the empty message from create. A failure's
    // message is its text followed directly by the path.
    TextBuffer message;
    message.append(uds_server_failure_text(outcome.failure));
    message.append(path.view());
    record.set_errno(outcome.error);
    if (!record.set_message(message.c_str())) {
      // No record reaches Java, so neither would the socket or its file.
      abandon_uds_server(outcome, path);
      return nullptr;
    }
  }
  return record.object();
}

JNIEXPORT jint JNICALL DGRAMLINK_NATIVE(unlink)(JNIEnv* env, jobject, jstring directory,
                                                 jstring file_name) noexcept {
  // A string that is not ok ends the call with -1 before any file is removed.
  BorrowedString dir(env, directory);
  if (!dir.ok()) return -1;
  BorrowedString file(env, file_name);
  if (!file.ok()) return -1;
  return remove_socket_file(SocketPath(dir.view(), file.view()));
}

}  // extern "C"
