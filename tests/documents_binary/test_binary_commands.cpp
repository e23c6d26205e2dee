// The binary type's command table: its flag words, and the common commands
// it knows without owning them.
#include <gtest/gtest.h>

#include "documents/binary/doc_binary_type.h"
#include "documents/doc_command_tables.h"

namespace {

TEST(BinaryCommands, FlagWordsAndTheCommonFallBack) {
  // Needed before the lookups of copy below, since that command comes from the common table and is
  // not one of the binary type's own 14.
  qx_add_common_document_commands();
  const QxBivaneDocumentType& binary = qx_binary_document_type();
  EXPECT_EQ(binary.get_table().commands().size(), 14u);
  const struct {
    const char16_t* name;
    int32_t kind;
  } kinds[] = {{u"ID_GOTO_NEXT_DIFF", 5},
               {u"ID_GOTO_PREV_CONFLICT", 7},
               {u"ID_OPTIONS_OFFSETS_AS_HEX", 16},
               {u"ID_EDIT_GOTO_OFFSET", 0},
               {u"ID_FILE_SAVE", -1}};
  // All rows share one assertion, so the message names the command. A kind of -1 is the answer for
  // save, while 0 is a valid kind.
  for (const auto& k : kinds)
    EXPECT_EQ(binary.get_command_kind(qx_resolve_xrc_id(QelDescStr(k.name))), k.kind)
        << QelDescStr(k.name).to_wx_string().utf8_string();
  EXPECT_EQ(binary.get_command_kind(5037), 0);
  EXPECT_TRUE(binary.has_command(5032));  // copy, a common command
  // Lookup by name takes the lower-case form without the ID_ prefix; an unknown name gives -1.
  EXPECT_EQ(binary.find_command(QEL_STR(u"edit_goto_offset")), qx_resolve_xrc_id(QEL_STR(u"ID_EDIT_GOTO_OFFSET")));
  EXPECT_EQ(binary.find_command(QEL_STR(u"edit_copy")), 5032);
  EXPECT_EQ(binary.find_command(QEL_STR(u"no_such_command")), -1);
}

}  // namespace
