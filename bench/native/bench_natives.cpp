// The native side of the benchmark: the limit (plain recvfrom / send loops,
// no JNI per datagram), the floor (the JNI calls a receive or a send must make
// for its result and nothing else), and the plumbing that feeds and drains
// the sockets outside the timed regions.
//
// The floor methods deliberately repeat, by hand, what every call of the
// library must do: look up the record class, its constructor and every field
// on each call (nothing cached), create the record with its constructor, make
// one recvfrom with MSG_DONTWAIT into a stack buffer of the largest datagram,
// set the decoded fields, make the signature string and the payload array
// with one copy. Whatever the library spends beyond that is overhead.
#include <arpa/inet.h>
#include <fcntl.h>
#include <jni.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The protocol's sizes and numbers, from the core's own headers; only
// constants are taken from them, the JNI calls below are written apart.
#include "core/gpperfmon_packet.h"
#include "core/ulp_datagram.h"
#include "core/wire.h"

#define BENCH_NATIVE(method) Java_io_velmora_tolvik_agent_ulp_bench_BenchNatives_##method

namespace {

constexpr std::size_t kMaxDatagram = dgramlink::MAX_DATAGRAM;
constexpr std::size_t kUlpHeader = dgramlink::ulp::ULPHeader_size;
constexpr std::size_t kPacketHeader = dgramlink::ulp::packetHeaderSize;
constexpr std::size_t kSignatureBytes = dgramlink::ulp::kSignatureSize;
constexpr std::size_t kCountOffset = dgramlink::ulp::kCountOffset;
constexpr std::size_t kSequenceOffset = dgramlink::ulp::kSequenceOffset;
constexpr std::size_t kVersionOffset = dgramlink::ulp::kVersionOffset;
constexpr std::size_t kTypeOffset = dgramlink::ulp::kTypeOffset;
constexpr std::size_t kLengthOffset = dgramlink::ulp::kLengthOffset;
constexpr std::size_t kGpperfmonMinimum = dgramlink::gpperfmon::kMinLength;
constexpr auto kGpperfmonMagic = dgramlink::gpperfmon::kMagic;
constexpr auto kGpperfmonVersion = dgramlink::gpperfmon::kVersion;
constexpr auto kGpperfmonExecutorType = dgramlink::gpperfmon::kExecutorType;

template <typename T>
T read_at(const unsigned char* bytes, std::size_t offset) noexcept {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

int fail(int error) noexcept { return -(error != 0 ? error : EIO); }

bool unix_address(JNIEnv* env, jstring path, sockaddr_un& address) noexcept {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) return false;
  const std::size_t length = std::strlen(chars);
  const bool fits = length < sizeof address.sun_path;
  if (fits) std::memcpy(address.sun_path, chars, length + 1);
  env->ReleaseStringUTFChars(path, chars);
  return fits;
}

sockaddr_in loopback(int port) noexcept {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A datagram socket of `family` that `attach` (::bind or ::connect) ties to
// `address`; the descriptor, or -errno with nothing left open.
template <typename Address>
int datagram_socket(int family, int (*attach)(int, const sockaddr*, socklen_t), const Address& address) noexcept {
  const int fd = ::socket(family, SOCK_DGRAM, 0);
  if (fd < 0) return fail(errno);
  if (attach(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  return fd;
}

// Copies the first `length` bytes of the array into `buffer` (kMaxDatagram
// bytes): one GetByteArrayRegion. False when the length is out of range or
// the copy raised an exception.
bool copy_in(JNIEnv* env, jbyteArray bytes, jint length, unsigned char* buffer) noexcept {
  if (length < 0 || static_cast<std::size_t>(length) > kMaxDatagram) return false;
  env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(buffer));
  return !env->ExceptionCheck();
}

// Makes the record as every receive of the library must: FindClass, the
// constructor's GetMethodID, NewObject, then GetFieldID of each field in
// order into `ids`. Null as soon as one of them fails.
template <std::size_t N>
jobject new_record(
    JNIEnv* env, const char* class_name, const char* const (&fields)[N][2], jfieldID (&ids)[N]) noexcept {
  jclass cls = env->FindClass(class_name);
  if (cls == nullptr) return nullptr;
  jmethodID constructor = env->GetMethodID(cls, "<init>", "()V");
  if (constructor == nullptr) return nullptr;
  jobject record = env->NewObject(cls, constructor);
  if (record == nullptr) return nullptr;
  for (std::size_t i = 0; i < N; ++i) {
    ids[i] = env->GetFieldID(cls, fields[i][0], fields[i][1]);
    if (ids[i] == nullptr) return nullptr;
  }
  return record;
}

}  // namespace

extern "C" {

// --- sockets for the harness ------------------------------------------------

// An AF_UNIX datagram socket connected to `path`; the descriptor or -errno.
JNIEXPORT jint JNICALL BENCH_NATIVE(unixClient)(JNIEnv* env, jclass, jstring path) noexcept {
  sockaddr_un address;
  if (!unix_address(env, path, address)) return fail(ENAMETOOLONG);
  return datagram_socket(AF_UNIX, ::connect, address);
}

// An AF_UNIX datagram socket bound at `path`; the descriptor or -errno.
JNIEXPORT jint JNICALL BENCH_NATIVE(unixServer)(JNIEnv* env, jclass, jstring path) noexcept {
  sockaddr_un address;
  if (!unix_address(env, path, address)) return fail(ENAMETOOLONG);
  ::unlink(address.sun_path);
  return datagram_socket(AF_UNIX, ::bind, address);
}

// A UDP socket bound to 127.0.0.1 on an ephemeral port.
JNIEXPORT jint JNICALL BENCH_NATIVE(udpServer)(JNIEnv*, jclass) noexcept {
  return datagram_socket(AF_INET, ::bind, loopback(0));
}

// A UDP socket connected to 127.0.0.1:port.
JNIEXPORT jint JNICALL BENCH_NATIVE(udpClient)(JNIEnv*, jclass, jint port) noexcept {
  return datagram_socket(AF_INET, ::connect, loopback(port));
}

// The local port of an AF_INET or AF_INET6 socket, or -errno.
JNIEXPORT jint JNICALL BENCH_NATIVE(localPort)(JNIEnv*, jclass, jint fd) noexcept {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(errno);
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return fail(EAFNOSUPPORT);
}

JNIEXPORT jint JNICALL BENCH_NATIVE(closeDescriptor)(JNIEnv*, jclass, jint fd) noexcept { return ::close(fd); }

// Writes all of bytes[offset, offset + length) to `fd`; 0, or -errno. The
// report goes through the descriptor muteStdout kept, so it shares the open
// file (and its offset) with whatever the caller's standard output is.
JNIEXPORT jint JNICALL
BENCH_NATIVE(writeAll)(JNIEnv* env, jclass, jint fd, jbyteArray bytes, jint offset, jint length) noexcept {
  jbyte* data = env->GetByteArrayElements(bytes, nullptr);
  if (data == nullptr) return fail(ENOMEM);
  int result = 0;
  for (jint done = 0; done < length;) {
    const ssize_t written = ::write(fd, data + offset + done, static_cast<std::size_t>(length - done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      result = fail(errno);
      break;
    }
    done += static_cast<jint>(written);
  }
  env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
  return result;
}

// Points descriptor 1 at /dev/null (the library writes a line on every
// sendto); returns a duplicate of the old descriptor 1 for the report.
JNIEXPORT jint JNICALL BENCH_NATIVE(muteStdout)(JNIEnv*, jclass) noexcept {
  const int saved = ::dup(1);
  if (saved < 0) return fail(errno);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, 1) < 0) {
    const int error = errno;
    ::close(saved);
    return fail(error);
  }
  ::close(null);
  return saved;
}

// A socket bound at `client_path` that `server` (bound at `server_path`) is
// connected back to. A UNIX-domain datagram socket caps its queue at
// net.unix.max_dgram_qlen + 1 datagrams, except for datagrams from the peer it
// is itself connected to, which are bounded by the sender's buffer alone: a
// feeder made this way keeps hundreds of datagrams queued instead of eleven.
JNIEXPORT jint JNICALL
BENCH_NATIVE(peerFeeder)(JNIEnv* env, jclass, jint server, jstring server_path, jstring client_path) noexcept {
  sockaddr_un to;
  sockaddr_un self;
  if (!unix_address(env, server_path, to) || !unix_address(env, client_path, self)) return fail(ENAMETOOLONG);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) return fail(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  return fd;
}

// --- feeding and draining (never timed) -------------------------------------

// Queues up to `count` copies of the first `length` bytes without waiting;
// the number queued (stops early when the socket is full), or -errno.
JNIEXPORT jint JNICALL
BENCH_NATIVE(fill)(JNIEnv* env, jclass, jint fd, jbyteArray bytes, jint length, jint count) noexcept {
  unsigned char buffer[kMaxDatagram];
  if (!copy_in(env, bytes, length, buffer)) return fail(EINVAL);
  jint sent = 0;
  while (sent < count) {
    const ssize_t n = ::send(fd, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) break;
      return fail(errno);
    }
    if (n != length) return fail(EMSGSIZE);
    ++sent;
  }
  return sent;
}

// Sends `count` copies, waiting while the peer's queue is full (the feeder
// threads of the thread-count runs); the number sent, or -errno.
JNIEXPORT jint JNICALL
BENCH_NATIVE(feed)(JNIEnv* env, jclass, jint fd, jbyteArray bytes, jint length, jint count) noexcept {
  unsigned char buffer[kMaxDatagram];
  if (!copy_in(env, bytes, length, buffer)) return fail(EINVAL);
  for (jint sent = 0; sent < count; ++sent) {
    const ssize_t n = ::send(fd, buffer, static_cast<std::size_t>(length), 0);
    if (n != length) return n < 0 ? fail(errno) : fail(EMSGSIZE);
  }
  return count;
}

// Takes every waiting datagram; the number taken.
JNIEXPORT jint JNICALL BENCH_NATIVE(drain)(JNIEnv*, jclass, jint fd) noexcept {
  unsigned char buffer[kMaxDatagram];
  jint taken = 0;
  while (::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr) >= 0) ++taken;
  return taken;
}

