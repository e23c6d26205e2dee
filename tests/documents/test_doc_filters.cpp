// The external converter's options: the saved form and its read table,
// when it applies (pattern, sub-documents, output type, script), the output
// names, converter files and the script class.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "documents/doc_filters.h"
#include "documents/doc_process_list.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_document_types.h"
#include "options/records/options_encoding.h"
#include "options/records/options_source_description.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_console.h"
#include "script/qel_stack.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "xml/xml_serializer.h"

namespace {

// Goes through UTF-8 in both directions with text() below, so paths, scripts and XML can be
// written as plain literals and results compared or printed as std::string.
QelDescStr desc(const std::string& s) { return qx_from_utf8(s); }
std::string text(const QelDescStr& s) { return qx_utf8_bytes(s); }

// A failed save is reported through EXPECT, which does not stop the test, so whatever text the
// serializer holds is still returned and can be printed by the caller's own checks.
std::string saved_form(QxBivaneUserFilterOptions& options) {
  XmlSerializer serializer;
  serializer.reset(true);
  EXPECT_EQ(options.save(serializer, QEL_STR(u"filter"), nullptr, false), QEL_OK);
  return text(serializer.to_text());
}

// Text that does not parse ends here with the parser's code; otherwise the code comes from load.
// Callers see one result for both stages. The node name is the one saved_form writes under, so its
// text can be read back directly.
int32_t read_form(const std::string& xml, QxBivaneUserFilterOptions& options) {
  XmlSerializer serializer;
  if (const int32_t parsed = serializer.load_text(desc(xml)); qel_is_error(parsed)) return parsed;
  return options.load(serializer, QEL_STR(u"filter"), nullptr);
}

// The key serves as the label too. The returned pointer is what the tests hand to records and
// expectations, and more than one test registers "texts", so each works with the pointer from its
// own call.
const SQxRegisteredDocumentType* test_type(const char* key) {
  SQxRegisteredDocumentType type;
  type.key = desc(key);
  type.label = desc(key);
  return qx_register_document_type(type);
}

// A source description of a local path.
QelSerializableSmartPtr<SSourceDescription> source_of(const std::string& path) {
  // Runs on every call, which keeps the callers free of set-up but means that registering the file
  // system again has to be harmless.
  register_local_file_system_plugin();
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  // The URL pointer made here is a temporary that ends with this statement, so the source has to
  // keep its own hold on the URL.
  source->set_url(make_local_url(desc(path), false).get());
  return source;
}

// A record with just enough set to apply: a name, an application and a pattern. The other fields
// keep the defaults of a new record, among them activation 2 and the refusal of sub-documents, and
// the tests change them one at a time.
QelSerializableSmartPtr<QxBivaneUserFilterOptions> converter(const std::string& pattern) {
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> options(new QxBivaneUserFilterOptions);
  options->name = desc("conv");
  options->application = desc("/bin/cat");
  options->pattern = desc(pattern);
  return options;
}

// No file is created for the path; the decision is tested on its name. The default expectation
// asks for no output type and is not for a sub-document. The application may be null as long as no
// script has to run.
bool applies(QxBivaneUserFilterOptions& options, const std::string& path, SQxFilterExpectation expectation = {},
             QxApp* app = nullptr) {
  QelSerializableSmartPtr<SSourceDescription> source = source_of(path);
  return options.applies_to(app, source.get(), nullptr, nullptr, expectation, 5, nullptr);
}

}  // namespace

