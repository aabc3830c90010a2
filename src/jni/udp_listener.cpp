// serverSocketUdp: the UDP socket bound to the first usable local address.
#include "core/udp_listener.h"
#include "jni/java_records.h"

// The exports keep their JNI names inside the namespace: C linkage names a
// function by its plain name.
namespace dgramlink::jni {

namespace {

// Resolves host and port, binds the first usable address and ends the call
// with the outcome and its message. The listener has no errno to report:
// the field stays 0.
jobject listen_on(AnswerRecord& record, const BorrowedString& host, const BorrowedString& port) noexcept {
  const UdpListenOutcome outcome = open_udp_listener(host.c_str(), port.c_str());
  TextBuffer message;
  compose_udp_listen_message(outcome, host.view(), port.view(), message);
  return record.finish(outcome.descriptor, outcome.failure != UdpListenFailure::none, 0, message);
}

}  // namespace

extern "C" {

// SocketService: SystemLibraryAnswer serverSocketUdp(String host, String port, int unused), (Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;
JNIEXPORT jobject JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_serverSocketUdp(
    JNIEnv* env, jobject, jstring host, jstring port, jint) noexcept {
  return answer_with_record(env, host, port, texts::kNullHostOrPort, listen_on);
}

}  // extern "C"

}  // namespace dgramlink::jni
