#include "jni/java_records.h"

#include <cerrno>
#include <iterator>

#include "core/descriptors.h"
#include "core/modified_utf8.h"
#include "core/texts.h"

namespace dgramlink::jni {

namespace {

// FindClass; writes the class's line when it gives null.
jclass find_record_class(JNIEnv* env, const RecordClass& record) noexcept {
  jclass cls = env->FindClass(record.path);
  if (cls == nullptr) texts::write_line(record.lines.find_class);
  return cls;
}

// GetMethodID of "<init>" "()V"; writes the class's line when it gives null.
jmethodID find_record_constructor(JNIEnv* env, jclass cls, const RecordClass& record) noexcept {
  jmethodID constructor = env->GetMethodID(cls, "<init>", "()V");
  if (constructor == nullptr) texts::write_line(record.lines.get_method_id);
  return constructor;
}

// GetFieldID for each field in order; false at the first that fails.
bool look_up_fields(JNIEnv* env, jclass cls, const RecordField* fields, std::size_t count, jfieldID* ids) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    ids[i] = env->GetFieldID(cls, fields[i].name, fields[i].signature);
    if (ids[i] == nullptr) return false;
  }
  return true;
}

}  // namespace

jobject new_record(
    JNIEnv* env, const RecordClass& record, const RecordField* fields, std::size_t count, jfieldID* ids,
    FieldLookup lookup) noexcept {
  jclass cls = find_record_class(env, record);
  if (cls == nullptr) return nullptr;
  jmethodID constructor = find_record_constructor(env, cls, record);
  if (constructor == nullptr) return nullptr;
  if (lookup == FieldLookup::before_object && !look_up_fields(env, cls, fields, count, ids)) return nullptr;
  jobject object = env->NewObject(cls, constructor);
  if (object == nullptr) return nullptr;
  if (lookup == FieldLookup::after_object && !look_up_fields(env, cls, fields, count, ids)) return nullptr;
  return object;
}

namespace {

constexpr RecordClass kSystemLibraryAnswer{"io/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer", texts::kAnswerLines};

constexpr RecordField kAnswerFields[] = {
    {"systemCallAnswer", "I"},
    {"errno", "I"},
    {"systemLibraryMsg", "Ljava/lang/String;"},
};

}  // namespace

bool AnswerRecord::create(JNIEnv* env) noexcept {
  env_ = env;
  jfieldID ids[std::size(kAnswerFields)];
  object_ = new_record(env, kSystemLibraryAnswer, kAnswerFields, ids, FieldLookup::before_object);
  if (object_ == nullptr) return false;
  answer_ = ids[0];
  errno_ = ids[1];
  message_ = ids[2];
  set_answer(-1);
  set_errno(0);
  return set_message("");
}

void AnswerRecord::set_answer(jint value) noexcept { env_->SetIntField(object_, answer_, value); }

void AnswerRecord::set_errno(jint value) noexcept { env_->SetIntField(object_, errno_, value); }

bool AnswerRecord::set_message(const char* text) noexcept {
  // A message joins the system's texts, in the locale's character set, to
  // the Java strings' own bytes: made modified UTF-8 here, where it becomes
  // a Java string, and copied only when it is not already.
  TextBuffer valid;
  const std::string_view given(text);
  if (!is_modified_utf8({reinterpret_cast<const unsigned char*>(given.data()), given.size()})) {
    if (!append_as_modified_utf8(given, valid)) return false;
    text = valid.c_str();
  }
  jstring message = env_->NewStringUTF(text);
  if (message == nullptr) return false;
  env_->SetObjectField(object_, message_, message);
  return true;
}

jobject AnswerRecord::refuse_null_argument(const char* message) noexcept {
  set_errno(EINVAL);
  return set_message(message) ? object_ : nullptr;
}

jobject AnswerRecord::finish(jint descriptor, bool failed, jint error, const TextBuffer& message) noexcept {
  set_answer(descriptor);
  if (!failed) return object_;
  set_errno(error);
  if (set_message(message.c_str())) return object_;
  if (descriptor >= 0) close_descriptor(descriptor);
  return nullptr;
}

}  // namespace dgramlink::jni
