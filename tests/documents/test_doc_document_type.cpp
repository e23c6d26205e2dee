// The document-type registry: key lookup, positions and masks, the order of
// content recognition, the base activity test, the script lookup, the
// statistics layout, the command tables and the comparison of file types.
#include <gtest/gtest.h>

#include <string>

#include "documents/doc_document_script.h"
#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_console.h"
#include "script/qel_stack.h"
#include "script/qel_variant.h"
#include "test_doc_types.h"
#include "tools/headless_app.h"

namespace {

using doc_test::file_type;

using doc_test::binary_type;
using doc_test::folder_type;
using doc_test::late_text_type;
using doc_test::plain_type;
using doc_test::text_type;

// Registered document types are looked up by key, position, content recognizer and script value,
// and their statistics, commands, labels and script classes are checked. Constructing a type
// registers it and the end of its scope removes it, so tests that declare a local type must look
// it up inside that scope. The registry, the common command table and the base script record are
// shared by the whole process; the test that replaces the base record puts the documents' own one
// back. units turns a string into UTF-16 units, so that comparisons with literals do not depend on
// its stored encoding.
std::u16string units(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  // The converted string is kept in a local, so its data lives while it is copied. The length is
  // in bytes and each unit takes two: "texts" has 10 bytes and gives 5 units.
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
}

TEST(DocumentTypeRegistry, KeyLookupIsExactAndPositionsAreMaskBits) {
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"texts")), &text_type());
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"Texts")), nullptr);
  // The same key in UTF-8 finds the same type, so keys are compared by their characters and not by
  // their stored bytes.
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"texts", -1, QelEncoding::utf16).get_converted(
                QelEncoding::utf8, 0)),
            &text_type());
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr()), nullptr);

  const int32_t position = QxBivaneDocumentType::get_position(&text_type());
  EXPECT_EQ(QxBivaneDocumentType::get_type_at(position), &text_type());
  // Valid positions run from 0 to count() - 1. The values just outside both ends, -1 and count(),
  // give null instead of an entry.
  EXPECT_EQ(QxBivaneDocumentType::get_type_at(-1), nullptr);
  EXPECT_EQ(QxBivaneDocumentType::get_type_at(static_cast<int32_t>(QxBivaneDocumentType::count())), nullptr);
  // No type has a position too, the top bit of the 32-bit mask. A registered type at position 31
  // would share that bit, so the mask can tell types from "none" only below it.
  EXPECT_EQ(QxBivaneDocumentType::get_position(nullptr), 31);

  uint32_t mask = 0;
  QxBivaneDocumentType::set_in_mask(mask, &text_type());
  QxBivaneDocumentType::set_in_mask(mask, nullptr);
  EXPECT_EQ(mask, (1u << position) | (1u << 31));
  EXPECT_FALSE(QxBivaneDocumentType::is_in_mask(mask, &binary_type()));
  // Clearing removes one bit and leaves the others: the mask had the text type's bit and bit 31,
  // and only bit 31 remains.
  QxBivaneDocumentType::clear_in_mask(mask, &text_type());
  EXPECT_EQ(mask, 1u << 31);

  {
    // A type whose option sets' member has a key of its own is found by
    // either key; a type's own key goes first.
    SQxDocumentTypeDescription gathering;
    gathering.key = QelDescStr(u"gathering");
    gathering.options_key = QelDescStr(u"gatherings");
    gathering.folder = true;
    QxBivaneDocumentType gatherings(gathering);
    SQxDocumentTypeDescription shadow;
    shadow.key = QelDescStr(u"shadow");
    // This options key equals the text type's own key on purpose, so that a lookup of "texts" has
    // two candidates and must prefer the one whose own key matches.
    shadow.options_key = QelDescStr(u"texts");
    QxBivaneDocumentType shadowing(shadow);
    EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"gathering")), &gatherings);
    EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"gatherings")), &gatherings);
    EXPECT_EQ(units(gatherings.options_key()), u"gatherings");
    ASSERT_TRUE(gatherings.options_entry());
    EXPECT_EQ(units(gatherings.options_entry()->key), u"gatherings");
    // The options table knows the type by its options key alone, so "gathering" finds nothing
    // there although find_by_key accepts it.
    EXPECT_EQ(qx_find_document_type(QelDescStr(u"gathering")), nullptr);
    EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"texts")), &text_type());
    EXPECT_EQ(units(text_type().options_key()), u"texts");
  }
  {
    QxBivaneDocumentType passing(QelDescStr(u"passing"), true, false);
    EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"passing")), &passing);
    // Every registered type is in the options model's table.
    ASSERT_NE(passing.options_entry(), nullptr);
    // Both ways lead to the same entry object, not to an equal copy. This type was given no
    // separate options key, so its own key serves in the options table.
    EXPECT_EQ(qx_find_document_type(QelDescStr(u"passing")), passing.options_entry());
  }
  // The block has ended and passing is destroyed; its key must be gone with it, or the registry
  // would return a dangling pointer.
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"passing")), nullptr);
}