// Starts with a record whose fields differ from the defaults, then reads the smallest accepted
// form, then removes or spoils single attributes of that form to show which code load answers.
TEST(DocFilters, SavedFormRoundTripsAndItsReadTable) {
  const SQxRegisteredDocumentType* texts = test_type("texts");
  QxBivaneUserFilterOptions options;
  // A new record refuses sub-documents, while a saved form that lacks the key reads as accepting
  // them, as checked further down. The two defaults differ and must not be merged.
  EXPECT_FALSE(options.may_apply_if_as_sub_doc);
  EXPECT_EQ(options.activation(), 2);
  options.name = desc("odt2txt");
  options.application = desc("/usr/bin/odt2txt");
  options.arguments = desc("$(input) --output=$(output)");
  options.check_exit_code = true;
  options.default_success_code = 3;
  options.output_document_type = texts;
  options.set_output_naming(true, desc(".txt"), QelDescStr());
  options.set_activation_state(1);
  const std::string xml = saved_form(options);
  EXPECT_NE(xml.find("check_exit_code=\"yes\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("output_document_type=\"texts\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("active=\"1\""), std::string::npos) << xml;
  QxBivaneUserFilterOptions back;
  ASSERT_EQ(read_form(xml, back), QEL_OK);
  EXPECT_TRUE(back.is_equal(options));

  // The smallest saved form: the six required keys only.
  const std::string required =
      "<filter name=\"n\" application=\"a\" arguments=\"x\" check_exit_code=\"no\" default_success_code=\"0\" "
      "pattern=\"*.odt\"/>";
  QxBivaneUserFilterOptions minimal;
  // Set beforehand to show that load clears a field whose key is absent, instead of leaving the
  // value the record had.
  minimal.output_extension = desc("kept?");
  ASSERT_EQ(read_form(required, minimal), QEL_OK);
  EXPECT_TRUE(minimal.may_apply_if_as_sub_doc) << "an old record applies to sub-documents";
  EXPECT_TRUE(minimal.output_extension.is_empty());
  EXPECT_TRUE(minimal.include_pattern);
  EXPECT_EQ(minimal.output_document_type, nullptr);
  for (const char* key : {"name", "application", "arguments", "check_exit_code", "default_success_code", "pattern"}) {
    std::string without = required;
    // The leading space and the =" after the key keep the search from stopping inside a longer
    // name or a value. For "name", at is 7, the opening quote is at 13 and end is 15, so the 9
    // characters of the attribute, space included, are erased.
    const size_t at = without.find(std::string(" ") + key + "=\"");
    const size_t end = without.find('"', without.find('"', at) + 1);
    without.erase(at, end - at + 1);
    // A fresh record for each key, so nothing read in an earlier pass can stand in for the missing
    // attribute.
    QxBivaneUserFilterOptions record;
    EXPECT_EQ(read_form(without, record), QEL_ERR_XML_NODE) << key;
  }
  // An unknown output type reads as none; a malformed value fails.
  QxBivaneUserFilterOptions other;
  // Given a type first, so that the null found after loading proves that load reset it.
  other.output_document_type = texts;
  std::string unknown = required;
  // The last two characters are "/>", so the attribute lands just inside the end of the element.
  unknown.insert(unknown.size() - 2, " output_document_type=\"no-such-type\"");
  ASSERT_EQ(read_form(unknown, other), QEL_OK);
  EXPECT_EQ(other.output_document_type, nullptr);
  std::string bad = required;
  // The first "no" in quotes is the value of check_exit_code; the 4 characters replaced include
  // both quotes.
  bad.replace(bad.find("\"no\""), 4, "\"maybe\"");
  EXPECT_EQ(read_form(bad, other), QEL_ERR_BAD_FORMAT);
}

