// receive: takes at most one waiting ULP datagram, without waiting, and hands
// it to Java decoded as a NimbrelPacket.
#include <cerrno>
#include <cstdint>

#include "core/receive.h"
#include "core/texts.h"
#include "core/ulp_datagram.h"
#include "core/wire.h"
#include "jni/java_records.h"

// The exports keep their JNI names inside the namespace: C linkage names a
// function by its plain name.
namespace dgramlink::jni {

namespace {

constexpr RecordClass kNimbrelPacket{"io/velmora/tolvik/agent/ulp/jni/NimbrelPacket", texts::kNimbrelPacketLines};

// Looked up in this order, after the object is made.
enum PacketField : std::size_t {
  kReceiveResult,
  kSignature,
  kCount,
  kSequence,
  kVersion,
  kType,
  kLength,
  kErrno,
  kPayload,
  kPacketFieldCount,
};

constexpr RecordField kPacketFields[kPacketFieldCount] = {
    {"ReceiveResult", "I"},        {"ULPHeaderSig", "Ljava/lang/String;"},
    {"ULPHeaderCnt", "I"},         {"ULPHeaderSeq", "I"},
    {"PacketHeaderVersion", "I"},  {"PacketHeaderType", "I"},
    {"PacketHeaderLength", "I"},   {"errno", "I"},
    {"ReceivingDataBuffer", "[B"},
};

// Unsigned header numbers go to Java ints as their bits.
constexpr jint as_jint(std::uint32_t bits) noexcept { return static_cast<jint>(bits); }

}  // namespace

extern "C" {

// SocketService: NimbrelPacket receive(int descriptor), (I)Lio/velmora/tolvik/agent/ulp/jni/NimbrelPacket;
JNIEXPORT jobject JNICALL
Java_io_velmora_tolvik_agent_ulp_jni_SocketService_receive(JNIEnv* env, jobject, jint descriptor) noexcept {
  // The record comes first: when it cannot be made, the datagram stays queued.
  jfieldID field[kPacketFieldCount];
  jobject packet = new_record(env, kNimbrelPacket, kPacketFields, field);
  if (packet == nullptr) return nullptr;

  std::uint8_t buffer[MAX_DATAGRAM];
  const UlpReceipt receipt = receive_ulp(descriptor, buffer);
  const ReceiveOutcome& received = receipt.received;
  if (received.count < 0) {
    env->SetIntField(packet, field[kReceiveResult], -1);
    if (!received.nothing_waiting()) env->SetIntField(packet, field[kErrno], received.error);
    return packet;
  }

  const ulp::Datagram& d = receipt.datagram;
  env->SetIntField(packet, field[kReceiveResult], d.valid() ? static_cast<jint>(received.count) : -1);
  if (d.has_ulp_header) {
    jstring signature = env->NewStringUTF(d.signature);
    if (signature == nullptr) return nullptr;
    env->SetObjectField(packet, field[kSignature], signature);
    env->SetIntField(packet, field[kCount], as_jint(d.count));
    env->SetIntField(packet, field[kSequence], as_jint(d.sequence));
  }
  if (!d.valid()) {
    report_protocol_error();
    env->SetIntField(packet, field[kErrno], EPROTO);
    return packet;
  }
  if (d.has_packet_header) {
    env->SetIntField(packet, field[kVersion], d.version);
    env->SetIntField(packet, field[kType], d.type);
    env->SetIntField(packet, field[kLength], as_jint(d.length));
  }
  // The payload is copied once, straight from the receive buffer.
  const auto payload_size = static_cast<jsize>(d.payload.size());
  jbyteArray payload = env->NewByteArray(payload_size);
  if (payload == nullptr) return nullptr;
  env->SetByteArrayRegion(payload, 0, payload_size, reinterpret_cast<const jbyte*>(d.payload.data()));
  env->SetObjectField(packet, field[kPayload], payload);
  return packet;
}

}  // extern "C"

}  // namespace dgramlink::jni