TEST(DocumentTypeRegistry, RecognitionByAscendingPriorityFirstOfATieNoFactoryLeftOut) {
  const std::vector<SQxTypeRecognizer>& list = qx_recognition_list();
  std::vector<QxBivaneDocumentType*> order;
  for (const SQxTypeRecognizer& pair : list) order.push_back(pair.type);
  // Comparing whole vectors fixes both order and length, so late_text_type() and plain_type(),
  // named just below, must not appear in the list.
  EXPECT_EQ(order, (std::vector<QxBivaneDocumentType*>{&folder_type(), &text_type(), &binary_type()}));
  (void)late_text_type();
  (void)plain_type();

  const QelMime::Chain& chain = get_recognizer_list();
  ASSERT_EQ(chain.count(), 4u);
  uint32_t at = 0;
  for (const auto& recognizer : chain) {
    // The first three chain entries must be the very recognizer objects of the list, in the same
    // order; the fourth and last is the system recognizer.
    if (at < 3) EXPECT_EQ(recognizer.get(), list[at].recognizer.get());
    else EXPECT_NE(dynamic_cast<QelMime::SystemRecognizer*>(recognizer.get()), nullptr);
    ++at;
  }
}

TEST(DocumentTypeRegistry, BaseRefusesImportOnly) {
  // Starting with true makes the first call prove that it writes the flag. It is not set again in
  // the loop, so the later calls show only that it stays false.
  bool exclude = true;
  for (int32_t mode = 0; mode < 5; ++mode) {
    QxBivaneDocumentSActivity activity;
    activity.mode = mode;
    activity.format = 3;
    // Modes 0, 1, 2 and 4 are accepted and mode 3 is refused. The flag is false in both cases, so
    // the refusal must be read from the return value.
    EXPECT_EQ(binary_type().accepts_activity(nullptr, activity, nullptr, exclude), mode != 3) << mode;
    EXPECT_FALSE(exclude);
  }
  EXPECT_TRUE(binary_type().supports_merge());
  EXPECT_EQ(binary_type().get_type_number(), 600);
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  // The refusal carries its own text, not that of an earlier error.
  (void)QelError(QEL_ERR_FAILED, QEL_STR(u"stale words"));
  const QelSavedError refused = binary_type().make_source_from_data(nullptr, *source);
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(std::string(refused.get_message().to_wx_string().utf8_str()).find("stale"), std::string::npos);
}

TEST(DocumentTypeRegistry, ScriptLookup) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr);
  ASSERT_NE(instance, nullptr);
  QelInterpretStack& stack = instance->stack();
  struct Case {
    const char16_t* text;
    QxBivaneDocumentType* type;
    bool fails;
  } cases[] = {{u"", nullptr, false}, {u"texts", &text_type(), false}, {u"TEXTS", nullptr, true}};
  for (const Case& c : cases) {
    QelVariant value;
    (void)value.string_result(QelDescStr(c.text));
    // A type that no case expects is put in first, so a lookup that returned without writing its
    // output would be noticed, also in the cases that expect null.
    QxBivaneDocumentType* found = &plain_type();
    const int32_t code = QxBivaneDocumentType::find_for_script(stack, value, found);
    EXPECT_EQ(found, c.type);
    // Null has two meanings that only the code separates: an empty text is a valid "no type" with
    // code 0, while "TEXTS" differs in case from the key and fails.
    EXPECT_EQ(code != 0, c.fails);
    if (c.fails) {
      // The code alone does not carry the offending text; the stack that was given to the lookup
      // makes the full error, with the text quoted.
      const QelSavedError error(stack.make_error(code));
      // On failure only the length is printed, since a UTF-16 string has no output operator for a
      // narrow stream.
      EXPECT_NE(units(error.get_message()).find(u"unknown document type 'TEXTS'"), std::u16string::npos)
          << units(error.get_message()).size();
    }
  }
  qel_destroy_thread_interpreter();
}

