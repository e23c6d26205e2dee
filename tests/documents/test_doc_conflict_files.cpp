// Conflict files: sister files by the naming rules, the marker styles, and
// both judged against real tools: the conflict a Subversion update leaves in
// a working copy, and the blocks that `git merge-file --diff3` and
// `diff3 -m` write, which must parse back into their three inputs (cmp).
#include <stdlib.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_conflict_files.h"
#include "documents/doc_process_list.h"
#include "foundation/core/qel_error.h"

namespace {

QelDescStr desc(const std::string& s) { return qx_from_utf8(s); }
std::string text(const QelDescStr& s) { return qx_utf8_bytes(s); }

std::vector<QelDescStr> names(const std::vector<std::string>& list) {
  std::vector<QelDescStr> out;
  for (const std::string& name : list) out.push_back(desc(name));
  return out;
}

// role -> file name (sister files) or text (markers), "label" separately.
std::map<int32_t, std::string> files_by_role(const std::vector<SQxConflictSource>& entries) {
  std::map<int32_t, std::string> out;
  for (const SQxConflictSource& entry : entries) {
    // An entry found by name refers to a file and carries no text pieces; texts_by_role() is the
    // counterpart for entries cut out of marker text.
    EXPECT_TRUE(entry.pieces.empty());
    // Checked before the assignment, because the map would otherwise overwrite the first entry and
    // hide a duplicate role.
    EXPECT_EQ(out.count(entry.role), 0u) << "one entry per role";
    out[entry.role] = text(entry.file_name);
  }
  return out;
}

std::map<int32_t, std::string> texts_by_role(const std::vector<SQxConflictSource>& entries) {
  std::map<int32_t, std::string> out;
  for (const SQxConflictSource& entry : entries) {
    EXPECT_EQ(out.count(entry.role), 0u) << "one entry per role";
    // The output entry has a file name where the sides have text. The "=" keeps the two apart in
    // one map, so "=f.txt" cannot be mistaken for a side whose text is f.txt.
    out[entry.role] = entry.role == kConflictRoleOutput ? "=" + text(entry.file_name) : text(entry.text());
  }
  return out;
}

// The reference points into the table behind qx_conflict_marker_styles(), so the caller depends on
// that table outliving this call.
const SQxConflictMarkerStyle& style(const char16_t* name) {
  for (const SQxConflictMarkerStyle& s : qx_conflict_marker_styles())
    if (s.name == QelDescStr(name)) return s;
  ADD_FAILURE() << "no style";
  return qx_conflict_marker_styles().front();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // Binary mode and a raw buffer copy keep CRLF and a missing last line end as they are, which the
  // byte comparisons need. A file that can't be opened reads as an empty string.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // a tool started by the next statement reads it.
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<QelDescStr> list_folder(const std::string& folder) {
  std::vector<QelDescStr> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") out.push_back(desc(name));
  }
  closedir(dir);
  // readdir() promises no order, and the matcher lets the list order decide between equal revision
  // numbers. Sorting by UTF-8 bytes makes the listing the same on every run.
  std::sort(out.begin(), out.end(), [](const QelDescStr& a, const QelDescStr& b) { return text(a) < text(b); });
  return out;
}

struct TempFolder {
  TempFolder() {
    // mkdtemp() writes the chosen name over the X characters, so this has to be a writable array
    // and not a pointer to a literal. The path is copied from it afterwards.
    char pattern[] = "/tmp/bivane-conflict-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path = pattern;
  }
  // The folder goes with the object, also when a failed ASSERT leaves the test early. Everything a
  // test creates therefore belongs below path.
  ~TempFolder() { (void)command_output("rm -rf '" + path + "'"); }
  std::string path;
};

TEST(ConflictFiles, TablesAsStored) {
  const std::vector<SQxConflictNamingRules>& rules = qx_conflict_naming_rules();
  // The size is asserted and not merely expected, since the lines below index the table and would
  // read past its end if it were shorter.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(text(rules[0].name), "Subversion");
  EXPECT_EQ(text(rules[0].file_patterns), "*.mine;*.working");
  EXPECT_EQ(text(rules[0].name_pattern),
            "(.*?)(?:\\.mine|\\.r\\d+|\\.working|\\.merge-left\\.r\\d+|\\.merge-right\\.r\\d+)?");
  ASSERT_EQ(rules[0].sisters.size(), 3u);
  EXPECT_EQ(text(rules[0].sisters[1].pattern), "$(ROOT_NAME)(?:\\.merge-left|\\.merge-right)?\\.r(\\d+)");
  // Roles are handed out in sorted order: at most two files, compared as numbers, highest first.
  // Of r12 and r15, r15 becomes role 1 (right) and r12 role 2 (ancestor).
  EXPECT_EQ(rules[0].sisters[1].roles, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(rules[0].sisters[1].maximum, 2u);
  EXPECT_TRUE(rules[0].sisters[1].numeric);
  EXPECT_FALSE(rules[0].sisters[1].ascending);

  const std::vector<SQxConflictMarkerStyle>& styles = qx_conflict_marker_styles();
  ASSERT_EQ(styles.size(), 3u);
  EXPECT_EQ(text(styles[0].name), "CVS/git/Mercurial/Bazaar/SVN");
  EXPECT_EQ(text(styles[1].name), "Perforce");
  EXPECT_EQ(text(styles[2].name), "Zephlor");
  // Each marker becomes one line of pattern, section role, label role and "o" or "r" for optional
  // or required, so a single comparison covers content and order of all styles. Order matters: the
  // last style has the same pattern twice, once opening the left section and once closing it.
  std::string all;
  for (const SQxConflictMarkerStyle& s : styles)
    for (const SQxConflictMarker& m : s.markers)
      all += text(m.pattern) + ";" + std::to_string(m.section_role) + ";" + std::to_string(m.label_role) + ";" +
             (m.optional ? "o" : "r") + "\n";
  // Role 5 stands where a marker opens no section or carries no label. The closing marker of the
  // first style has 5;1: after ">>>>>>> theirs" common text follows, and "theirs" labels the right
  // side.
  EXPECT_EQ(all,
            "<{4,}\\s+(.+);0;5;r\n\\|{4,}\\s*(.*);2;5;o\n={4,}.*;1;5;r\n>{4,}\\s+(.+);5;1;r\n"
            ">{4,} ORIGINAL\\s+(.+);2;5;o\n={4,} THEIR\\s+(.+);1;5;r\n={4,} YOURS?\\s+(.+);0;5;r\n<{4,}\\s*;5;1;r\n"
            "<{10,}\\s*;0;5;r\n<{10,}\\s*;5;0;o\n-{10,}\\s*;2;5;o\n[->]{10,}\\s*;1;5;r\n>{10,}\\s*;5;1;r\n");
}

TEST(ConflictFiles, SisterFileNames) {
  struct Case {
    const char* what;
    std::string file;
    // The listing is given in a chosen order, because for equal revision numbers it decides the
    // roles: with merge-right.r5 listed ahead of merge-left.r5, the former becomes role 1.
    std::vector<std::string> folder;
    bool recognised;
    std::map<int32_t, std::string> want;
  };
  // As text "r9" sorts after "r10", so the numeric row fails under a text comparison. In the
  // bracket row "aa(1)Xtxt.r9" would fit if the root were used as a pattern, and
  // "a+(1).txt.r1.orig" would fit if a partial match were enough; neither may appear. Results keep
  // the folder's spelling, not that of the opened name.
  const std::vector<Case> cases = {
      {"the documented example", "report.txt.mine",
       {"a", "report.txt", "report.txt.mine", "report.txt.r12", "report.txt.r15"}, true,
       {{0, "report.txt.mine"}, {1, "report.txt.r15"}, {2, "report.txt.r12"}, {3, "report.txt"}}},
      {"opened as the conflicted file itself", "report.txt",
       {"report.txt.r15", "report.txt.r12", "report.txt.mine", "report.txt"}, true,
       {{0, "report.txt.mine"}, {1, "report.txt.r15"}, {2, "report.txt.r12"}, {3, "report.txt"}}},
      {"numeric, not text order: r10 is newer than r9", "x.mine", {"x", "x.mine", "x.r9", "x.r10"}, true,
       {{0, "x.mine"}, {1, "x.r10"}, {2, "x.r9"}, {3, "x"}}},
      {"one revision only: right, no ancestor", "x.working", {"x", "x.working", "x.r3"}, true,
       {{0, "x.working"}, {1, "x.r3"}, {3, "x"}}},
      {"a merge conflict's files", "f.c.working", {"f.c", "f.c.merge-left.r3", "f.c.merge-right.r7", "f.c.working"},
       true, {{0, "f.c.working"}, {1, "f.c.merge-right.r7"}, {2, "f.c.merge-left.r3"}, {3, "f.c"}}},
      {"equal keys keep their list order (stable)", "x.mine", {"x.merge-right.r5", "x.merge-left.r5", "x.mine", "x"},
       true, {{0, "x.mine"}, {1, "x.merge-right.r5"}, {2, "x.merge-left.r5"}, {3, "x"}}},
      {"whole names, ignoring case", "Notes.TXT.MINE", {"notes.txt.mine", "NOTES.txt.R2", "notes.txt"}, true,
       {{0, "notes.txt.mine"}, {1, "NOTES.txt.R2"}, {3, "notes.txt"}}},
      {"the root is escaped: its dot and brackets are literal", "a+(1).txt.mine",
       {"a+(1).txt", "a+(1).txt.mine", "a+(1).txt.r1", "aa(1)Xtxt.r9", "a+(1).txt.r1.orig"}, true,
       {{0, "a+(1).txt.mine"}, {1, "a+(1).txt.r1"}, {3, "a+(1).txt"}}},
      {"no sister files", "lonely.txt", {"lonely.txt", "other.txt.mine"}, false, {}},
      {"no output file", "x.mine", {"x.mine", "x.r1"}, false, {}},
      {"three revisions exceed the maximum of two", "report.txt.mine",
       {"report.txt", "report.txt.mine", "report.txt.r10", "report.txt.r12", "report.txt.r15"}, false, {}},
      {"both .mine and .working exceed the maximum of one", "x.mine", {"x", "x.mine", "x.working", "x.r1"}, false,
       {}},
  };
  for (const Case& c : cases) {
    // The vector starts with a leftover entry. The rows that expect no match compare with an empty
    // map, so the function has to clear old entries even when it returns false.
    std::vector<SQxConflictSource> entries(1);
    const bool got = match_conflict_file_names(desc(c.file), names(c.folder), qx_conflict_naming_rules()[0], entries);
    EXPECT_EQ(got, c.recognised) << c.what;
    EXPECT_EQ(files_by_role(entries), c.want) << c.what;
  }
}

TEST(ConflictFiles, BadPatternThrows) {
  // The stored table is const and shared with the other tests, so the broken pattern goes into a
  // copy.
  SQxConflictNamingRules rules = qx_conflict_naming_rules()[0];
  // The parenthesis is never closed, which makes the pattern invalid once the root name is filled
  // in. Such a rule must raise an error and not pass as "no sister files".
  rules.sisters[0].pattern = QEL_STR(u"$(ROOT_NAME)(");
  std::vector<SQxConflictSource> entries;
  EXPECT_THROW((void)match_conflict_file_names(QEL_STR(u"x.mine"), names({"x.mine"}), rules, entries), QelError);
  SQxConflictMarkerStyle bad = qx_conflict_marker_styles()[0];
  bad.markers[2].pattern = QEL_STR(u"[=");
  // The text holds no marker at all, and the broken pattern belongs to the third marker. The error
  // must therefore come up even though the parse never gets as far as needing that marker.
  EXPECT_THROW((void)parse_conflict_markers(QEL_STR(u"f"), QEL_STR(u"text\n"), bad, entries), QelError);
}

TEST(ConflictFiles, MarkerBlocks) {
  struct Case {
    const char* what;
    const char16_t* style;
    std::string text;
    bool found;
    // A side without a section in any block is missing from the map, while an empty section gives
    // an entry with an empty string: the HEAD row has {1, ""} but no role 2.
    std::map<int32_t, std::string> want;  // role 3: "=" and the file name
    std::map<int32_t, std::string> labels;
  };
  // Text outside the blocks goes to every side. In the row with a base in one block only, role 2
  // is "a\nb\nB2\nc": the common lines, nothing from the first block and B2 from the second. In
  // the unfinished row the second block's marker lines themselves count as common text and appear
  // in both sides.
  const std::vector<Case> cases = {
      {"three sides with a base section", u"CVS/git/Mercurial/Bazaar/SVN",
       "top\n<<<<<<< mine\nL\n||||||| base\nB\n=======\nR\n>>>>>>> theirs\nend\n", true,
       {{0, "top\nL\nend\n"}, {1, "top\nR\nend\n"}, {2, "top\nB\nend\n"}, {3, "=f.txt"}},
       {{0, "mine"}, {1, "theirs"}, {2, "base"}}},
      {"two sides without the optional base marker", u"CVS/git/Mercurial/Bazaar/SVN",
       "<<<<<<< HEAD\nL1\nL2\n=======\n>>>>>>> branch\n", true, {{0, "L1\nL2\n"}, {1, ""}, {3, "=f.txt"}},
       {{0, "HEAD"}, {1, "branch"}}},
      {"a base in one block only: empty base section in the other", u"CVS/git/Mercurial/Bazaar/SVN",
       "a\n<<<< x\nL\n====\nR\n>>>> y\nb\n<<<< x\nL2\n|||| \nB2\n==== ignored\nR2\n>>>> y\nc", true,
       {{0, "a\nL\nb\nL2\nc"}, {1, "a\nR\nb\nR2\nc"}, {2, "a\nb\nB2\nc"}, {3, "=f.txt"}},
       {{0, "x"}, {1, "y"}}},
      {"an unfinished second block is plain text", u"CVS/git/Mercurial/Bazaar/SVN",
       "<<<<<<< a\nL\n=======\nR\n>>>>>>> b\nmid\n<<<<<<< a\nX\n=======\n", true,
       {{0, "L\nmid\n<<<<<<< a\nX\n=======\n"}, {1, "R\nmid\n<<<<<<< a\nX\n=======\n"}, {3, "=f.txt"}}, {{0, "a"}, {1, "b"}}},
      {"CRLF line ends stay in the sections", u"CVS/git/Mercurial/Bazaar/SVN",
       "<<<<<<< a\r\nL\r\n=======\r\nR\r\n>>>>>>> b\r\n", true, {{0, "L\r\n"}, {1, "R\r\n"}, {3, "=f.txt"}},
       {{0, "a"}, {1, "b"}}},
      {"markers ignore case", u"Perforce",
       ">>>> original //depot/f#1\nB\n==== their //depot/f#2\nR\n==== yours //ws/f\nL\n<<<<\n", true,
       {{0, "L\n"}, {1, "R\n"}, {2, "B\n"}, {3, "=f.txt"}},
       {{0, "//ws/f"}, {1, "//depot/f#2"}, {2, "//depot/f#1"}}},
      {"Perforce without its optional ancestor marker", u"Perforce",
       "x\n==== THEIR t#2\nR\n==== YOUR y\nL\n<<<<\nz\n", true, {{0, "x\nL\nz\n"}, {1, "x\nR\nz\n"}, {3, "=f.txt"}},
       {{0, "y"}, {1, "t#2"}}},
      {"this program's style with every marker", u"Zephlor",
       "<<<<<<<<<<\nL\n<<<<<<<<<<\n----------\nB\n>>>>>>>>>>-\nR\n>>>>>>>>>>\n", true,
       {{0, "L\n"}, {1, "R\n"}, {2, "B\n"}, {3, "=f.txt"}}, {}},
      {"seven '<' are too few for this program's style", u"Zephlor",
       "<<<<<<< a\nL\n=======\nR\n>>>>>>> b\n", false, {}, {}},
      {"no complete block", u"CVS/git/Mercurial/Bazaar/SVN", "<<<<<<< a\nL\n=======\nR\n", false, {}, {}},
      {"no marker at all", u"Perforce", "plain\ntext\n", false, {}, {}},
  };
  for (const Case& c : cases) {
    // Two leftover entries must be gone afterwards, whether or not a block is found.
    std::vector<SQxConflictSource> entries(2);
    const bool got = parse_conflict_markers(QEL_STR(u"f.txt"), desc(c.text), style(c.style), entries);
    EXPECT_EQ(got, c.found) << c.what;
    EXPECT_EQ(texts_by_role(entries), c.want) << c.what;
    // Empty labels are left out of the map, so a bare "|||| " marker and a style without labels
    // need no entry in the table.
    std::map<int32_t, std::string> labels;
    for (const SQxConflictSource& e : entries)
      if (!e.label.is_empty()) labels[e.role] = text(e.label);
    EXPECT_EQ(labels, c.labels) << c.what;
    if (got) {
      // Callers may rely on the output entry being the last one after a successful parse.
      EXPECT_EQ(entries.back().role, kConflictRoleOutput) << c.what;
    }
  }
}

TEST(ConflictFiles, SevenAnglesStartTheCommonStyle) {
  std::vector<SQxConflictSource> entries;
  // No style is passed here, so the function has to choose one from the text. Seven angles meet
  // the first style's minimum of four but not the ten that the last style asks for.
  ASSERT_TRUE(recognize_conflict_file(QEL_STR(u"f.txt"), names({"f.txt"}),
                                      [] { return QEL_STR(u"<<<<<<< a\nL\n=======\nR\n>>>>>>> b\n"); }, entries));
  EXPECT_EQ(texts_by_role(entries), (std::map<int32_t, std::string>{{0, "L\n"}, {1, "R\n"}, {3, "=f.txt"}}));
  // The names are tried first: a recognised folder never reads the text.
  ASSERT_TRUE(recognize_conflict_file(
      QEL_STR(u"f.txt"), names({"f.txt", "f.txt.mine", "f.txt.r1"}),
      []() -> QelDescStr { throw QelError(1001); }, entries));
  EXPECT_EQ(files_by_role(entries).at(0), "f.txt.mine");
  // The vector still holds the entries of the call before, so the empty check below also proves
  // that a failed recognition clears them.
  EXPECT_FALSE(recognize_conflict_file(QEL_STR(u"f.txt"), names({"f.txt"}), [] { return QEL_STR(u"plain\n"); },
                                       entries));
  EXPECT_TRUE(entries.empty());
}

// Triples that differ only inside one conflict: the merged file with its
// markers must give back each input byte for byte.
TEST(ConflictFiles, MergeToolBlocksParseBackIntoTheirInputs) {
  TempFolder temp;
  const std::string& t = temp.path;
  // Unchanged lines before and after keep the difference to a single conflict and show that common
  // text returns to all three sides.
  const std::string head = "line 1\nline 2\nline 3\n";
  const std::string tail = "line 7\nline 8\n";
  struct Triple {
    std::string mine, base, theirs;
  };
  // The second triple has nothing in the base where both sides insert lines, so the base section
  // is empty. The third has no common line, so the block spans the whole file.
  const std::vector<Triple> triples = {
      {head + "mine A\nmine B\n" + tail, head + "base\n" + tail, head + "theirs\n" + tail},
      {head + "mine\n" + tail, head + tail, head + "theirs X\ntheirs Y\n" + tail},
      {"only mine\n", "base\n", "only theirs\nand more\n"},
  };
  int n = 0;
  for (const Triple& triple : triples) {
    // Each triple gets its own numbered folder, so the listing passed to the recognition never
    // contains files of another triple.
    const std::string dir = t + "/" + std::to_string(n++);
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    write_file(dir + "/mine", triple.mine);
    write_file(dir + "/base", triple.base);
    write_file(dir + "/theirs", triple.theirs);
    // Both tools take the files in the order mine, base, theirs. Running them inside the folder
    // with bare names matters too, because they write the names as given into the markers, and the
    // left label is compared with "mine" below.
    const std::vector<std::string> tools = {
        "cd '" + dir + "' && git merge-file --diff3 -p mine base theirs > merged.git",
        "cd '" + dir + "' && diff3 -m mine base theirs > merged.diff3",
    };
    for (const std::string& tool : tools) {
      int status = 0;
      (void)command_output(tool, &status);
      // Both tools report a merge with a single conflict by exit status 1. A 0 would mean there is
      // no block to parse, and a higher value trouble with the tool.
      ASSERT_EQ(status, 1) << tool << ": one conflict";
    }
    for (const std::string& merged : {std::string("merged.git"), std::string("merged.diff3")}) {
      std::vector<SQxConflictSource> entries;
      // The folder holds no sister of the merged file, so the names give no match and the text is
      // read through the callback.
      ASSERT_TRUE(recognize_conflict_file(desc(merged), list_folder(dir),
                                          [&] { return desc(read_file(dir + "/" + merged)); }, entries))
          << merged;
      std::map<int32_t, std::string> by_role = texts_by_role(entries);
      ASSERT_EQ(by_role.size(), 4u) << merged;
      write_file(dir + "/got.0", by_role[0]);
      write_file(dir + "/got.1", by_role[1]);
      write_file(dir + "/got.2", by_role[2]);
      // The roles do not follow the order of the tool arguments: 0 is mine, 1 is theirs and 2 is
      // base. cmp looks at bytes, so a lost or added line end fails here.
      EXPECT_EQ(system(("cmp -s '" + dir + "/got.0' '" + dir + "/mine'").c_str()), 0) << merged;
      EXPECT_EQ(system(("cmp -s '" + dir + "/got.1' '" + dir + "/theirs'").c_str()), 0) << merged;
      EXPECT_EQ(system(("cmp -s '" + dir + "/got.2' '" + dir + "/base'").c_str()), 0) << merged;
      EXPECT_EQ(by_role[3], "=" + merged);
      for (const SQxConflictSource& e : entries)
        if (e.role == kConflictRoleLeft) {
          EXPECT_EQ(text(e.label), "mine") << merged;
        }
    }
  }
}

// A real working copy: two checkouts of one repository, the same line
// changed in both, the second updated with the conflict postponed.
TEST(ConflictFiles, SubversionWorkingCopy) {
  int found = 0;
  (void)command_output("command -v svn >/dev/null && command -v svnadmin >/dev/null", &found);
  if (found != 0) GTEST_SKIP() << "no Subversion (scripts/install-deps)";
  TempFolder temp;
  const std::string& t = temp.path;
  // The private config folder keeps the user's own settings out of the run, and non-interactive
  // mode turns a prompt into an error where the test would otherwise hang.
  const std::string svn = "svn --non-interactive --config-dir '" + t + "/config' --username tester";
  // set -e ends the script at the first failing step, so the status check below covers all of
  // them. Revision 1 adds the file and reaches both checkouts, revision 2 changes its second line
  // from one, and the update of two then meets a local change of that line. That makes r1 the
  // ancestor and r2 the incoming side.
  const std::string script =
      "set -e; cd '" + t + "'; svnadmin create repo; " + svn + " checkout -q file://" + t + "/repo one; " + svn +
      " checkout -q file://" + t + "/repo two; printf 'a\\nb\\nc\\n' > one/notes.txt; " + svn +
      " add -q one/notes.txt; " + svn + " commit -q -m added one; " + svn + " update -q two; " +
      "printf 'a\\nB from one\\nc\\n' > one/notes.txt; " + svn + " commit -q -m changed one; " +
      "printf 'a\\nb from two\\nc\\n' > two/notes.txt; " + svn + " update -q --accept postpone two; " + svn +
      " status two";
  int status = 0;
  const std::string out = command_output("(" + script + ") 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_NE(out.find("C       two/notes.txt"), std::string::npos) << out;
  const std::string wc = t + "/two";
  const std::vector<QelDescStr> listing = list_folder(wc);

  for (const char* opened : {"notes.txt", "notes.txt.mine"}) {
    std::vector<SQxConflictSource> entries;
    // The callback returns an empty text, so only the names can lead to a match, both from the
    // conflicted file and from its .mine sister.
    ASSERT_TRUE(recognize_conflict_file(desc(opened), listing, [] { return QelDescStr(); }, entries)) << opened;
    EXPECT_EQ(files_by_role(entries), (std::map<int32_t, std::string>{{0, "notes.txt.mine"},
                                                                      {1, "notes.txt.r2"},
                                                                      {2, "notes.txt.r1"},
                                                                      {3, "notes.txt"}}))
        << opened;
  }
  // The markers Subversion wrote into the file give the same three sides.
  std::vector<SQxConflictSource> entries;
  ASSERT_TRUE(parse_conflict_markers(QEL_STR(u"notes.txt"), desc(read_file(wc + "/notes.txt")),
                                     qx_conflict_marker_styles()[0], entries));
  const std::map<int32_t, std::string> sides = texts_by_role(entries);
  // The sides rebuilt from the markers must equal the whole files Subversion put beside them. at()
  // throws if a role is missing, so a block without a base section can't pass unnoticed.
  EXPECT_EQ(sides.at(0), read_file(wc + "/notes.txt.mine"));
  EXPECT_EQ(sides.at(1), read_file(wc + "/notes.txt.r2"));
  EXPECT_EQ(sides.at(2), read_file(wc + "/notes.txt.r1"));
  EXPECT_EQ(sides.at(3), "=notes.txt");
}

}  // namespace
