// Compiled for aarch64-macos only: the numbers of macos_values.def as the
// macOS headers define them, in a section of their own, in the list's order.
// extract_values.py reads them back (this object is never linked).
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define DG_ERRNO(name) (long long)(name),
#define DG_VALUE(group, name) (long long)(name),
#define DG_OFFSET(type, member) (long long)offsetof(struct type, member),
#define DG_SIZE(type) (long long)sizeof(struct type),

__attribute__((used, section("__DATA,__dgvalues"))) const long long dgramlink_macos_values[] = {
#include "macos_values.def"
};
