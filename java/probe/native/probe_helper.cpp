// dgramlink-probe's native helper: the descriptor calls the JDK does not give
// a program (wait for a socket, the size of the datagram waiting, a look at
// it with its sender and the kernel's stamp before the library takes it, a
// pipe, dup/dup2/close, read and write on a descriptor number, SO_RCVBUF and
// receive stamps on a descriptor the library opened). Each is one system
// call, but for the look, which also closes every descriptor a sender passed
// with the datagram. A failure comes back as -errno, so the Java side needs
// no exception from here. The methods are those of
// io.velmora.tolvik.agent.ulp.probe.Native, and they are the helper's only
// exports (exports.map, exports.list beside this file).
#include <fcntl.h>
#include <jni.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#define PROBE_NATIVE(method) Java_io_velmora_tolvik_agent_ulp_probe_Native_##method

namespace {

jint failed() noexcept { return -(errno != 0 ? errno : EIO); }

// The descriptors a look at a datagram has room for at least (the room a
// stamp leaves unused takes more): a sender may pass descriptors (SCM_RIGHTS)
// with any UNIX-domain datagram, and the kernel installs them in this process
// on every peek, as many as the control buffer holds, and reports the rest
// cut (MSG_CTRUNC). Every one installed is closed at once.
constexpr std::size_t kPassedDescriptorRoom = 16;

// The data bytes of a control message that the control buffer, which ends
// at `end`, really holds: what its length claims, cut at the buffer's end (a
// message cut short by MSG_CTRUNC may claim more).
std::size_t data_held(const cmsghdr* c, const unsigned char* end) noexcept {
  const unsigned char* data = CMSG_DATA(c);
  if (data > end || c->cmsg_len < CMSG_LEN(0)) return 0;
  const std::size_t claimed = c->cmsg_len - CMSG_LEN(0);
  const auto room = static_cast<std::size_t>(end - data);
  return claimed < room ? claimed : room;
}

// True when the control message claims `size` bytes of data and the buffer holds them.
bool holds(const cmsghdr* c, std::size_t size, const unsigned char* end) noexcept {
  return c->cmsg_len >= CMSG_LEN(size) && data_held(c, end) >= size;
}

// Closes the descriptors of one SCM_RIGHTS message, as many as its length
// claims and the control buffer holds; how many.
jlong close_passed_descriptors(const cmsghdr* c, const unsigned char* end) noexcept {
  const std::size_t count = data_held(c, end) / sizeof(int);
  for (std::size_t i = 0; i < count; ++i) {
    int descriptor;
    std::memcpy(&descriptor, CMSG_DATA(c) + i * sizeof(int), sizeof descriptor);
    if (descriptor >= 0) ::close(descriptor);
  }
  return static_cast<jlong>(count);
}

// A null array, or one shorter than `least`: the natives refuse it with
// -EINVAL, as any other bad argument, and touch nothing.
bool lacks(JNIEnv* env, jarray array, jsize least) noexcept {
  return array == nullptr || env->GetArrayLength(array) < least;
}

}  // namespace

extern "C" {

// 1 when readable (or an error is pending), 0 when `millis` passed first.
JNIEXPORT jint JNICALL PROBE_NATIVE(poll)(JNIEnv*, jclass, jint fd, jint millis) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, millis);
  } while (ready < 0 && errno == EINTR);
  return ready < 0 ? failed() : (ready > 0 ? 1 : 0);
}

// 1 when the descriptor's reader went away (the read end of a pipe closed:
// POLLERR, or POLLHUP), else 0; it does not wait.
JNIEXPORT jint JNICALL PROBE_NATIVE(pollHangUp)(JNIEnv*, jclass, jint fd) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return failed();
  return ready > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

// FIONREAD: on a Linux datagram socket the size of the next datagram
// (0 when none), on a pipe the bytes it holds.
JNIEXPORT jint JNICALL PROBE_NATIVE(fionread)(JNIEnv*, jclass, jint fd) {
  int bytes = 0;
  return ::ioctl(fd, FIONREAD, &bytes) != 0 ? failed() : bytes;
}