// The table pairs chosen ids with names, and the count at the end catches members that are missing
// or in excess elsewhere: 5 * 10 = 50, plus 8 is 58, minus the 7 shared items leaves 51.
TEST(DocumentTypeRegistry, StatisticsLayoutNamesEveryPart) {
  const QelRefPtr<QelDataSetProfile> layout = text_type().get_statistics_profile();
  // A second call returns the same object, so the layout is made once for the type and its members
  // can be compared by address.
  EXPECT_EQ(layout.get(), text_type().get_statistics_profile().get());
  const struct {
    // In the rows below an id is a block base plus an item. Bases 0, 10000 and 20000 are the pairs
    // 0,1 and 0,2 and 1,2; 100000 serves both the global block and the conflicts of the first
    // pair, and 110000 the conflicts of the second. So 11030 is 10000 + 1030, "changed" blocks of
    // the pair 0,2.
    int32_t id;
    const char16_t* name;
  } expected[] = {
      {1000, u"all/pair[@roles='0,1']/granularity[@type='files-text']/@changed"},
      {11030, u"all/pair[@roles='0,2']/granularity[@type='blocks']/@changed"},
      {21036, u"all/pair[@roles='1,2']/granularity[@type='lines']/@changed"},
      {101035, u"all/granularity[@type='blocks']/@conflict"},
      {101000, u"conflicts/pair[@roles='0,1']/granularity[@type='files-text']/@changed"},
      {111030, u"conflicts/pair[@roles='0,2']/granularity[@type='blocks']/@changed"},
      // The file-level items at the head of every block.
      {1, u"all/pair[@roles='0,1']/granularity[@type='files']/@changed"},
      {10002, u"all/pair[@roles='0,2']/granularity[@type='files']/@conflicting"},
      {20003, u"all/pair[@roles='1,2']/granularity[@type='files']/@unchanged"},
      {100004, u"all/granularity[@type='files']/@inserted"},
      {100005, u"all/granularity[@type='files']/@deleted"},
      {100006, u"all/granularity[@type='files']/@inerror"},
      {100007, u"all/granularity[@type='files']/@unknown"},
      {110001, u"conflicts/pair[@roles='0,2']/granularity[@type='files']/@changed"},
  };
  for (const auto& e : expected) {
    const QelDataSetProfile::SDataDescription* member = layout->get_member_by_id(e.id);
    ASSERT_NE(member, nullptr) << e.id;
    EXPECT_EQ(units(member->name), std::u16string(e.name));
  }
  // Three pairs and the conflicts of two, seven file items and three counters
  // each, and the global block's seven and one; the conflicts of the first
  // pair share the global block's file items.
  EXPECT_EQ(layout->member_count(), 5u * (7u + 3u) + (7u + 1u) - 7u);
}

TEST(DocumentTypeRegistry, CommandTablesAndTheCommonTable) {
  // The rows are static because the table they are added to is shared and goes on existing after
  // this test.
  static const SQxDocumentCommandDefinition kCommon[] = {{u"ID_COMMON_SAVE", 0, 3, u"save", nullptr, nullptr}};
  QxBivaneDocumentType::add_common_commands(kCommon, 1);
  const int32_t goto_line = qx_resolve_xrc_id(QelDescStr(doc_test::kGotoLineXrc));
  const int32_t save = qx_resolve_xrc_id(QelDescStr(u"ID_COMMON_SAVE"));
  EXPECT_NE(goto_line, save);
  EXPECT_EQ(text_type().find_command(QelDescStr(u"edit_goto_line")), goto_line);
  EXPECT_EQ(text_type().get_command_kind(qx_resolve_xrc_id(QelDescStr(u"ID_MERGE_RESOLVE_CONFLICT_LR"))), 10);
  // The save command is known to the type only through the common table and has no kind, which -1
  // reports; has_command and find_command do consult that table.
  EXPECT_EQ(text_type().get_command_kind(save), -1);
  // A row without a name is not found by name; the common table answers.
  EXPECT_EQ(text_type().find_command(QelDescStr(u"save")), save);
  EXPECT_EQ(text_type().find_command(QelDescStr(u"nothing")), -1);
  EXPECT_TRUE(text_type().has_command(5037));
  EXPECT_TRUE(binary_type().has_command(save));
  // A command of one type's own table stays unknown to the other types, while the common command
  // above is found for the binary type as well.
  EXPECT_FALSE(binary_type().has_command(goto_line));
  EXPECT_TRUE(any_type_has_command(goto_line));
  EXPECT_EQ(QxBivaneDocumentType::common_table().bucket_count(), 50u);
  EXPECT_EQ(text_type().get_table().commands().size(), 4u);
}