// --- the limit ----------------------------------------------------------------

// Drains up to `count` datagrams with plain recvfrom, no JNI per datagram.
// The number taken, or -1 if any datagram was not `expected` bytes long.
JNIEXPORT jint JNICALL BENCH_NATIVE(limitReceive)(JNIEnv*, jclass, jint fd, jint count, jint expected) noexcept {
  unsigned char buffer[kMaxDatagram];
  jint taken = 0;
  while (taken < count) {
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr);
    if (n < 0) break;
    if (n != expected) return -1;
    ++taken;
  }
  return taken;
}

// `count` recvfrom calls on an idle socket; the number that found nothing.
JNIEXPORT jint JNICALL BENCH_NATIVE(limitIdle)(JNIEnv*, jclass, jint fd, jint count) noexcept {
  unsigned char buffer[kMaxDatagram];
  jint idle = 0;
  for (jint i = 0; i < count; ++i) {
    if (::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr) < 0 && errno == EAGAIN) ++idle;
  }
  return idle;
}

namespace {
std::atomic<jint> g_polled{0};
}

JNIEXPORT void JNICALL BENCH_NATIVE(limitPollReset)(JNIEnv*, jclass) noexcept { g_polled.store(0); }

// One of several threads polling a socket with plain recvfrom until all of
// them together have taken `total` datagrams of `expected` bytes; the number
// of polls that found nothing, or -1 on a datagram of another length.
JNIEXPORT jlong JNICALL BENCH_NATIVE(limitPoll)(JNIEnv*, jclass, jint fd, jint total, jint expected) noexcept {
  unsigned char buffer[kMaxDatagram];
  jlong idle = 0;
  while (g_polled.load(std::memory_order_relaxed) < total) {
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr);
    if (n < 0) {
      ++idle;
    } else if (n != expected) {
      return -1;
    } else {
      g_polled.fetch_add(1, std::memory_order_relaxed);
    }
  }
  return idle;
}