// A pipe, both ends close-on-exec: read end in the high 32 bits, write end in
// the low ones, or -errno. Linux makes both ends close-on-exec at once
// (pipe2), so a fork by native code on another thread cannot inherit them;
// macOS has no pipe2 and sets the flag just after.
JNIEXPORT jlong JNICALL PROBE_NATIVE(pipe)(JNIEnv*, jclass) {
  int ends[2];
#ifdef __linux__
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed();
#else
  if (::pipe(ends) != 0) return failed();
  for (int end : ends) {
    const int flags = ::fcntl(end, F_GETFD);
    if (flags < 0 || ::fcntl(end, F_SETFD, flags | FD_CLOEXEC) != 0) {
      const jint error = failed();
      ::close(ends[0]);
      ::close(ends[1]);
      return error;
    }
  }
#endif
  return (static_cast<jlong>(ends[0]) << 32) | static_cast<std::uint32_t>(ends[1]);
}

// Takes up to `most` datagrams off a socket without waiting and without
// looking at them (MSG_TRUNC: a long one costs no more than a short one);
// how many it took, or -errno.
JNIEXPORT jint JNICALL PROBE_NATIVE(drain)(JNIEnv*, jclass, jint fd, jint most) {
  unsigned char buffer[1];
  jint taken = 0;
  while (taken < most) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? taken : failed();
    ++taken;
  }
  return taken;
}

// The sender of the next datagram on a UDP socket, looked at and left there
// (MSG_PEEK): its address into `address` (4 or 16 bytes) and
// (length << 16) | port returned; 0 when it has no IP address, -errno when
// nothing could be peeked at (EAGAIN: nothing is waiting).
JNIEXPORT jint JNICALL PROBE_NATIVE(peekSender)(JNIEnv* env, jclass, jint fd, jbyteArray address) {
  if (lacks(env, address, 16)) return -EINVAL;
  sockaddr_storage from{};
  socklen_t size = sizeof from;
  unsigned char byte;
  ssize_t n;
  do {
    n = ::recvfrom(fd, &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failed();
  if (from.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
    env->SetByteArrayRegion(address, 0, 4, reinterpret_cast<const jbyte*>(&in->sin_addr));
    return (4 << 16) | ntohs(in->sin_port);
  }
  if (from.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
    env->SetByteArrayRegion(address, 0, 16, reinterpret_cast<const jbyte*>(&in6->sin6_addr));
    return (16 << 16) | ntohs(in6->sin6_port);
  }
  return 0;
}

// Asks the kernel to stamp each datagram it queues on the socket: in
// nanoseconds where it can (SO_TIMESTAMPNS, Linux), else in microseconds
// (SO_TIMESTAMP, macOS). 9 or 6 (the digits of a second it gives), or -errno.
// The stamps come only with recvmsg's control messages (peekDatagram), so a
// receive without them (the library's) is not changed.
JNIEXPORT jint JNICALL PROBE_NATIVE(enableStamps)(JNIEnv*, jclass, jint fd) {
  const int on = 1;
#ifdef SO_TIMESTAMPNS
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0) return 9;
#endif
  return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) != 0 ? failed() : 6;
}

