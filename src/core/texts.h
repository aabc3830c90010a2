// Every text the library writes: the diagnostic lines on standard output and
// the systemLibraryMsg texts of the answer records, and the form of each.
//
// These bytes are the library's output. The agent's side parses them and the
// tests pin them byte for byte, so they stay exactly as they are, the odd
// spellings included: "NIMBRELPACKET" and "constructorNodeMetric" in the
// record lines, and the "Java_SocketService_receive: " prefix that
// serverSocketUds and serverSocketUdp print for their SystemLibraryAnswer.
// Every line goes out through DiagnosticLine, the one writer; the units that
// make the system calls call these at the moment each line belongs to.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/diagnostics.h"
#include "core/text_buffer.h"

namespace dgramlink::texts {

// The methods' prefixes.
inline constexpr std::string_view kSocketPrefix = "Java_SocketService_socket";
inline constexpr std::string_view kSendPrefix = "Java_SocketService_send ";
inline constexpr std::string_view kSendtoPrefix = "Java_SocketService_sendto ";
inline constexpr std::string_view kGpperfmonPrefix = "Java_SocketService_receiveGpperfmon";

// The fixed parts of the lines that their readers match on: the probe tool's
// build makes its own constants of every text in this file
// (cmake/TextsToJava.java, which stops the build at a declaration of a form
// it does not read), so these are the one copy of them.
inline constexpr std::string_view kErrnoForm = "errno: ";
inline constexpr std::string_view kDescriptorLine = "UNIX: sockfd = ";
inline constexpr std::string_view kItemForSendingLine = "item_for_sending: ";
// receiveGpperfmon's refusals: the prefix, kGpperfmonError, then one of these.
inline constexpr std::string_view kGpperfmonError = " ERROR: ";
inline constexpr std::string_view kShortPacketLine = "Received an unexpectedly short gpperfmon packet of length ";
inline constexpr std::string_view kBadMagicLine = "Received a gpperfmon packet with invalid magic ";
inline constexpr std::string_view kBadVersionLine = "Received a gpperfmon packet of invalid version ";
inline constexpr std::string_view kBadTypeLine = "Received a gpperfmon packet of invalid type ";

// A record class that cannot be found, or has no constructor without arguments.
struct RecordLines {
  std::string_view find_class;
  std::string_view get_method_id;
};
inline constexpr RecordLines kAnswerLines{
    "Java_SocketService_receive: env->FindClass(\"SystemLibraryAnswer\") is NULL",
    "Java_SocketService_receive: env->GetMethodID(SystemLibraryAnswer, \"<init>\", \"()V\") is NULL",
};
inline constexpr RecordLines kNimbrelPacketLines{
    "Java_SocketService_receive: env->FindClass(\"NIMBRELPACKET\") is NULL",
    "Java_SocketService_receive: env->GetMethodID(NIMBRELPACKET, \"<init>\", \"()V\") is NULL",
};
inline constexpr RecordLines kNodeMetricLines{
    "Java_SocketService_receiveGpperfmon: env->FindClass(\"NodeMetric\") is NULL",
    "Java_SocketService_receiveGpperfmon: env->GetMethodID(constructorNodeMetric, \"<init>\", \"()V\") is NULL",
};

// systemLibraryMsg of a null string argument.
inline constexpr const char* kNullDirectoryOrFileName = "Invalid argument: null directory or file name";
inline constexpr const char* kNullHostOrPort = "Invalid argument: null host or port";

// The two errno forms: "errno: <n> <text>" and "[<n>] <text>".
DiagnosticLine& errno_form(DiagnosticLine& line, int error) noexcept;
DiagnosticLine& bracketed_errno_form(DiagnosticLine& line, int error) noexcept;

// A fixed line (a record line, say).
void write_line(std::string_view text) noexcept;
// "errno: <n> <text>": a receive that failed, or a ULP protocol error.
void write_errno_line(int error) noexcept;

// socket.
void write_null_names_line() noexcept;
void write_not_writable_line(int error) noexcept;
void write_create_failure_line() noexcept;
void write_descriptor_line(int descriptor) noexcept;
void write_connect_failure_line(std::string_view path, int error) noexcept;
void write_close_failure_line() noexcept;

// send and sendto.
void write_send_failure_line(int error) noexcept;
void write_item_for_sending_line(std::string_view decimal_text) noexcept;
void write_sendto_failure_line(int error) noexcept;

// receiveGpperfmon's refusals; `count` is the number of bytes received.
void write_short_packet_line(long long count) noexcept;
void write_bad_magic_line(std::uint32_t received, std::uint32_t expected) noexcept;
void write_bad_version_line(long long received, long long expected) noexcept;
void write_bad_type_line(long long received) noexcept;

// serverSocketUds's messages: the text, then the socket path. False only if
// memory ran out (what was appended stays).
bool append_unlink_failure(std::string_view path, TextBuffer& message) noexcept;
bool append_create_failure(std::string_view path, TextBuffer& message) noexcept;
bool append_bind_failure(std::string_view path, TextBuffer& message) noexcept;

// serverSocketUdp's messages, naming host and port as given. False only if
// memory ran out (what was appended stays).
bool append_resolve_failure(
    std::string_view host, std::string_view port, std::string_view resolver_text, TextBuffer& message) noexcept;
bool append_open_failure(
    std::string_view host, std::string_view port, int family, int socktype, int protocol, TextBuffer& message) noexcept;
bool append_listen_bind_failure(std::string_view host, std::string_view port, TextBuffer& message) noexcept;
bool append_nothing_to_listen_on(std::string_view host, std::string_view port, TextBuffer& message) noexcept;

}  // namespace dgramlink::texts