// Sends `count` datagrams of the first `length` bytes with plain send: the
// lower bound of a send call. The number sent.
JNIEXPORT jint JNICALL
BENCH_NATIVE(limitSend)(JNIEnv* env, jclass, jint fd, jbyteArray bytes, jint length, jint count) noexcept {
  unsigned char buffer[kMaxDatagram];
  if (!copy_in(env, bytes, length, buffer)) return -1;
  jint sent = 0;
  while (sent < count && ::send(fd, buffer, static_cast<std::size_t>(length), 0) == length) ++sent;
  return sent;
}

// --- what the mandatory JNI calls cost ---------------------------------------

// `count` repetitions of one of the calls every receive must make, in one
// native call (local frames of 32, so references do not pile up); op 0 is
// the loop and the frames alone. The number of repetitions made.
JNIEXPORT jint JNICALL BENCH_NATIVE(jniCost)(JNIEnv* env, jclass, jint op, jint count) noexcept {
  jclass cls = env->FindClass("io/velmora/tolvik/agent/ulp/jni/NimbrelPacket");
  if (cls == nullptr) return -1;
  jmethodID constructor = env->GetMethodID(cls, "<init>", "()V");
  if (constructor == nullptr) return -1;
  jobject packet = env->NewObject(cls, constructor);
  if (packet == nullptr) return -1;
  jfieldID field = env->GetFieldID(cls, "ULPHeaderSeq", "I");
  if (field == nullptr) return -1;
  static const jbyte payload[8000] = {};
  jint done = 0;
  while (done < count) {
    if (env->PushLocalFrame(40) != 0) return done;
    for (int i = 0; i < 32 && done < count; ++i, ++done) {
      switch (op) {
        case 1:
          if (env->FindClass("io/velmora/tolvik/agent/ulp/jni/NimbrelPacket") == nullptr) return -1;
          break;
        case 2:
          if (env->GetMethodID(cls, "<init>", "()V") == nullptr) return -1;
          break;
        case 3:
          if (env->NewObject(cls, constructor) == nullptr) return -1;
          break;
        case 4:
          if (env->GetFieldID(cls, "ReceivingDataBuffer", "[B") == nullptr) return -1;
          break;
        case 5:
          env->SetIntField(packet, field, i);
          break;
        case 6:
          if (env->NewStringUTF("dgramlink-bench-ulp") == nullptr) return -1;
          break;
        case 7:
        case 8: {
          const jsize size = op == 7 ? 28 : 7928;
          jbyteArray array = env->NewByteArray(size);
          if (array == nullptr) return -1;
          env->SetByteArrayRegion(array, 0, size, payload);
          break;
        }
        default:
          break;
      }
    }
    env->PopLocalFrame(nullptr);
  }
  return done;
}