// Looks at the next datagram and leaves it queued (recvmsg with MSG_PEEK,
// not waiting): as many of its bytes as fit into `buffer` (a direct
// buffer), its sender's address and the kernel's stamp. `info` gets
//   [0] the sender's family: 1 UNIX-domain, 4 IPv4, 6 IPv6, 0 none or another;
//   [1] how many bytes of `address` hold the address: a UNIX-domain sender's
//       sun_path bytes as the kernel gave them (0 for an unbound sender), or
//       the 4 or 16 bytes of an IP address;
//   [2] the IP sender's port;
//   [3], [4] the kernel's stamp, seconds and nanoseconds since 1970; [3] is
//       -1 when no stamp came (enableStamps not called, or refused);
//   [5] how many descriptors the sender passed with it (SCM_RIGHTS) came in
//       with the look; each was closed at once;
//   [6] 1 when the kernel cut the control data (MSG_CTRUNC): more descriptors
//       than the room for kPassedDescriptorRoom, or another message that did
//       not fit; else 0.
// Returns the datagram's length: on Linux its whole length even when it is
// longer than the buffer (MSG_TRUNC); elsewhere, when it did not fit, the
// buffer's capacity + 1, so that the caller tries again with a larger one.
// -errno when nothing could be peeked at (EAGAIN: nothing is waiting).
JNIEXPORT jint JNICALL
PROBE_NATIVE(peekDatagram)(JNIEnv* env, jclass, jint fd, jobject buffer, jbyteArray address, jlongArray info) {
  if (buffer == nullptr || address == nullptr || lacks(env, info, 7)) return -EINVAL;
  void* bytes = env->GetDirectBufferAddress(buffer);
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  if (bytes == nullptr || capacity < 0 || capacity > 0x7fffffff) return -EINVAL;
  sockaddr_storage from{};
  iovec vector{bytes, static_cast<std::size_t>(capacity)};
  // Room for a stamp of either kind and for the descriptors a sender may
  // pass, aligned as control messages must be.
  union {
    cmsghdr header;
    unsigned char room
        [CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(timeval)) + CMSG_SPACE(kPassedDescriptorRoom * sizeof(int))];
  } control{};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.room;
  message.msg_controllen = sizeof control.room;
  int flags = MSG_PEEK | MSG_DONTWAIT;
#ifdef __linux__
  flags |= MSG_TRUNC;  // the whole length, not only what fits
#endif
#ifdef MSG_CMSG_CLOEXEC
  // Passed descriptors arrive close-on-exec: no child started before they are closed below inherits them.
  flags |= MSG_CMSG_CLOEXEC;
#endif
  ssize_t n;
  do {
    n = ::recvmsg(fd, &message, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failed();
#ifndef __linux__
  if ((message.msg_flags & MSG_TRUNC) != 0) n = static_cast<ssize_t>(capacity) + 1;
#endif

  // Every control message before any JNI call: the descriptors a sender
  // passed are closed whatever happens next, a cut message's too.
  jlong values[7] = {0, 0, 0, -1, 0, 0, 0};
  const unsigned char* control_end =
      control.room + (message.msg_controllen < sizeof control.room ? message.msg_controllen : sizeof control.room);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_RIGHTS) {
      values[5] += close_passed_descriptors(c, control_end);
      continue;
    }
#ifdef SCM_TIMESTAMPNS
    if (c->cmsg_type == SCM_TIMESTAMPNS && holds(c, sizeof(timespec), control_end)) {
      timespec stamp;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      values[3] = stamp.tv_sec;
      values[4] = stamp.tv_nsec;
      continue;
    }
#endif
    if (c->cmsg_type == SCM_TIMESTAMP && holds(c, sizeof(timeval), control_end)) {
      timeval stamp;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      values[3] = stamp.tv_sec;
      values[4] = static_cast<jlong>(stamp.tv_usec) * 1000;
    }
  }
  if ((message.msg_flags & MSG_CTRUNC) != 0) values[6] = 1;

  const jsize room = env->GetArrayLength(address);
  if (message.msg_namelen > 0 && from.ss_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(&from);
    const std::size_t start = offsetof(sockaddr_un, sun_path);
    std::size_t length = message.msg_namelen > start ? message.msg_namelen - start : 0;
    if (length > sizeof un->sun_path) length = sizeof un->sun_path;
    if (length > static_cast<std::size_t>(room)) length = static_cast<std::size_t>(room);
    env->SetByteArrayRegion(address, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(un->sun_path));
    values[0] = 1;
    values[1] = static_cast<jlong>(length);
  } else if (message.msg_namelen > 0 && from.ss_family == AF_INET && room >= 4) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
    env->SetByteArrayRegion(address, 0, 4, reinterpret_cast<const jbyte*>(&in->sin_addr));
    values[0] = 4;
    values[1] = 4;
    values[2] = ntohs(in->sin_port);
  } else if (message.msg_namelen > 0 && from.ss_family == AF_INET6 && room >= 16) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
    env->SetByteArrayRegion(address, 0, 16, reinterpret_cast<const jbyte*>(&in6->sin6_addr));
    values[0] = 6;
    values[1] = 16;
    values[2] = ntohs(in6->sin6_port);
  }
  env->SetLongArrayRegion(info, 0, 7, values);
  return n > 0x7fffffff ? 0x7fffffff : static_cast<jint>(n);
}

