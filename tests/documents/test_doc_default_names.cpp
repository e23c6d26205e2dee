// The names a document's options make (long and short forms, paths cut at
// "/" only) and the text form of activities.
#include <string>

#include <gtest/gtest.h>

#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error_codes.h"
#include "test_doc_files.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

using doc_files::text16;
using doc_files::utf8;

// One row of the name table: the sources and output title to put into an options object, and the
// two names expected back. The test walks the rows and builds a fresh options object for each.
struct NameCase {
  const char* name;
  // Passed to the options constructor. It picks the fallback when there are no sources: 1 gives
  // "untitled document", 3 "untitled comparison", 5 and 6 "untitled merge".
  int32_t kind;
  // Left, right, ancestor: a path (empty: no source) and a title.
  const char* paths[3];
  // A non-empty title replaces its path in both forms: "Mine" and "Theirs" over /a/x and /a/y give
  // "Mine # Theirs".
  const char* titles[3];
  // Counts for a merge but not for a comparison: with "Result", kind 5 is named "Result", while
  // kind 3 over /a/x keeps "/a/x" and "x".
  const char* output_title;
  const char* long_name;
  const char* short_name;
};

TEST(DefaultNames, FromTheSources) {
  register_local_file_system_plugin();
  const NameCase cases[] = {
      {"merge without sources", 5, {"", "", ""}, {"", "", ""}, "", "untitled merge", "untitled merge"},
      {"three-way merge without sources", 6, {"", "", ""}, {"", "", ""}, "", "untitled merge", "untitled merge"},
      {"comparison without sources", 3, {"", "", ""}, {"", "", ""}, "", "untitled comparison", "untitled comparison"},
      {"viewer without source", 1, {"", "", ""}, {"", "", ""}, "", "untitled document", "untitled document"},
      {"one folder differs", 3, {"/a/x/f.txt", "/a/y/f.txt", ""}, {"", "", ""}, "",
       "/a/x/f.txt # /a/y/f.txt", "x # y - f.txt"},
      {"left, ancestor, right", 4, {"/p/l/f.c", "/p/r/f.c", "/p/b/f.c"}, {"", "", ""}, "",
       "/p/l/f.c # /p/b/f.c # /p/r/f.c", "l # b # r - f.c"},
      {"equal titles", 3, {"/a/b/f.txt", "/a/b/f.txt", ""}, {"", "", ""}, "", "/a/b/f.txt # /a/b/f.txt",
       "b # b - f.txt"},
      {"a backslash is a name character", 3, {"/d/a\\b.txt", "/d/a\\c.txt", ""}, {"", "", ""}, "",
       "/d/a\\b.txt # /d/a\\c.txt", "a\\b.txt # a\\c.txt"},
      {"different file names", 3, {"/d/one.txt", "/d/two.txt", ""}, {"", "", ""}, "", "/d/one.txt # /d/two.txt",
       "one.txt # two.txt"},
      {"a name holding a placeholder", 3, {"/a/$1x/f.txt", "/a/y/f.txt", ""}, {"", "", ""}, "",
       "/a/$1x/f.txt # /a/y/f.txt", "$1x # y - f.txt"},
      {"one nested in the other", 3, {"/a/f.txt", "/a/b/f.txt", ""}, {"", "", ""}, "",
       "/a/f.txt # /a/b/f.txt", "f.txt # b/f.txt"},
      {"titles", 3, {"/a/x", "/a/y", ""}, {"Mine", "Theirs", ""}, "", "Mine # Theirs", "Mine # Theirs"},
      {"one source", 3, {"/a/b/f.txt", "", ""}, {"", "", ""}, "", "/a/b/f.txt", "f.txt"},
      {"the result's title of a merge", 5, {"/a/x", "/a/y", ""}, {"", "", ""}, "Result", "Result", "Result"},
      {"no result title for a comparison", 3, {"/a/x", "", ""}, {"", "", ""}, "Result", "/a/x", "x"},
      {"an edited file", 2, {"/a/f.txt", "", ""}, {"", "", ""}, "", "/a/f.txt", "f.txt"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    QxBivaneDocument::SOptions options(c.kind);
    for (int32_t slot = 0; slot < 3; ++slot) {
      // An empty path leaves the slot without a URL, which is what the "untitled" rows rely on.
      if (*c.paths[slot]) options.source(slot).set_url(make_local_url(text16(c.paths[slot]), false).get());
      options.source(slot).title = text16(c.titles[slot]);
    }
    // Slot 3 is the output, after the three source slots filled above.
    options.source(3).title = text16(c.output_title);
    QelDescStr name;
    options.get_default_name(name, true);
    EXPECT_EQ(utf8(name), c.long_name);
    // The same string is reused, so the call has to replace the long name, not append to it.
    options.get_default_name(name, false);
    EXPECT_EQ(utf8(name), c.short_name);
  }
}

TEST(Activities, TextFormAndParsing) {
  using Activity = QxBivaneDocument::SActivity;
  Activity exported;
  exported.mode = Activity::kExport;
  exported.format = 5;
  exported.as_sub_document = 1;
  EXPECT_EQ(utf8(exported.to_string()), "export:html;as-sub-doc:yes");
  Activity back;
  // Set to differ from the exported 1, so the equality below holds only if parsing writes the
  // flag.
  back.as_sub_document = 0;
  ASSERT_TRUE(back.parse(exported.to_string()));
  EXPECT_EQ(back, exported);
  Activity plain;
  plain.mode = Activity::kMerge;
  // A zero flag adds no suffix, so the text is the bare mode word.
  plain.as_sub_document = 0;
  EXPECT_EQ(utf8(plain.to_string()), "merge");

  struct Case {
    const char16_t* text;
    bool valid;
    // A mode without a format expects 9, although the loop starts from 3, so parsing resets the
    // format. A flag still at 7 means the text had no as-sub-doc part; "maybe" gives 0, like "no".
    int32_t mode, format, sub;  // sub: the flag after parsing, starting from 7
  };
  const Case cases[] = {
      {u"merge", true, Activity::kMerge, 9, 7},
      {u"import:xml", true, Activity::kImport, 4, 7},
      {u"view;as-sub-doc:yes", true, Activity::kView, 9, 1},
      {u"view;as-sub-doc:no", true, Activity::kView, 9, 0},
      {u"merge:as-sub-doc;yes", true, Activity::kMerge, 9, 1},
      {u"export:status;as-sub-doc:maybe", true, Activity::kExport, 1, 0},
      {u"something", true, Activity::kUnknown, 9, 7},
      {u"export", false},
      {u"export:pdf", false},
      {u"export;as-sub-doc:yes", false},
      {u"view;as-sub-doc;yes", false},
      {u"view;other:yes", false},
      {u"export:html;as-sub-doc:yes:no", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(QelDescStr(c.text)));
    Activity activity;
    activity.mode = 2;
    activity.format = 3;
    activity.as_sub_document = 7;
    EXPECT_EQ(activity.parse(QelDescStr(c.text)), c.valid);
    if (!c.valid) {
      // A refused text must leave the mode at its starting value.
      EXPECT_EQ(activity.mode, 2);
      const QelSavedError refused = activity.parse_or_refuse(QelDescStr(c.text));
      EXPECT_EQ(refused.code(), QEL_ERR_INVALID_PARAMETER);
      EXPECT_EQ(utf8(refused.get_message()), "invalid activity string '" + utf8(QelDescStr(c.text)) + "'");
      // Rows for refused texts give no mode, format or flag, so those members are zero and must
      // not be compared.
      continue;
    }
    EXPECT_EQ(activity.mode, c.mode);
    EXPECT_EQ(activity.format, c.format);
    EXPECT_EQ(activity.as_sub_document, c.sub);
  }
}

}  // namespace
