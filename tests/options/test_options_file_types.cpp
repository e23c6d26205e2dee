// User file types: the pattern table of Linux paths, agreement with
// Python's fnmatch and PurePosixPath.match, the record's XML judged by
// xmllint, copies, equality, and the choice of a source's file type.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "options/filetypes/options_file_type_script.h"
#include "options/filetypes/options_file_types.h"
#include "options_test_file_types.h"
#include "options_test_xml.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"
#include "xml/xml_tool_util.h"

// The wxWidgets class information lets an options object be created at run time, from the class
// attribute of a document being read or from the classes registered with a document type.
wxIMPLEMENT_DYNAMIC_CLASS(QxBvTextFileTypeOptions, SQxBivaneSpecificFileTypeOptions);
wxIMPLEMENT_DYNAMIC_CLASS(TestSignatureFileTypeOptions, SQxBivaneSpecificFileTypeOptions);

int32_t QxBvTextFileTypeOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent, bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  // The default of 4 here and in load have to agree: a tab that is left out of the document is
  // read back as the default given there.
  if (result == QEL_OK) result = serializer.write_int(element, QEL_STR(u"tab"), tab, force, 4);
  return result;
}

int32_t QxBvTextFileTypeOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (result == QEL_OK) result = serializer.read_int(element, QEL_STR(u"tab"), tab, 4);
  return result;
}

wxIMPLEMENT_DYNAMIC_CLASS(TestDocumentTypeOptions, IQxConfigurationObject);

int32_t TestDocumentTypeOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent, bool force) {
  XmlSerializer::Node* element = nullptr;
  // Each step runs only if the one before succeeded, so the caller gets the code of the first
  // failure.
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (result == QEL_OK) result = serializer.write_int(element, QEL_STR(u"level"), level, force, 0);
  if (result == QEL_OK) result = serializer.write_string(element, QEL_STR(u"note"), note, force, QelDescStr(u"", 0));
  if (result == QEL_OK && !element_name.is_empty()) serializer.end_element(element);
  return result;
}

int32_t TestDocumentTypeOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  // Members are read straight into the object, so a failure at the note leaves a level that was
  // already replaced.
  if (result == QEL_OK) result = serializer.read_int(element, QEL_STR(u"level"), level, 0);
  if (result == QEL_OK) result = serializer.read_string(element, QEL_STR(u"note"), note, QelDescStr(u"", 0));
  return result;
}

bool TestSignatureFileTypeOptions::matches_content(IQxFileTypeSource& source) {
  const std::span<const uint8_t> bytes = source.leading_bytes();
  // The length is tested first so that the comparison cannot run past the end. A source that
  // offers only "SIG" has 3 bytes and does not match.
  return bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "SIG!");
}

// Registers the four types on the first call only. The static local keeps the answers, so all
// tests share the same pointers and may compare document types by address.
const TestDocumentTypes& test_document_types() {
  static const TestDocumentTypes types = [] {
    SQxRegisteredDocumentType texts{QEL_STR(u"texts"), QEL_STR(u"Text"), QEL_STR(u"Texts"), wxCLASSINFO(TestDocumentTypeOptions),
                                    wxCLASSINFO(QxBvTextFileTypeOptions), false, 1};
    SQxRegisteredDocumentType binaries{QEL_STR(u"binaries"), QEL_STR(u"Binary"), QEL_STR(u"Binaries"), wxCLASSINFO(TestDocumentTypeOptions),
                                       wxCLASSINFO(TestSignatureFileTypeOptions), false, 2};
    // The one type registered with true where the others have false; the script constructor
    // refuses it as a collection comparison type. Neither it nor images has a class for file type
    // options.
    SQxRegisteredDocumentType folders{QEL_STR(u"folders"), QEL_STR(u"Folder"), QEL_STR(u"Folders"), wxCLASSINFO(TestDocumentTypeOptions), nullptr,
                                      true, 3};
    SQxRegisteredDocumentType images{QEL_STR(u"images"), QEL_STR(u"Image"), QEL_STR(u"Images"),
                                     wxCLASSINFO(TestDocumentTypeOptions), nullptr, false, 4};
    return TestDocumentTypes{qx_register_document_type(texts), qx_register_document_type(binaries),
                             qx_register_document_type(folders), qx_register_document_type(images)};
  }();
  return types;
}

