// serverSocketUdp: the UDP socket bound to the first usable local address.
#include "core/udp_listener.h"
#include "jni/java_records.h"

using namespace dgramlink;
using namespace dgramlink::jni;

extern "C" {

// SocketService: SystemLibraryAnswer serverSocketUdp(String host, String port, int unused), (Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;
JNIEXPORT jobject JNICALL Java_io_velmora_tolvik_agent_ulp_jni_SocketService_serverSocketUdp(
    JNIEnv* env, jobject, jstring host_string, jstring port_string, jint) noexcept {
  return answer_with_record(
      env, host_string, port_string, "Invalid argument: null host or port",
      [](AnswerRecord& record, const BorrowedString& host, const BorrowedString& port) noexcept {
        const UdpListenOutcome outcome = open_udp_listener(host.c_str(), port.c_str());
        TextBuffer message;
        compose_udp_listen_message(outcome, host.view(), port.view(), message);
        // The listener has no errno to report: the field stays 0.
        return record.finish(outcome.descriptor, outcome.failure != UdpListenFailure::none, 0, message);
      });
}

}  // extern "C"
