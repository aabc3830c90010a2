// Test helpers shared by the unit and the JVM tests: temporary directories,
// real datagram sockets, and the process's open descriptors.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/target.h"

namespace dgramlink::test {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// An AF_UNIX datagram socket, closed on destruction.
class UnixDatagram {
 public:
  UnixDatagram();  // unbound
  explicit UnixDatagram(const std::string& bind_path);
  ~UnixDatagram();
  UnixDatagram(const UnixDatagram&) = delete;
  UnixDatagram& operator=(const UnixDatagram&) = delete;
  int fd() const { return fd_; }
  // Sends one datagram to the socket bound at `path`; the result of sendto.
  long send_to(const std::string& path, const std::vector<std::uint8_t>& bytes) const;
  // Waits up to `timeout_ms` for one datagram into `bytes`; false on timeout.
  bool receive(std::vector<std::uint8_t>& bytes, int timeout_ms = 2000) const;

 private:
  int fd_;
};

// A connected pair of datagram sockets (socketpair): no file, no path limit.
struct DatagramPair {
  DatagramPair();
  ~DatagramPair();
  int a = -1;
  int b = -1;
};

// A UDP socket bound to an ephemeral port of 127.0.0.1 and a sender
// connected to it; both closed on destruction.
class UdpLoopback {
 public:
  UdpLoopback();
  ~UdpLoopback();
  UdpLoopback(const UdpLoopback&) = delete;
  UdpLoopback& operator=(const UdpLoopback&) = delete;
  // Sends one datagram and waits until it can be received; false if either fails.
  bool send(const std::vector<std::uint8_t>& bytes) const;
  const int receiver;
  const int sender;
};

// The resolver's entries for a passive UDP socket at host:port (any
// family), as the library asks for them; `code`, when given, gets
// getaddrinfo's result. Give numeric hosts or names in /etc/hosts only.
std::vector<sockaddr_storage> resolve_udp(const char* host, const char* port, int* code = nullptr);
// The address a socket is bound to, and the port of an address.
sockaddr_storage bound_address(int fd);
std::uint16_t port_of(const sockaddr_storage& address);

// UDP sockets holding one port on each of the given addresses (the port the
// system chose for the first); closed on destruction.
class TakenPort {
 public:
  explicit TakenPort(std::vector<sockaddr_storage> addresses);
  ~TakenPort();
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  std::vector<int> fds;
  std::string port;
};

// Whether something can be read from `fd` within `timeout_ms`.
bool wait_readable(int fd, int timeout_ms = 5000);
// Whether no datagram waits on `fd` (looked at, not taken).
bool nothing_waiting(int fd);

// Runs `call` with descriptor 1 sent to a file, and returns what was written
// there, byte for byte.
std::string capture_stdout(const std::function<void()>& call);

// The line the library writes for a call that failed with `error` (this
// process's number): "errno: <number> <text>" and a newline, in the numbers
// and texts of the library's system (support/target.h).
std::string errno_line(int error);

bool regular_file_exists(const std::string& path);
bool socket_file_exists(const std::string& path);
int open_descriptor_count();
// The process's open socket descriptors. Inside a JVM, count these rather
// than all descriptors: the JVM's own threads open and close files (cgroup
// and /proc files, while compiling) at any moment, but never sockets.
int open_socket_count();
bool descriptor_is_open(int fd);

}  // namespace dgramlink::test
