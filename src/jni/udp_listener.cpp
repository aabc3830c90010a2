// serverSocketUdp: the UDP socket bound to the first usable local address.
#include <cerrno>

#include "core/datagram.h"
#include "core/udp_listener.h"
#include "jni/exports.h"
#include "jni/java_records.h"

using namespace dgramlink;
using namespace dgramlink::jni;

extern "C" {

JNIEXPORT jobject JNICALL DGRAMLINK_NATIVE(serverSocketUdp)(JNIEnv* env, jobject, jstring host_string,
                                                             jstring port_string, jint) noexcept {
  AnswerRecord record;
  if (!record.create(env)) return nullptr;

  BorrowedString host(env, host_string);
  if (host.failed()) return nullptr;
  BorrowedString port(env, port_string);
  if (port.failed()) return nullptr;
  if (host.is_null() || port.is_null()) {
    record.set_errno(EINVAL);
    if (!record.set_message("Invalid argument: null host or port")) return nullptr;
    return record.object();
  }

  const UdpListenOutcome outcome = open_udp_listener(host.c_str(), port.c_str());
  record.set_answer(outcome.descriptor);
  if (outcome.failure != UdpListenFailure::none) {
    TextBuffer message;
    compose_udp_listen_message(outcome, host.view(), port.view(), message);
    if (!record.set_message(message.c_str())) {
      // No record reaches Java, so neither would the socket: do not leak it.
      if (outcome.descriptor >= 0) close_descriptor(outcome.descriptor);
      return nullptr;
    }
  }
  return record.object();
}

}  // extern "C"
