// What macOS's C library says for an errno value (strerror) and for a
// resolver failure (gai_strerror), by macOS number. The macOS host gives these
// texts to the dylib, and the JVM tests expect them when they run the dylib.
//
// Where the texts come from (the headers do not hold them):
// - strerror: FreeBSD's lib/libc/gen/errlst.c (sys_errlist) as Apple's
//   open-source Libc ships it for numbers 1 to 81, with Apple's own texts
//   for the numbers that only Darwin defines (82 to 106, EPWROFF to EQFULL)
//   and Apple's "Resource busy" for EBUSY where FreeBSD says "Device busy".
//   Apple's strerror writes "Undefined error: 0" for 0 and "Unknown error: N"
//   for any number outside the list (Libc string/FreeBSD/strerror.c).
// - gai_strerror: Apple's Libinfo, lookup.subproj/si_getaddrinfo.c, as
//   Libinfo-600 (the newest public release, that of macOS 26) has it, word
//   for word; the same texts are in the older public copies that have
//   EAI_OVERFLOW. Its switch has no case for 0, so 0, like any code outside
//   1 to 14, is "Unknown error".
//   The host gives these texts to the dylib and the tests expect them from
//   the same table, so a test proves the code path and the line's layout;
//   the words themselves are checked against that source by reading.
#pragma once

#include <string>

