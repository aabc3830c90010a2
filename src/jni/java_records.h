// What the exported functions share at the JVM boundary: creating and
// filling the Java result records, and the answer record of the methods that
// open a listening socket.
//
// Nothing is cached: every call looks its class, constructor and fields up
// again, so the library holds no JVM state between calls. Wherever a JNI call
// fails (null result, exception pending) the caller stops at once and makes
// no further JNI call but the releasing ones, so the pending exception
// reaches the Java caller untouched.
#pragma once

#include <jni.h>

#include <cstddef>
#include <string_view>

#include "core/text_buffer.h"
#include "core/texts.h"
#include "jni/borrowed_string.h"

namespace dgramlink::jni {

// How one record class is named, and the lines written when it cannot be
// found or has no constructor without arguments.
struct RecordClass {
  const char* path;
  texts::RecordLines lines;
};

// A field of a record class: its name and its JNI type signature.
struct RecordField {
  const char* name;
  const char* signature;
};

// When a record's field IDs are taken. The agent's records differ here:
// SystemLibraryAnswer takes them before the object is made, NimbrelPacket and
// NodeMetric after. The order shows when a class lacks a field: its
// constructor has run, or not, by the time the NoSuchFieldError is pending.
enum class FieldLookup { before_object, after_object };

// Makes a record: FindClass, the no-argument constructor, then NewObject and
// GetFieldID for each field in order, the fields before or after the object
// as `lookup` says. Null when a step fails (with the class's line where that
// step has one); no further JNI call is made then.
jobject new_record(
    JNIEnv* env, const RecordClass& record, const RecordField* fields, std::size_t count, jfieldID* ids,
    FieldLookup lookup = FieldLookup::after_object) noexcept;

template <std::size_t N>
jobject new_record(
    JNIEnv* env, const RecordClass& record, const RecordField (&fields)[N], jfieldID (&ids)[N],
    FieldLookup lookup = FieldLookup::after_object) noexcept {
  return new_record(env, record, fields, N, ids, lookup);
}

// The SystemLibraryAnswer record of serverSocketUds and serverSocketUdp, and
// the two ways both methods end.
class AnswerRecord {
 public:
  // Makes the record as new_record does, its three field IDs taken before
  // the object, and writes the start values (-1, 0, ""). False when any step
  // failed; the record must not be used then.
  bool create(JNIEnv* env) noexcept;

  // A null argument: answer -1, errno EINVAL and `message` (texts::kNull*).
  // Null when the message cannot be made.
  jobject refuse_null_argument(const char* message) noexcept;

  // The call's outcome: `descriptor` (or -1) into systemCallAnswer and, for
  // a failure, `error` and `message`. Null when the message cannot be made;
  // the descriptor is closed then, since no record carries it to Java.
  jobject finish(jint descriptor, bool failed, jint error, const TextBuffer& message) noexcept;

 private:
  void set_answer(jint value) noexcept;
  void set_errno(jint value) noexcept;
  // Writes `text` into systemLibraryMsg; false when the string could not be made.
  bool set_message(const char* text) noexcept;

  JNIEnv* env_ = nullptr;
  jobject object_ = nullptr;
  jfieldID answer_ = nullptr;
  jfieldID errno_ = nullptr;
  jfieldID message_ = nullptr;
};

// How serverSocketUds and serverSocketUdp run: the record is made first, then
// both string arguments are borrowed; a null one is refused with
// `null_message`. Otherwise `open(record, first, second)` opens the socket
// and gives the result, through AnswerRecord::finish. Null, with nothing
// opened, when the record or a string cannot be had.
template <typename Open>
jobject answer_with_record(
    JNIEnv* env, jstring first_string, jstring second_string, const char* null_message, Open open) noexcept {
  AnswerRecord record;
  if (!record.create(env)) return nullptr;
  BorrowedString first(env, first_string);
  if (first.failed()) return nullptr;
  BorrowedString second(env, second_string);
  if (second.failed()) return nullptr;
  if (first.is_null() || second.is_null()) return record.refuse_null_argument(null_message);
  return open(record, first, second);
}

}  // namespace dgramlink::jni