// --- the floor ----------------------------------------------------------------

// One ULP datagram into a NimbrelPacket: the calls a receive must make.
JNIEXPORT jobject JNICALL BENCH_NATIVE(floorReceive)(JNIEnv* env, jobject, jint fd) noexcept {
  static constexpr const char* kFields[9][2] = {
      {"ReceiveResult", "I"},        {"ULPHeaderSig", "Ljava/lang/String;"},
      {"ULPHeaderCnt", "I"},         {"ULPHeaderSeq", "I"},
      {"PacketHeaderVersion", "I"},  {"PacketHeaderType", "I"},
      {"PacketHeaderLength", "I"},   {"errno", "I"},
      {"ReceivingDataBuffer", "[B"},
  };
  jfieldID ids[9];
  jobject packet = new_record(env, "io/velmora/tolvik/agent/ulp/jni/NimbrelPacket", kFields, ids);
  if (packet == nullptr) return nullptr;

  unsigned char buffer[kMaxDatagram];
  const jint received = static_cast<jint>(::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr));
  env->SetIntField(packet, ids[0], received);
  if (received <= 0) {
    if (errno != EAGAIN) env->SetIntField(packet, ids[7], errno);
    return packet;
  }
  const auto size = static_cast<std::size_t>(received);
  const void* end = size >= kUlpHeader ? std::memchr(buffer, 0, kSignatureBytes) : nullptr;
  if (end == nullptr) {
    env->SetIntField(packet, ids[7], EPROTO);
    env->SetIntField(packet, ids[0], -1);
    return packet;
  }
  jstring signature = env->NewStringUTF(reinterpret_cast<const char*>(buffer));
  if (signature == nullptr) return nullptr;
  const auto count = read_at<std::uint32_t>(buffer, kCountOffset);
  const auto sequence = read_at<std::uint32_t>(buffer, kSequenceOffset);
  env->SetObjectField(packet, ids[1], signature);
  env->SetIntField(packet, ids[2], static_cast<jint>(count));
  env->SetIntField(packet, ids[3], static_cast<jint>(sequence));

  std::size_t offset = kUlpHeader;
  std::size_t payload = size - kUlpHeader;
  bool valid = count != 0 && sequence != 0 && (count != 1 || sequence == 1);
  if (valid && sequence == 1) {
    valid = size >= kUlpHeader + kPacketHeader;
    if (valid) {
      const auto length = read_at<std::uint32_t>(buffer, kLengthOffset);
      offset = kUlpHeader + kPacketHeader;
      payload = count == 1 ? length : size - offset;
      valid = payload <= size - offset;
      if (valid) {
        env->SetIntField(packet, ids[4], read_at<std::uint16_t>(buffer, kVersionOffset));
        env->SetIntField(packet, ids[5], read_at<std::uint16_t>(buffer, kTypeOffset));
        env->SetIntField(packet, ids[6], static_cast<jint>(length));
      }
    }
  }
  if (!valid) {
    env->SetIntField(packet, ids[7], EPROTO);
    env->SetIntField(packet, ids[0], -1);
    return packet;
  }
  jbyteArray array = env->NewByteArray(static_cast<jsize>(payload));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(payload), reinterpret_cast<const jbyte*>(buffer + offset));
  env->SetObjectField(packet, ids[8], array);
  return packet;
}