// Changes one condition at a time on a converter that otherwise applies, so that each refusal has
// a single cause.
TEST(DocFilters, WhenAnExternalConverterApplies) {
  const SQxRegisteredDocumentType* texts = test_type("texts");
  const SQxRegisteredDocumentType* images = test_type("images");
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> odt = converter("*.odt");
  // No particular output type is expected, but the file is being opened as a sub-document.
  const SQxFilterExpectation sub{nullptr, true};
  const struct {
    const char* path;
    SQxFilterExpectation expectation;
    bool applies;
  } cases[] = {
      {"/w/report.odt", {}, true},
      {"/w/report.txt", {}, false},
      // A working-copy conflict file matches by the name it stands for.
      {"/w/report.odt.merge-left.r12", {}, true},
      {"/w/report.odt.mine", {}, true},
      {"/w/report.odt", sub, false},  // a new record refuses sub-documents
      {"/w/report.odt", {texts, false}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(applies(*odt, c.path, c.expectation), c.applies) << c.path;

  odt->may_apply_if_as_sub_doc = true;
  EXPECT_TRUE(applies(*odt, "/w/report.odt", sub));
  // A converter that produces a folder is refused for a sub-document even though
  // may_apply_if_as_sub_doc is set.
  odt->output_is_folder = true;
  EXPECT_FALSE(applies(*odt, "/w/report.odt", sub));
  odt->output_is_folder = false;
  // An output type that differs from the one expected.
  odt->set_activation(true, desc("*.odt"), texts, QelDescStr(), false, true);
  // With an output type on the record, the expected type has to match it; an expectation without a
  // type, two lines below, accepts any.
  EXPECT_TRUE(applies(*odt, "/w/report.odt", {texts, false}));
  EXPECT_FALSE(applies(*odt, "/w/report.odt", {images, false}));
  EXPECT_TRUE(applies(*odt, "/w/report.odt", {}));
  // The pattern set anew is compiled anew.
  odt->set_activation(true, desc("*.doc"), nullptr, QelDescStr(), false, true);
  // The calls above already matched with *.odt, so a matcher kept from them would still accept
  // this path.
  EXPECT_FALSE(applies(*odt, "/w/report.odt"));
  // Never without an application, never with activation 0.
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> any = converter("*");
  any->application = QelDescStr();
  EXPECT_FALSE(applies(*any, "/w/x"));
  any->application = desc("/bin/cat");
  // The pattern and path are those just refused, which shows that the empty application was the
  // reason.
  EXPECT_TRUE(applies(*any, "/w/x"));
  any->set_activation_state(0);
  EXPECT_FALSE(applies(*any, "/w/x"));
  QelSerializableSmartPtr<SSourceDescription> no_url(new SSourceDescription);
  // Activation is switched back on so that the missing URL is the remaining reason to refuse.
  any->set_activation_state(2);
  EXPECT_FALSE(any->applies_to(nullptr, no_url.get(), nullptr, nullptr, {}, 5, nullptr));
}

// The same options object goes through four stages: an activation script without and with an
// interpreter, a script that throws, scripts for the output name, and the class that scripts use
// to build records.
TEST(DocFilters, ScriptActivationAndScriptOutputNames) {
  const SQxRegisteredDocumentType* texts = test_type("texts");
  QxHeadlessApp app;
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> options = converter("*");
  // The script returns true only if all four conditions hold, which checks the variables it is
  // given: the expected type arrives as its key, and for /w/a.odt.mine the undecorated name is
  // /w/a.odt while filename keeps the suffix.
  options->set_activation(false, QelDescStr(), nullptr,
                          desc("return expects == 'texts' && !child && undecorated_filename == '/w/a.odt' && "
                               "filename == '/w/a.odt.mine'"),
                          false, true);
  // Without an interpreter the script cannot run: logged, not applied.
  EXPECT_FALSE(applies(*options, "/w/a.odt.mine", {texts, false}, &app));
  // ASSERT rather than EXPECT, since the next line indexes the list.
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_EQ(app.errors[0].flag, 0);
  app.errors.clear();

  // Belongs to the current thread and is paired with qel_destroy_thread_interpreter at the end of
  // the test.
  app.script_runtime = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(app.script_runtime, nullptr);
  EXPECT_TRUE(applies(*options, "/w/a.odt.mine", {texts, false}, &app));
  // Without an expected type the comparison with 'texts' is false, so the script itself declines.
  // That is an ordinary answer, and the next line checks that nothing was logged for it.
  EXPECT_FALSE(applies(*options, "/w/a.odt.mine", {nullptr, false}, &app));
  EXPECT_TRUE(app.errors.empty());
  // A failing script is logged with its message and the converter skipped.
  options->script_for_activation = desc("throw 'no way'");
  EXPECT_FALSE(applies(*options, "/w/a.odt", {}, &app));
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_NE(text(app.errors[0].text).find("no way"), std::string::npos) << text(app.errors[0].text);

  // The output name of a script: a URL object, or none.
  options->set_output_naming(false, QelDescStr(), desc("return 42"));
  QxUrlPtr url;
  // A value that is not a URL object gives success with a null URL, so callers have to test the
  // pointer as well as the code.
  EXPECT_EQ(options->make_output_url(&app, desc("/w/a.odt"), url).code(), QEL_OK);
  EXPECT_FALSE(url);
  options->script_for_output_filename = desc("return undefined_name + 1");
  // A script that fails here is reported through the returned error, whose message names the
  // undefined variable, unlike the activation script, whose failure shows up in the application's
  // log.
  const QelSavedError failed = options->make_output_url(&app, desc("/w/a.odt"), url);
  EXPECT_TRUE(qel_is_error(failed.code()));
  EXPECT_NE(text(failed.get_message()).find("undefined_name"), std::string::npos) << text(failed.get_message());

  // The script class: a new record with the defaults; a script write
  // reaches the record.
  QelVariant this_value;
  this_value.set_object(app.script_runtime->get_global_object());
  // The class has to be installed before the script below can name UserProcessFilter.
  ASSERT_EQ(install_converter_classes(*app.script_runtime, nullptr), QEL_OK);
  QelVariant result;
  // The script does its own checking and throws on a mismatch, so one code covers all its steps
  // and the thrown text appears in the failure output. It also shows that a refused type key
  // leaves the earlier value in place, while null clears it to an empty string.
  const QelScriptFailure run = run_script_text(
      desc("var f = new UserProcessFilter(); f.pattern = '*.pdf'; f.application = 'x';"
           "if (f.fixed_output_extension !== true || f.may_apply_if_as_sub_doc !== false || f.name !== '') "
           "throw 'bad defaults';"
           // The output type as its key; an unknown key is refused.
           "if (f.output_document_type !== '') throw 'a type by default';"
           "f.output_document_type = 'texts';"
           "if (f.output_document_type !== 'texts') throw 'type not set';"
           "var caught = '';"
           "try { f.output_document_type = 'nope'; } catch (e) { caught = '' + (e.message || e); }"
           "if (caught.indexOf(\"unknown document type 'nope'\") < 0) throw 'caught: ' + caught;"
           "if (f.output_document_type !== 'texts') throw 'type lost';"
           "f.output_document_type = null;"
           "if (f.output_document_type !== '') throw 'type kept';"),
      app.script_runtime->scope_chain(), *app.script_runtime, this_value, nullptr, &result);
  EXPECT_EQ(run.code, 0) << text(run.message);
  qel_destroy_thread_interpreter();
}

TEST(DocFilters, FixedOutputNamesAreTemporaryAndFoldersExist) {
  register_local_file_system_plugin();
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> options = converter("*");
  QxUrlPtr file, folder;
  options->set_output_naming(true, desc(".txt"), QelDescStr());
  // A fixed extension needs no script, so the null application is enough.
  ASSERT_EQ(options->make_output_url(nullptr, desc("/w/a.odt"), file).code(), QEL_OK);
  ASSERT_TRUE(file);
  CQELFileName file_path;
  file->get_path(file_path);
  const std::string name = text(file_path.get_path());
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  struct stat info {};
  // Cutting the path at its last slash gives the parent folder, which must already exist although
  // the output file itself is not checked.
  ASSERT_EQ(::stat(name.substr(0, name.rfind('/')).c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries; 0700 leaves access to the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "outputs are named in the private folder";

  options->output_is_folder = true;
  // With an empty extension a folder output is named with .dir, and the folder itself exists once
  // the call returns.
  options->set_output_naming(true, QelDescStr(), QelDescStr());
  ASSERT_EQ(options->make_output_url(nullptr, desc("/w/a.odt"), folder).code(), QEL_OK);
  ASSERT_TRUE(folder);
  CQELFileName folder_path;
  folder->get_path(folder_path);
  const std::string dir = text(folder_path.get_path());
  EXPECT_EQ(dir.substr(dir.size() - 4), ".dir");
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(DocFilters, ConverterFileRoundTrips) {
  register_local_file_system_plugin();
  const std::string path = testing::TempDir() + "/conv.zphcv";
  EXPECT_EQ(text(converter_file_filter()), "Converter (*.zphcv)|*.zphcv");
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> options = converter("*.odt;*.ods");
  // The quotes and the > have to be escaped in XML, so the final comparison also proves that they
  // survive writing and reading.
  options->arguments = desc("\"$(input)\" > $(nake-output)");
  options->set_activation(false, QelDescStr(), nullptr, desc("return true"), false, true);
  QxUrlPtr url = make_local_url(desc(path), false);
  ASSERT_TRUE(write_converter_file(url.get(), *options));
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(content.find("<configuration-object"), std::string::npos) << content;
  EXPECT_NE(content.find("class=\"QxBivaneUserFilterOptions\""), std::string::npos) << content;

  QelSerializableSmartPtr<QxBivaneFilterList> list = qx_new_filter_list();
  ASSERT_TRUE(read_converter_file(url.get(), *list));
  // Reading adds the converter to a list instead of returning it, so it is looked up by the name
  // that converter() gave it.
  QelSerializableSmartPtr<QxBivaneFilterOptions> read = find_converter_by_name(desc("conv"), *list);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->is_equal(*options));
}
