// receiveGpperfmon: at most one gpperfmon packet per call, without waiting,
// its executor record returned as a NodeMetric stamped with the wall clock.
#include <cstdint>
#include <span>

#include "core/gpperfmon_packet.h"
#include "core/platform.h"
#include "core/receive.h"
#include "core/texts.h"
#include "core/wire.h"
#include "jni/java_records.h"

// The exports keep their JNI names inside the namespace: C linkage names a
// function by its plain name.
namespace dgramlink::jni {

namespace {

constexpr RecordClass kNodeMetric{"io/velmora/tolvik/agent/ulp/jni/NodeMetric", texts::kNodeMetricLines};

// Looked up in this order, after the object is made.
enum MetricField : std::size_t {
  kReceiveResult,
  kTmid,
  kSsid,
  kCcnt,
  kNid,
  kSegid,
  kRowsout,
  kSec,
  kUsec,
  kErrno,
  kPacketType,  // looked up (and never written) where the agent's class declares it
  kMetricFieldCount
};

// The macOS agent's NodeMetric has no packetType, so that build stops
// before the last entry.
constexpr RecordField kMetricFields[kMetricFieldCount] = {
    {"ReceiveResult", "I"}, {"tmid", "I"}, {"ssid", "I"}, {"ccnt", "I"},  {"nid", "I"},        {"segid", "I"},
    {"rowsout", "J"},       {"sec", "J"},  {"usec", "J"}, {"errno", "I"}, {"packetType", "I"},
};
constexpr std::size_t kLookedUp = platform::gpperfmon_looks_up_packet_type ? kMetricFieldCount : kPacketType;

// What a path that decoded nothing hands back once a datagram was asked for.
jobject nothing_decoded(jobject record) noexcept {
  return platform::gpperfmon_returns_record_on_every_path ? record : nullptr;
}

}  // namespace

extern "C" {

// SocketService: NodeMetric receiveGpperfmon(int descriptor), (I)Lio/velmora/tolvik/agent/ulp/jni/NodeMetric;
JNIEXPORT jobject JNICALL
Java_io_velmora_tolvik_agent_ulp_jni_SocketService_receiveGpperfmon(JNIEnv* env, jobject, jint descriptor) noexcept {
  jfieldID field[kMetricFieldCount];
  jobject record = new_record(env, kNodeMetric, kMetricFields, kLookedUp, field);
  if (record == nullptr) return nullptr;

  std::uint8_t buffer[MAX_DATAGRAM];
  const GpperfmonReceipt receipt = receive_gpperfmon(descriptor, buffer);
  const ReceiveOutcome& received = receipt.received;
  const auto count = static_cast<jint>(received.count);  // at most MAX_DATAGRAM, or -1

  env->SetIntField(record, field[kReceiveResult], count);
  if (count <= 0) {
    if (!received.nothing_waiting()) env->SetIntField(record, field[kErrno], received.error);
    return nothing_decoded(record);
  }
  // 0: a successful receive reports no error of an earlier call.
  env->SetIntField(record, field[kErrno], received.error);

  switch (receipt.packet.verdict) {
    case gpperfmon::Verdict::bad_version:
      return record;
    case gpperfmon::Verdict::executor:
      break;
    case gpperfmon::Verdict::short_packet:
    case gpperfmon::Verdict::bad_magic:
    case gpperfmon::Verdict::bad_type:
    case gpperfmon::Verdict::other_type:
      return nothing_decoded(record);
  }

  const gpperfmon::ExecutorRecord& executor = receipt.packet.executor;
  env->SetIntField(record, field[kTmid], executor.tmid);
  env->SetIntField(record, field[kSsid], executor.ssid);
  env->SetIntField(record, field[kCcnt], executor.ccnt);
  env->SetIntField(record, field[kNid], executor.nid);
  env->SetIntField(record, field[kSegid], executor.segid);
  env->SetLongField(record, field[kSec], static_cast<jlong>(receipt.stamp.sec));
  env->SetLongField(record, field[kUsec], static_cast<jlong>(receipt.stamp.usec));
  env->SetLongField(record, field[kRowsout], static_cast<jlong>(executor.rowsout));
  return record;
}

}  // extern "C"

}  // namespace dgramlink::jni