// One gpperfmon packet into a NodeMetric: the calls a receive must make
// (the Linux record: eleven fields, null unless an executor record came).
JNIEXPORT jobject JNICALL BENCH_NATIVE(floorReceiveGpperfmon)(JNIEnv* env, jobject, jint fd) noexcept {
  static constexpr const char* kFields[11][2] = {
      {"ReceiveResult", "I"}, {"tmid", "I"}, {"ssid", "I"}, {"ccnt", "I"},  {"nid", "I"},        {"segid", "I"},
      {"rowsout", "J"},       {"sec", "J"},  {"usec", "J"}, {"errno", "I"}, {"packetType", "I"},
  };
  jfieldID ids[11];
  jobject metric = new_record(env, "io/velmora/tolvik/agent/ulp/jni/NodeMetric", kFields, ids);
  if (metric == nullptr) return nullptr;

  unsigned char buffer[kMaxDatagram];
  errno = 0;
  const jint received = static_cast<jint>(::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr));
  const int error = errno;
  env->SetIntField(metric, ids[0], received);
  if (received <= 0) {
    if (error != EAGAIN) env->SetIntField(metric, ids[9], error);
    return nullptr;
  }
  env->SetIntField(metric, ids[9], error);
  if (static_cast<std::size_t>(received) < kGpperfmonMinimum) return nullptr;
  if (read_at<std::uint32_t>(buffer, 0) != kGpperfmonMagic) return nullptr;
  if (read_at<std::int16_t>(buffer, 4) != kGpperfmonVersion) return metric;
  if (read_at<std::int16_t>(buffer, 6) != kGpperfmonExecutorType) return nullptr;
  env->SetIntField(metric, ids[1], read_at<std::int32_t>(buffer, 8));
  env->SetIntField(metric, ids[2], read_at<std::int32_t>(buffer, 12));
  env->SetIntField(metric, ids[3], read_at<std::int32_t>(buffer, 16));  // ccnt: 32 bits
  env->SetIntField(metric, ids[4], read_at<std::int16_t>(buffer, 28));
  env->SetIntField(metric, ids[5], read_at<std::int16_t>(buffer, 20));
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  env->SetLongField(metric, ids[7], static_cast<jlong>(now.tv_sec));
  env->SetLongField(metric, ids[8], static_cast<jlong>(now.tv_nsec / 1000));
  env->SetLongField(metric, ids[6], static_cast<jlong>(read_at<std::int64_t>(buffer, 144)));
  return metric;
}

// The first `length` bytes of the array as one datagram: one copy out of the
// array into a stack buffer, one send.
JNIEXPORT jint JNICALL BENCH_NATIVE(floorSend)(JNIEnv* env, jobject, jint fd, jbyteArray bytes, jint length) noexcept {
  unsigned char buffer[kMaxDatagram];
  if (bytes == nullptr || !copy_in(env, bytes, length, buffer)) return -1;
  return static_cast<jint>(::send(fd, buffer, static_cast<std::size_t>(length), 0));
}

// A number as 8 bytes of decimal text, after the line every sendto writes.
JNIEXPORT jint JNICALL BENCH_NATIVE(floorSendto)(JNIEnv*, jobject, jint fd, jlong value) noexcept {
  static constexpr char kPrefix[] = "item_for_sending: ";
  char line[sizeof kPrefix + 24];
  std::memcpy(line, kPrefix, sizeof kPrefix - 1);
  char* digits = line + sizeof kPrefix - 1;
  char* end = std::to_chars(digits, line + sizeof line - 1, static_cast<long long>(value)).ptr;
  const auto text_length = static_cast<std::size_t>(end - digits);
  *end++ = '\n';
  if (::write(1, line, static_cast<std::size_t>(end - line)) < 0) return -1;
  if (text_length > 8) return -1;
  char datagram[8] = {};
  std::memcpy(datagram, digits, text_length);
  return static_cast<jint>(::send(fd, datagram, sizeof datagram, 0));
}

}  // extern "C"