// 1 when the descriptor is a terminal, else 0.
JNIEXPORT jint JNICALL PROBE_NATIVE(isatty)(JNIEnv*, jclass, jint fd) { return ::isatty(fd) == 1 ? 1 : 0; }

JNIEXPORT jint JNICALL PROBE_NATIVE(dup)(JNIEnv*, jclass, jint fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? failed() : copy;
}

JNIEXPORT jint JNICALL PROBE_NATIVE(dup2)(JNIEnv*, jclass, jint from, jint to) {
  int result;
  do {
    result = ::dup2(from, to);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? failed() : 0;
}

JNIEXPORT jint JNICALL PROBE_NATIVE(close)(JNIEnv*, jclass, jint fd) {
  // No retry on EINTR: the descriptor is gone either way on Linux and macOS.
  return ::close(fd) != 0 && errno != EINTR ? failed() : 0;
}

// The bytes read (0 at the end), or -errno.
JNIEXPORT jint JNICALL PROBE_NATIVE(read)(JNIEnv* env, jclass, jint fd, jbyteArray into, jint offset, jint length) {
  if (into == nullptr || offset < 0 || length < 0 || offset > env->GetArrayLength(into) - length) return -EINVAL;
  // Read into a buffer of the stack first: the array may not be held across
  // a call that can wait.
  unsigned char buffer[65536];
  const std::size_t wanted =
      static_cast<std::size_t>(length) < sizeof buffer ? static_cast<std::size_t>(length) : sizeof buffer;
  ssize_t n;
  do {
    n = ::read(fd, buffer, wanted);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failed();
  if (n > 0) env->SetByteArrayRegion(into, offset, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(buffer));
  return static_cast<jint>(n);
}

// Writes every byte, or returns -errno (EPIPE when the reader went away).
// The bytes go through a buffer on the stack: a write may wait for its
// reader, and no array is held meanwhile.
JNIEXPORT jint JNICALL PROBE_NATIVE(write)(JNIEnv* env, jclass, jint fd, jbyteArray from, jint offset, jint length) {
  if (from == nullptr || offset < 0 || length < 0 || offset > env->GetArrayLength(from) - length) return -EINVAL;
  jbyte buffer[65536];
  jint done = 0;
  while (done < length) {
    const jint chunk =
        length - done < static_cast<jint>(sizeof buffer) ? length - done : static_cast<jint>(sizeof buffer);
    env->GetByteArrayRegion(from, offset + done, chunk, buffer);
    jint written = 0;
    while (written < chunk) {
      const ssize_t n = ::write(fd, buffer + written, static_cast<std::size_t>(chunk - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed();
      written += static_cast<jint>(n);
    }
    done += chunk;
  }
  return 0;
}

JNIEXPORT jint JNICALL PROBE_NATIVE(setReceiveBuffer)(JNIEnv*, jclass, jint fd, jint bytes) {
  const int value = bytes;
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0 ? failed() : 0;
}

JNIEXPORT jint JNICALL PROBE_NATIVE(receiveBuffer)(JNIEnv*, jclass, jint fd) {
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &size) != 0 ? failed() : value;
}

}  // extern "C"

extern "C" {

// Stops a socket taking datagrams (shutdown SHUT_RD). On Linux a UNIX-domain
// datagram socket keeps what is queued, to be read, and a sender then gets
// EPIPE; 0, or -errno.
JNIEXPORT jint JNICALL PROBE_NATIVE(shutdownReading)(JNIEnv*, jclass, jint fd) {
  return ::shutdown(fd, SHUT_RD) != 0 ? failed() : 0;
}

}  // extern "C"