TEST(DocumentTypeRegistry, FileTypesDiffer) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, const char16_t*>> a, b;
    bool differ;
  } cases[] = {
      {"both empty", {}, {}, false},
      {"same", {{u"*.c", u"texts"}}, {{u"*.c", u"texts"}}, false},
      {"count", {{u"*.c", u"texts"}}, {}, true},
      {"pattern case", {{u"*.c", u"texts"}}, {{u"*.C", u"texts"}}, true},
      {"document type", {{u"*.c", u"texts"}}, {{u"*.c", u"binaries"}}, true},
  };
  for (const Case& c : cases) {
    // New option sets for each case keep entries of an earlier case from adding to the count.
    SQxBivaneAllDocumentsOptions a, b;
    for (uint32_t i = 0; i < c.a.size(); ++i)
      a.shared.file_types->set_member_by_number(i, file_type(c.a[i].first, c.a[i].second).get());
    for (uint32_t i = 0; i < c.b.size(); ++i)
      b.shared.file_types->set_member_by_number(i, file_type(c.b[i].first, c.b[i].second).get());
    // Patterns are compared with case, so "*.c" and "*.C" differ, and an equal pattern with
    // another document type differs as well.
    EXPECT_EQ(file_types_differ(a, b), c.differ) << c.name;
  }
  // The same count with an entry at another position.
  SQxBivaneAllDocumentsOptions a, b;
  a.shared.file_types->set_member_by_number(0, file_type(u"*.c", u"texts").get());
  b.shared.file_types->set_member_by_number(1, file_type(u"*.c", u"texts").get());
  EXPECT_TRUE(file_types_differ(a, b));
}

}  // namespace

namespace {

int32_t answer_of(int32_t value, QelVariant& result) { return result.number_result(value); }
// The two probes answer 1 and 2, so that the number a script gets back tells which function ran.
int32_t base_probe(int32_t&, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant& result, int32_t, bool) {
  return answer_of(1, result);
}
int32_t type_probe(int32_t&, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant& result, int32_t, bool) {
  return answer_of(2, result);
}

TEST(DocumentTypeRegistry, ScriptClassesGoIntoTheThreadsRuntimeBaseFirst) {
  // The rows and the two registrations below are static, so they outlive the interpreter and the
  // type that refer to them.
  static SQelScriptMemberEntry base_rows[1];
  static SQelScriptMemberEntry type_rows[2];
  base_rows[0].name = QelDescStr(u"docProbe");
  base_rows[0].call = base_probe;
  // The type's row of the same name comes later and replaces the base's.
  type_rows[0].name = QelDescStr(u"docProbe");
  type_rows[0].call = type_probe;
  type_rows[1].name = QelDescStr(u"typeProbe");
  type_rows[1].call = type_probe;
  static SQelScriptRegistration base{base_rows, 1, nullptr, 0};
  static SQelScriptRegistration scripted{type_rows, 2, nullptr, 0};
  SQxDocumentTypeDescription description;
  description.key = QelDescStr(u"scripted");
  description.script_classes = &scripted;
  QxBivaneDocumentType type(description);
  // The replacement is in force for the whole process until the end of this test, and has to be
  // made before the classes are registered.
  QxBivaneDocumentType::set_base_script_classes(&base);

  QxHeadlessApp app;
  EXPECT_EQ(register_document_type_scripts(&app), 0);  // no runtime: nothing to do
  app.script_runtime = qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr);
  ASSERT_NE(app.script_runtime, nullptr);
  EXPECT_EQ(register_document_type_scripts(&app), 0);
  QelVariant value;
  QelVariant this_value;
  this_value.set_object(app.script_runtime->get_global_object());
  const QelScriptFailure failure = run_script_text(QelDescStr(u"docProbe() * 10 + typeProbe()"),
                                                   app.script_runtime->scope_chain(), *app.script_runtime,
                                                   this_value, nullptr, &value);
  EXPECT_EQ(failure.code, 0);
  // The type's row gives 2 for docProbe, so 2 * 10 + 2 = 22. If the base's row had stayed in place
  // the result would be 12.
  EXPECT_EQ(value.number(), 22.0);
  // The documents' own record again, for the tests that follow.
  QxBivaneDocumentType::set_base_script_classes(&qx_document_script_classes());
  qel_destroy_thread_interpreter();
}

}  // namespace

namespace {

// Untranslated, a label is the type's own text, which outlives the lookup.
TEST(DocumentTypeRegistry, LabelsOutliveTheirLookup) {
  // Both labels are fetched before either is read, so a buffer shared between lookups would show
  // up as the first label having the second one's text.
  const QelDescStr label = text_type().get_label(true);
  const QelDescStr viewer = text_type().get_label(false);
  EXPECT_EQ(units(label), std::u16string(u"Text Document"));
  EXPECT_EQ(units(viewer), std::u16string(u"Text Editor"));
  EXPECT_TRUE(plain_type().get_label(true).is_empty());
}

}  // namespace