// Makes a file type ready for use. Setting a document type also supplies default options of its
// registered class, which is why callers may cast options without creating them. A null type is
// accepted and serves the test of unknown types.
QelSerializableSmartPtr<SQxBivaneFileTypesOptions> make_file_type(const SQxRegisteredDocumentType* type,
                                                                  const std::string& patterns,
                                                                  const std::string& label, bool active) {
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> file_type(new SQxBivaneFileTypesOptions);
  file_type->set_document_type(type);
  file_type->patterns = xml_test::utf8(patterns);
  file_type->label = xml_test::utf8(label);
  file_type->active = active;
  return file_type;
}

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;

class FileTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    types = &test_document_types();
  }
  void TearDown() override { release_file_system_plugins(); }

  // Builds a new file type for each call, so no filter compiled from earlier patterns can
  // influence the answer. A pattern that does not compile throws QelError through this function.
  bool matches(const std::string& patterns, const std::string& path) {
    TestFileTypeSource source(path);
    return make_file_type(types->texts, patterns)->matches_source(source);
  }

  const TestDocumentTypes* types = nullptr;
};

TEST_F(FileTypes, PatternTableOnLinuxPaths) {
  struct Case {
    const char* patterns;
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {"", "/src/x.c", true},
      {"src/; build/", "/src/x.c", true},  // folder patterns only: the name set stays empty
      {"*.c; *.h", "/src/x.c", true},
      {"*.c; *.h", "/src/x.h", true},
      {"*.c;\n*.h", "/src/x.cpp", false},
      {"src/*.c", "/src/x.c", false},  // a folder part describes the whole path
      {"///src/*.c", "/src/x.c", true},
      {"///src/*.c", "/a/b/src/y.c", true},
      {"///src/*.c", "/a/srcs/y.c", false},
      {"*.c", "/src/X.C", false},  // exact: case mode 3 on Linux
      {"x.c", "/src/x.c", true},
      {"?.c", "/src/xy.c", false},
      {"*.c", "/src/dir.c/x.h", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.patterns, c.path), c.expected) << c.patterns << " on " << c.path;

  // Relative texts, as the file type's compiled filter sees them.
  for (auto [text, expected] : {std::pair{"a/b.txt", true}, std::pair{"a/x/y/b.txt", true},
                                std::pair{"a/x/y/c.txt", false}, std::pair{"b/a/b.txt", false}}) {
    // 3 is the exact case mode named in the table above. The three slashes inside the pattern span
    // any number of steps, including none, so a/b.txt and a/x/y/b.txt both match. The text is
    // anchored at its start, which is why b/a/b.txt fails.
    QelNameFilter filter(3, true);
    filter.add_patterns(QEL_STR(u"a///b.txt"), true);
    EXPECT_EQ(filter.file_set().matches_file_name(utf8(text)), expected) << text;
  }
  // No URL: no match, whatever the patterns.
  TestFileTypeSource nowhere("");
  // Empty patterns accept a source that has a URL, as the table's first row shows, so only the
  // missing URL can cause this refusal.
  EXPECT_FALSE(make_file_type(types->texts, "")->matches_source(nowhere));
  // A pattern that does not compile throws when matched.
  EXPECT_THROW((void)matches("x(.c", "/x(.c"), QelError);
}

// A random text of the alphabet, length 1 to max.
std::string random_text(std::mt19937& random, const std::string& alphabet, int max) {
  std::uniform_int_distribution<int> length(1, max);
  // Both bounds are inclusive, hence the size less one. The alphabet must not be empty, or the
  // subtraction would wrap round to a huge index.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int n = length(random); n > 0; --n) out += alphabet[pick(random)];
  return out;
}

// A path step that is neither empty nor made of dots only.
std::string random_step(std::mt19937& random, const std::string& alphabet, int max) {
  // Draws again until some character is not a dot, because the steps . and .. have a meaning of
  // their own in paths. An alphabet of dots alone would never end the loop.
  for (;;) {
    std::string step = random_text(random, alphabet, max);
    if (step.find_first_not_of('.') != std::string::npos) return step;
  }
}