namespace dgramlink::macos {

inline constexpr const char* kErrnoTexts[] = {
    "Undefined error: 0",                               //   0
    "Operation not permitted",                          //   1 EPERM
    "No such file or directory",                        //   2 ENOENT
    "No such process",                                  //   3 ESRCH
    "Interrupted system call",                          //   4 EINTR
    "Input/output error",                               //   5 EIO
    "Device not configured",                            //   6 ENXIO
    "Argument list too long",                           //   7 E2BIG
    "Exec format error",                                //   8 ENOEXEC
    "Bad file descriptor",                              //   9 EBADF
    "No child processes",                               //  10 ECHILD
    "Resource deadlock avoided",                        //  11 EDEADLK
    "Cannot allocate memory",                           //  12 ENOMEM
    "Permission denied",                                //  13 EACCES
    "Bad address",                                      //  14 EFAULT
    "Block device required",                            //  15 ENOTBLK
    "Resource busy",                                    //  16 EBUSY
    "File exists",                                      //  17 EEXIST
    "Cross-device link",                                //  18 EXDEV
    "Operation not supported by device",                //  19 ENODEV
    "Not a directory",                                  //  20 ENOTDIR
    "Is a directory",                                   //  21 EISDIR
    "Invalid argument",                                 //  22 EINVAL
    "Too many open files in system",                    //  23 ENFILE
    "Too many open files",                              //  24 EMFILE
    "Inappropriate ioctl for device",                   //  25 ENOTTY
    "Text file busy",                                   //  26 ETXTBSY
    "File too large",                                   //  27 EFBIG
    "No space left on device",                          //  28 ENOSPC
    "Illegal seek",                                     //  29 ESPIPE
    "Read-only file system",                            //  30 EROFS
    "Too many links",                                   //  31 EMLINK
    "Broken pipe",                                      //  32 EPIPE
    "Numerical argument out of domain",                 //  33 EDOM
    "Result too large",                                 //  34 ERANGE
    "Resource temporarily unavailable",                 //  35 EAGAIN
    "Operation now in progress",                        //  36 EINPROGRESS
    "Operation already in progress",                    //  37 EALREADY
    "Socket operation on non-socket",                   //  38 ENOTSOCK
    "Destination address required",                     //  39 EDESTADDRREQ
    "Message too long",                                 //  40 EMSGSIZE
    "Protocol wrong type for socket",                   //  41 EPROTOTYPE
    "Protocol not available",                           //  42 ENOPROTOOPT
    "Protocol not supported",                           //  43 EPROTONOSUPPORT
    "Socket type not supported",                        //  44 ESOCKTNOSUPPORT
    "Operation not supported",                          //  45 ENOTSUP
    "Protocol family not supported",                    //  46 EPFNOSUPPORT
    "Address family not supported by protocol family",  //  47 EAFNOSUPPORT
    "Address already in use",                           //  48 EADDRINUSE
    "Can't assign requested address",                   //  49 EADDRNOTAVAIL
    "Network is down",                                  //  50 ENETDOWN
    "Network is unreachable",                           //  51 ENETUNREACH
    "Network dropped connection on reset",              //  52 ENETRESET
    "Software caused connection abort",                 //  53 ECONNABORTED
    "Connection reset by peer",                         //  54 ECONNRESET
    "No buffer space available",                        //  55 ENOBUFS
    "Socket is already connected",                      //  56 EISCONN
    "Socket is not connected",                          //  57 ENOTCONN
    "Can't send after socket shutdown",                 //  58 ESHUTDOWN
    "Too many references: can't splice",                //  59 ETOOMANYREFS
    "Operation timed out",                              //  60 ETIMEDOUT
    "Connection refused",                               //  61 ECONNREFUSED
    "Too many levels of symbolic links",                //  62 ELOOP
    "File name too long",                               //  63 ENAMETOOLONG
    "Host is down",                                     //  64 EHOSTDOWN
    "No route to host",                                 //  65 EHOSTUNREACH
    "Directory not empty",                              //  66 ENOTEMPTY
    "Too many processes",                               //  67 EPROCLIM
    "Too many users",                                   //  68 EUSERS
    "Disc quota exceeded",                              //  69 EDQUOT
    "Stale NFS file handle",                            //  70 ESTALE
    "Too many levels of remote in path",                //  71 EREMOTE
    "RPC struct is bad",                                //  72 EBADRPC
    "RPC version wrong",                                //  73 ERPCMISMATCH
    "RPC prog. not avail",                              //  74 EPROGUNAVAIL
    "Program version wrong",                            //  75 EPROGMISMATCH
    "Bad procedure for program",                        //  76 EPROCUNAVAIL
    "No locks available",                               //  77 ENOLCK
    "Function not implemented",                         //  78 ENOSYS
    "Inappropriate file type or format",                //  79 EFTYPE
    "Authentication error",                             //  80 EAUTH
    "Need authenticator",                               //  81 ENEEDAUTH
    "Device power is off",                              //  82 EPWROFF
    "Device error",                                     //  83 EDEVERR
    "Value too large to be stored in data type",        //  84 EOVERFLOW
    "Bad executable (or shared library)",               //  85 EBADEXEC
    "Bad CPU type in executable",                       //  86 EBADARCH
    "Shared library version mismatch",                  //  87 ESHLIBVERS
    "Malformed Mach-o file",                            //  88 EBADMACHO
    "Operation canceled",                               //  89 ECANCELED
    "Identifier removed",                               //  90 EIDRM
    "No message of desired type",                       //  91 ENOMSG
    "Illegal byte sequence",                            //  92 EILSEQ
    "Attribute not found",                              //  93 ENOATTR
    "Bad message",                                      //  94 EBADMSG
    "EMULTIHOP (Reserved)",                             //  95 EMULTIHOP
    "No message available on STREAM",                   //  96 ENODATA
    "ENOLINK (Reserved)",                               //  97 ENOLINK
    "No STREAM resources",                              //  98 ENOSR
    "Not a STREAM",                                     //  99 ENOSTR
    "Protocol error",                                   // 100 EPROTO
    "STREAM ioctl timeout",                             // 101 ETIME
    "Operation not supported on socket",                // 102 EOPNOTSUPP
    "Policy not found",                                 // 103 ENOPOLICY
    "State not recoverable",                            // 104 ENOTRECOVERABLE
    "Previous owner died",                              // 105 EOWNERDEAD
    "Interface output queue is full",                   // 106 EQFULL
};

inline constexpr const char* kResolverTexts[] = {
    "Unknown error",                                 //  0 (no case in Apple's switch)
    "Address family for nodename not supported",     //  1 EAI_ADDRFAMILY
    "Temporary failure in name resolution",          //  2 EAI_AGAIN
    "Invalid value for ai_flags",                    //  3 EAI_BADFLAGS
    "Non-recoverable failure in name resolution",    //  4 EAI_FAIL
    "ai_family not supported",                       //  5 EAI_FAMILY
    "Memory allocation failure",                     //  6 EAI_MEMORY
    "No address associated with nodename",           //  7 EAI_NODATA
    "nodename nor servname provided, or not known",  //  8 EAI_NONAME
    "servname not supported for ai_socktype",        //  9 EAI_SERVICE
    "ai_socktype not supported",                     // 10 EAI_SOCKTYPE
    "System error",                                  // 11 EAI_SYSTEM
    "Bad hints",                                     // 12 EAI_BADHINTS
    "ai_protocol not supported",                     // 13 EAI_PROTOCOL
    "argument buffer overflow",                      // 14 EAI_OVERFLOW
};

// strerror's text for a macOS errno value.
inline std::string errno_text(int error) {
  constexpr int count = static_cast<int>(sizeof kErrnoTexts / sizeof kErrnoTexts[0]);
  if (error >= 0 && error < count) return kErrnoTexts[error];
  return "Unknown error: " + std::to_string(error);
}

// gai_strerror's text for a macOS EAI_* value.
inline const char* resolver_text(int code) {
  constexpr int count = static_cast<int>(sizeof kResolverTexts / sizeof kResolverTexts[0]);
  return code >= 0 && code < count ? kResolverTexts[code] : "Unknown error";
}

}  // namespace dgramlink::macos
