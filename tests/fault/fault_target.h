// A small shared object for the shim's self-check, standing in for the
// library: it calls the C library the way the library's code does, by tail
// call (a jump through the PLT, where the target's compiler makes one: not on
// ppc64le) and by plain call, and the test program calls it through dlsym.
// fault_target.cpp calls through the PLT (JUMP_SLOT slots);
// fault_target_noplt.cpp is compiled with -fno-plt (GLOB_DAT slots; on
// ppc64le an inline PLT sequence, JMP_SLOT again).
#pragma once

#include <netdb.h>
#include <sys/types.h>

#include <cstddef>

extern "C" {
// Tail calls where the compiler makes them: each body is one jump to the C library.
int fault_target_close(int fd);
void* fault_target_malloc(std::size_t size);
void fault_target_free(void* p);
void fault_target_freeaddrinfo(addrinfo* list);
// Plain calls.
int fault_target_socket(void);  // a UNIX-domain datagram socket, or -errno
ssize_t fault_target_writev(int fd, const char* first, const char* second);
ssize_t fault_target_send(int fd, const void* data, std::size_t size);
int fault_target_getaddrinfo(const char* numeric_host, addrinfo** list);
int fault_target_dup_from(int fd, int lowest);  // fcntl F_DUPFD
int fault_target_wait_writable(int fd);         // poll for POLLOUT, no waiting
int fault_target_pid(void);                     // getpid, which the shim's table lacks
// Through a GLOB_DAT slot.
ssize_t fault_target_recvfrom(int fd, void* buffer, std::size_t size);
}