// Python's verdicts, one line "1" or "0" per case, for cases given as
// tab-separated "kind pattern subject" lines.
std::vector<std::string> python_verdicts(const std::string& cases) {
  // Holds both the cases and the judging script, so it has to outlive the run below. Patterns and
  // subjects must contain no tab or newline, since those separate the fields and the cases.
  xml_test::ScratchFolder folder;
  const std::string input = folder.write("cases.txt", cases);
  // fnmatchcase is the counterpart of the exact case mode. PurePosixPath.match compares a relative
  // pattern from the right end of the path, which corresponds to three leading slashes in a
  // pattern here.
  const std::string script = folder.write("judge.py",
                                          "import sys, fnmatch, pathlib\n"
                                          "for line in open(sys.argv[1]):\n"
                                          "    kind, pattern, subject = line.rstrip('\\n').split('\\t')\n"
                                          "    if kind == 'name':\n"
                                          "        ok = fnmatch.fnmatchcase(subject, pattern)\n"
                                          "    else:\n"
                                          "        ok = pathlib.PurePosixPath(subject).match(pattern)\n"
                                          "    print(1 if ok else 0)\n");
  std::istringstream answers(xml_test::run("python3 " + script + " " + input));
  std::vector<std::string> lines;
  for (std::string line; std::getline(answers, line);) lines.push_back(line);
  return lines;
}

TEST_F(FileTypes, NamePatternsAgreeWithPythonFnmatchAndPathMatch) {
  if (!xml_test::have_tool("python3")) GTEST_SKIP() << "python3 is missing";
  // The seed is fixed, so a disagreement comes back on the next run and can be studied.
  std::mt19937 random(38);
  // The alphabets are kept small so that chance matches are common enough, and they hold both a
  // and A so that differences in case are tried as well.
  const std::string name_letters = "abAB01.";
  const std::string pattern_letters = "abAB01.*?";
  struct Case {
    std::string pattern, subject;
    bool ours;
  };
  std::vector<Case> cases;
  std::string input;
  for (int n = 0; n < 400; ++n) {
    // The name becomes a step of a path and so must not be made of dots alone; the pattern below
    // is free of that limit.
    const std::string name = random_step(random, name_letters, 6);
    const std::string pattern = random_text(random, pattern_letters, 5);
    cases.push_back({pattern, name, matches(pattern, "/d/" + name)});
    input += "name\t" + pattern + "\t" + name + "\n";
  }
  for (int n = 0; n < 300; ++n) {
    std::string path, rest;
    for (int steps = std::uniform_int_distribution<int>(1, 4)(random); steps > 0; --steps)
      path += "/" + random_step(random, "ab0.", 3);
    for (int steps = std::uniform_int_distribution<int>(1, 3)(random); steps > 0; --steps)
      rest += (rest.empty() ? "" : "/") + random_step(random, "ab0.*?", 3);
    cases.push_back({"///" + rest, path, matches("///" + rest, path)});
    input += "path\t" + rest + "\t" + path + "\n";
  }
  const std::vector<std::string> verdicts = python_verdicts(input);
  // Stops before the loop if the script ended early, because the verdicts are paired with the
  // cases by index.
  ASSERT_EQ(verdicts.size(), cases.size());
  int agreed = 0, matched = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].ours ? "1" : "0", verdicts[i]) << "pattern " << cases[i].pattern << " on " << cases[i].subject;
    agreed += (cases[i].ours ? "1" : "0") == verdicts[i];
    matched += cases[i].ours;
  }
  // The generated cases hold matches as well as misses.
  EXPECT_GT(matched, 40);
  // There are 400 name cases and 300 path cases. More than 40 and fewer than 660 matches out of
  // 700 leave at least 41 cases on each side, so a matcher that always gave the same answer could
  // not pass.
  EXPECT_LT(matched, 660);
}

