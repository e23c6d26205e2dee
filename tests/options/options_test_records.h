#pragma once
// Helpers of the text option record tests: the document a record writer
// gives, a described record as a script global, and the leaf rows of a
// member table.
#include <string>

#include <gtest/gtest.h>

#include "options_test_xml.h"
#include "script/host/qel_structured_object.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"

namespace options_test {

// The document a writer gives for one record written as the element of
// that name in a fresh document.
template <class Record, class Writer>
std::string written(Writer writer, const Record& record, uint32_t mode, const char16_t* name) {
  XmlSerializer serializer;
  EXPECT_EQ(writer(serializer, nullptr, QelDescStr(name), record, mode), QEL_OK);
  return bytes(serializer.to_text());
}

// The record becomes the script global of that name, seen through the
// table (the record outlives the interpreter).
inline void define_record_global(QelInterpreterInstance& instance, const char16_t* name, void* record,
                                 const SQelTypeDescription& table) {
  QelVariant value;
  value.set_object(new QelInterpreter::StructuredObject(instance.stack(), record, &table));
  int32_t code = 0;
  static_cast<QelInterpretObject*>(instance.get_global_object())
      ->define_member(code, SQelMemberName::from_text(QelDescStr(name)), value, 0);
  EXPECT_EQ(code, 0);
}

}  // namespace options_test