TEST_F(FileTypes, XmlFormRoundTripsAndPassesXmllint) {
  // The label contains angle brackets, which have to be escaped for the text to remain well-formed
  // XML and to come back unchanged.
  auto file_type = make_file_type(types->texts, "*.c; *.h", "C <sources>");
  // 8 is not the default of 4, so the attribute has to appear in the document.
  static_cast<QxBvTextFileTypeOptions*>(file_type->options.get())->tab = 8;
  XmlSerializer out;
  ASSERT_EQ(file_type->save(out, QEL_STR(u"value"), nullptr, false), QEL_OK);
  const std::string text = bytes(out.to_text());
  xml_test::expect_well_formed({text});
  if (xml_test::have_tool("xmllint")) {
    EXPECT_EQ(options_test::xpath(text, "string(/value/@label)"), "C <sources>");
    EXPECT_EQ(options_test::xpath(text, "string(/value/options/@class)"), "QxBvTextFileTypeOptions");
    EXPECT_EQ(options_test::xpath(text, "string(/value/options/@tab)"), "8");
  }
  // The four attributes are written whatever their values.
  SQxBivaneFileTypesOptions empty;
  XmlSerializer empty_out;
  // The object is as constructed and writing is not forced, so the expected text also fixes the
  // initial values: active is yes, the three texts are empty, and without options there is no
  // child element.
  ASSERT_EQ(empty.save(empty_out, QEL_STR(u"value"), nullptr, false), QEL_OK);
  EXPECT_EQ(bytes(empty_out.to_text()), "<value active=\"yes\" label=\"\" patterns=\"\" document_type_id=\"\" />");

  SQxBivaneFileTypesOptions read;
  ParsedDocument document(text);
  // With an empty element name the members are read from the given node itself, here the
  // document's top element, and not from a child of it.
  ASSERT_EQ(read.load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  EXPECT_TRUE(read.is_equal(*file_type));
  // Compares addresses: the id in the document has to be resolved to the registered entry.
  EXPECT_EQ(read.document_type, types->texts);
}

TEST_F(FileTypes, ReadingResolvesTheTypeKeepsForeignOptionsAndUnknownTypes) {
  // Without "options" the document type's defaults.
  {
    SQxBivaneFileTypesOptions read;
    ParsedDocument document("<v active='no' label='L' patterns='*.c' document_type_id='texts'/>");
    ASSERT_EQ(read.load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
    EXPECT_FALSE(read.active);
    // The cast answers null for another class, so this has to hold before the static_cast below
    // may be used.
    ASSERT_NE(qel_object_cast<QxBvTextFileTypeOptions>(read.options.get()), nullptr);
    EXPECT_EQ(static_cast<QxBvTextFileTypeOptions*>(read.options.get())->tab, 4);
  }
  // Options of another document type's class are kept.
  {
    SQxBivaneFileTypesOptions read;
    ParsedDocument document(
        "<v active='yes' label='L' patterns='' document_type_id='texts'>"
        "<options class='TestSignatureFileTypeOptions'/></v>");
    ASSERT_EQ(read.load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
    EXPECT_NE(qel_object_cast<TestSignatureFileTypeOptions>(read.options.get()), nullptr);
  }
  // A type this program does not know: kept, written back as read, never
  // chosen.
  {
    const std::string text = "<v active=\"yes\" label=\"L\" patterns=\"\" document_type_id=\"spreadsheets\" />";
    // Created on the heap, unlike the records in the blocks above, because it becomes a member of
    // a counted list further down.
    auto read = make_file_type(nullptr, "");
    ParsedDocument document(text);
    ASSERT_EQ(read->load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
    EXPECT_EQ(read->document_type, nullptr);
    XmlSerializer out;
    ASSERT_EQ(read->save(out, QEL_STR(u"v"), nullptr, false), QEL_OK);
    // The id has to survive although document_type is null, so the record keeps the text it read
    // and does not take it from the type when saving.
    EXPECT_EQ(bytes(out.to_text()), text);
    auto list = qx_new_file_type_list();
    list->set_member_by_number(0, read.get());
    TestFileTypeSource source("/src/x.c");
    // The entry is active and its empty patterns would accept this source, so only the unresolved
    // type can keep it from being chosen.
    EXPECT_TRUE(qx_is_null_guid(choose_file_type(*list, source)));
  }
  // Failures: each missing attribute, a bad flag, an unusable class.
  for (const char* text : {"<v label='L' patterns='' document_type_id='texts'/>",
                           "<v active='yes' patterns='' document_type_id='texts'/>",
                           "<v active='yes' label='L' document_type_id='texts'/>",
                           "<v active='yes' label='L' patterns=''/>", "<v active='1' label='L' patterns='' document_type_id='texts'/>",
                           "<v active='yes' label='L' patterns='' document_type_id='texts'><options class='NoSuch'/></v>",
                           "<v active='yes' label='L' patterns='' document_type_id='texts'><options class='wxTimer'/></v>"}) {
    SQxBivaneFileTypesOptions read;
    ParsedDocument document(text);
    // A flag has to be yes or no, so '1' is refused. NoSuch names no class at all, while wxTimer
    // is a wxWidgets class that cannot serve as options. All of these end in the same code as a
    // missing attribute.
    EXPECT_EQ(read.load(document.serializer(), QelDescStr(), document.top()), QEL_ERR_BAD_FORMAT) << text;
  }
  {
    SQxBivaneFileTypesOptions read;
    ParsedDocument document("<v patterns=''/>");
    (void)read.load(document.serializer(), QelDescStr(), document.top());
    EXPECT_TRUE(options_test::description_cleared());
  }
}

TEST_F(FileTypes, CopiesEqualityAndModeOne) {
  auto original = make_file_type(types->texts, "*.c");
  TestFileTypeSource c_file("/src/x.c"), h_file("/src/x.h");
  EXPECT_TRUE(original->matches_source(c_file));  // compiles the patterns

  auto copy = make_file_type(types->texts, "*.h");
  // Makes the copy compile its own *.h first. The checks after copy_from then show that an already
  // compiled filter is given up along with the old patterns; a stale one would still accept x.h.
  EXPECT_TRUE(copy->matches_source(h_file));
  copy->copy_from(*original);
  EXPECT_TRUE(copy->matches_source(c_file));
  EXPECT_FALSE(copy->matches_source(h_file));
  // The options are duplicated and not shared, otherwise the change of tab below would alter the
  // original too and the two would stay equal.
  EXPECT_NE(copy->options.get(), original->options.get());
  EXPECT_TRUE(copy->is_equal(*original));

  static_cast<QxBvTextFileTypeOptions*>(copy->options.get())->tab = 2;
  EXPECT_FALSE(copy->is_equal(*original));
  // Back to the original's value, so that active is the only difference left for the next checks.
  static_cast<QxBvTextFileTypeOptions*>(copy->options.get())->tab = 4;
  copy->active = false;
  EXPECT_FALSE(copy->is_equal(*original));
  // Mode 1 leaves active out of the comparison and mode 0 includes it. The label still counts in
  // mode 1, as the change below shows.
  EXPECT_TRUE(copy->is_equal_to_in_mode(*original, 1));
  EXPECT_FALSE(copy->is_equal_to_in_mode(*original, 0));
  copy->label = QEL_STR(u"Label");
  EXPECT_FALSE(copy->is_equal_to_in_mode(*original, 1));

  // Options on one side only differ, either way round.
  auto bare = make_file_type(types->texts, "*.c");
  bare->options.reset();
  // Asked in both directions, because a comparison that starts from its own options could overlook
  // those present only on the other side.
  EXPECT_FALSE(bare->is_equal(*original));
  EXPECT_FALSE(original->is_equal(*bare));
  // Another class is refused.
  QxBvTextFileTypeOptions not_a_file_type;
  // assign and is_equal take the general configuration interface, so a wrong class can be noticed
  // only at run time, and it is answered by an exception.
  EXPECT_THROW(copy->assign(not_a_file_type), QelError);
  EXPECT_THROW((void)copy->is_equal(not_a_file_type), QelError);

  // The script view's rows are in name order, as its lookup needs.
  EXPECT_TRUE(original->get_member_table()->rows_sorted());
}

TEST_F(FileTypes, ChoiceTakesTheFirstActiveMatchAndLoadsContentOnce) {
  // The order of the entries is the subject here. Entry 0 fits by name but is inactive, 1 fits by
  // name but also needs the bytes SIG!, 2 fails by its name, and 3 and 4 both fit a plain C
  // source, so 3 wins.
  auto list = qx_new_file_type_list();
  // The smart pointer is a temporary that ends with the statement, so from here on the list's own
  // reference keeps the member alive.
  list->set_member_by_number(0, make_file_type(types->texts, "*.c", "inactive", false).get());
  list->set_member_by_number(1, make_file_type(types->binaries, "*.c", "signed").get());
  list->set_member_by_number(2, make_file_type(types->binaries, "*.dat", "signed data").get());
  list->set_member_by_number(3, make_file_type(types->texts, "*.c", "first").get());
  list->set_member_by_number(4, make_file_type(types->texts, "*.c", "second").get());

  TestFileTypeSource plain("/src/x.c", "int x;");
  EXPECT_EQ(choose_file_type(*list, plain), list->get_member_guid_by_number(3));
  // Entry 1 has to look at the content and fails on it. The walk then goes on to entry 3 without
  // loading again.
  EXPECT_EQ(plain.loads, 1);
  TestFileTypeSource signed_source("/src/x.c", "SIG!rest");
  EXPECT_EQ(choose_file_type(*list, signed_source), list->get_member_guid_by_number(1));
  EXPECT_EQ(signed_source.loads, 1);
  // A required document type that the winner lacks: the null GUID.
  EXPECT_TRUE(qx_is_null_guid(choose_file_type(*list, plain, types->binaries)));
  EXPECT_EQ(choose_file_type(*list, plain, types->texts), list->get_member_guid_by_number(3));
  TestFileTypeSource other("/src/x.txt");
  EXPECT_TRUE(qx_is_null_guid(choose_file_type(*list, other)));
}

// Signature options that look at bytes 4 to 7 ("LONG"), so need 8.
class TestLongSignatureFileTypeOptions : public TestSignatureFileTypeOptions {
 public:
  bool matches_content(IQxFileTypeSource& source) override {
    const std::span<const uint8_t> bytes = source.leading_bytes();
    // Testing for 8 bytes first keeps both iterators inside the span; with fewer bytes the answer
    // is no match.
    return bytes.size() >= 8 && std::equal(bytes.begin() + 4, bytes.begin() + 8, "LONG");
  }
  // Tells the chooser how much to load before it asks matches_content. With the inherited count
  // the source would hold too few bytes and this class could never match.
  uint64_t content_bytes_needed() const override { return 8; }
};

TEST_F(FileTypes, ALaterEntryNeedingMoreBytesSeesThem) {
  auto list = qx_new_file_type_list();
  list->set_member_by_number(0, make_file_type(types->binaries, "*.dat", "short signature").get());
  auto long_signature = make_file_type(types->binaries, "*.dat", "long signature");
  // Replaces the options that the document type supplied, so that entries of the same type ask for
  // different numbers of bytes.
  long_signature->options.reset(new TestLongSignatureFileTypeOptions);
  list->set_member_by_number(1, long_signature.get());
  list->set_member_by_number(2, make_file_type(types->binaries, "*.dat", "short again").get());

  TestFileTypeSource source("/data/x.dat", "XXXXLONGtail");
  // Entry 0 gets the 4 bytes XXXX and fails. Entry 1 needs 8, so the source is loaded once more,
  // and bytes 4 to 7 then read LONG. Reusing the first 4 bytes would have made entry 1 fail.
  EXPECT_EQ(choose_file_type(*list, source), list->get_member_guid_by_number(1));
  EXPECT_EQ(source.loads, 2);  // 4 bytes, then 8; never for the same count twice
  TestFileTypeSource short_source("/data/x.dat", "SIG!");
  // The content matches at entry 0 and ends the walk, so the larger need of entry 1 never causes a
  // second load.
  EXPECT_EQ(choose_file_type(*list, short_source), list->get_member_guid_by_number(0));
  EXPECT_EQ(short_source.loads, 1);
}

TEST_F(FileTypes, AConvertedFileDecidesOverTheDescribedOne) {
  QxUrlPtr described = make_local_url(QEL_STR(u"/src/report.doc"), false);
  QxUrlPtr converted = make_local_url(QEL_STR(u"/tmp/qel1/report.txt"), false);
  QxUrlPtr local_copy = make_local_url(QEL_STR(u"/tmp/qel2/report.doc"), false);
  // The first pointer that is not null wins, in the order converted file, local copy, described
  // file. The answer is one of the pointers passed in, so their owners have to outlive its use.
  EXPECT_EQ(qx_effective_source_url(converted.get(), local_copy.get(), described.get()), converted.get());
  EXPECT_EQ(qx_effective_source_url(nullptr, local_copy.get(), described.get()), local_copy.get());
  EXPECT_EQ(qx_effective_source_url(nullptr, nullptr, described.get()), described.get());

  // A source without a path of its own: the empty text gives it no URL, so the override alone
  // decides which file is looked at.
  struct ConvertedSource : TestFileTypeSource {
    using TestFileTypeSource::TestFileTypeSource;
    IQxDCVFSUrl* effective_url() override { return qx_effective_source_url(converted, nullptr, described); }
    // Both pointers are borrowed from the smart pointers declared earlier in the test, which are
    // destroyed after this source.
    IQxDCVFSUrl* converted = nullptr;
    IQxDCVFSUrl* described = nullptr;
  } source("");
  source.converted = converted.get();
  source.described = described.get();
  auto list = qx_new_file_type_list();
  // *.doc stands first and would fit the described file, so an answer of entry 1 proves that the
  // converted file's name was used.
  list->set_member_by_number(0, make_file_type(types->texts, "*.doc", "documents").get());
  list->set_member_by_number(1, make_file_type(types->texts, "*.txt", "texts").get());
  EXPECT_EQ(choose_file_type(*list, source), list->get_member_guid_by_number(1));
}

TEST_F(FileTypes, IsolationRecordInXml) {
  // The constructor's true switches on both flags. After filters is turned off, the text below
  // shows file_types_options still at yes.
  SQxBivaneSharedOptionsIsolation isolation(true);
  EXPECT_EQ(isolation, SQxBivaneSharedOptionsIsolation(true));
  isolation.filters = false;
  EXPECT_NE(isolation, SQxBivaneSharedOptionsIsolation(true));
  XmlSerializer out;
  ASSERT_EQ(write_shared_options_isolation(out, nullptr, QEL_STR(u"shared_options_isolation"), isolation), QEL_OK);
  const std::string text = bytes(out.to_text());
  EXPECT_EQ(text, "<shared_options_isolation file_types_options=\"yes\" filters=\"no\" />");
  SQxBivaneSharedOptionsIsolation read;
  ParsedDocument document(text);
  // Given no parent, the element's name is looked up at the top of the document, where writing
  // without a parent had put it.
  ASSERT_EQ(read_shared_options_isolation(document.serializer(), nullptr, QEL_STR(u"shared_options_isolation"), read),
            QEL_OK);
  EXPECT_EQ(read, isolation);
  ParsedDocument partial("<i file_types_options='yes'/>");
  // filters is missing here. Both flags are required, so the record is refused and no default is
  // assumed.
  EXPECT_EQ(read_shared_options_isolation(partial.serializer(), nullptr, QEL_STR(u"i"), read), QEL_ERR_BAD_FORMAT);
}

TEST_F(FileTypes, ScriptConstructorAndView) {
  vfs_test::Interpreter interpreter;
  ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
  ASSERT_EQ(install_file_type_script_classes(interpreter.instance(), nullptr), 0);
  QelInterpreterInstance& instance = interpreter.instance();
  // Each script ends in an expression whose value is the answer. In the first row the empty label
  // and patterns leave nothing between their commas. The second row omits new, so a plain call has
  // to construct an object too. Writing document_type is ignored without an exception, as the
  // unchanged answer texts shows.
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"var t = new UserFileType('texts'); [t.active, t.document_type, t.label, t.patterns, typeof t.options].join()",
       "true,texts,,,object"},
      {"var t = UserFileType('texts'); t.patterns = '*.c'; t.label = 'C'; t.active = false; "
       "[t.patterns, t.label, t.active].join()",
       "*.c,C,false"},
      // document_type is read only.
      {"var t = new UserFileType('texts'); t.document_type = 'binaries'; t.document_type", "texts"},
      {"new UserFileType()", "throws Error: UserFileType constructor accepts one and only one parameter"},
      {"new UserFileType('texts', 1)", "throws Error: UserFileType constructor accepts one and only one parameter"},
      {"new UserFileType('folders')",
       "throws Error: UserFileType cannot be created for a collection comparison type (e.g. folders)"},
      {"new UserFileType('sheets')", "throws Error: unknown document type 'sheets'"},
      {"new UserFileType('')", "throws Error: unknown document type ''"},
  };
  for (const auto& c : cases) {
    // An exception's text: its first line, without the script's stack.
    const std::string answer = vfs_test::run_script(instance, c.script);
    // For an answer of a single line find gives npos, and substr then takes the whole text.
    EXPECT_EQ(answer.substr(0, answer.find('\n')), c.expected) << c.script;
  }
}

}  // namespace
