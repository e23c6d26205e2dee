// The XML converter: names from the filter type, its saved form, when it
// applies, the remembered tags passed from pretty-print to compact runs, and
// the whole shared-mime-info database pretty-printed and compacted for
// xmllint.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_process_list.h"
#include "documents/doc_windows.h"
#include "documents/doc_xml_filter.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "options/records/options_encoding.h"
#include "xml/xml_serializer.h"

namespace {

QelDescStr desc(const std::string& s) { return qx_from_utf8(s); }
std::string text(const QelDescStr& s) { return qx_utf8_bytes(s); }

// Converts the input, passes it to the text filter in one call, and returns what came out as UTF-8
// bytes. A nonzero result is recorded with EXPECT and the text is still returned, so the caller's
// own comparison also runs and shows what was produced.
std::string run_filter(QxBivaneFilter& filter, const std::string& input) {
  QelDescStr out;
  // The downcast is unchecked and the result is dereferenced at once, so callers may pass only
  // filters that are text filters, as those made by the XML options here are.
  auto* text_filter = static_cast<QxBivaneTextFilter&>(filter).get_text_filter();
  EXPECT_EQ(QelTextFilter::filter_text(out, *text_filter, desc(input), QelTextFilter::kOneString), 0);
  return text(out);
}

// Asks the options about bytes held in memory, declared as UTF-8. The length is passed explicitly,
// so a NUL inside the bytes does not end the content early; the bytes have to stay alive until the
// call returns.
bool applies_to_bytes(QxBivaneXmlFilterOptions& options, const std::string& bytes) {
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  SEncodingProperties encoding;
  encoding.encoding = QelEncoding::utf8;
  return options.applies_to(nullptr, nullptr, &stream, &encoding, {}, 0, nullptr);
}

}  // namespace

TEST(DocXmlFilter, NamesAndTheSavedForm) {
  // The arguments are the filter type, the tag list, then reformat_all_tags, do_not_indent and
  // remember_untouched_tags. The fourth is true here so that the saved form has a "yes" to look
  // for.
  QxBivaneXmlFilterOptions pretty(0, desc("pre,code"), false, true, true);
  EXPECT_EQ(text(pretty.get_name()), "pretty-print-xml");
  EXPECT_EQ(text(QxBivaneXmlFilterOptions(1, QelDescStr(), false, false, true).get_name()), "compact-xml");
  QxBivaneXmlFilterOptions unset;
  try {
    (void)unset.get_name();
    // Reached only if get_name() returned, because a throw jumps straight to the handler.
    ADD_FAILURE() << "a record without type has a name";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(text(QelSavedError(e).get_message()), "Bad filter type for XML filter options");
  }
  // The name follows from the filter type, so setting one is refused by a throw.
  EXPECT_THROW(pretty.set_name(desc("x")), QelError);

  XmlSerializer serializer;
  serializer.reset(true);
  pretty.set_activation_state(1);
  ASSERT_EQ(pretty.save(serializer, QEL_STR(u"filter"), nullptr, false), QEL_OK);
  const std::string xml = text(serializer.to_text());
  EXPECT_NE(xml.find("filter_type=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("do_not_indent=\"yes\""), std::string::npos) << xml;
  // Parses the text with a fresh serializer each time, so nothing carries over from an earlier
  // read. Only the parsing is checked here; the result of load goes back to the caller, which
  // expects success, an error code or a throw.
  auto read = [](const std::string& form, QxBivaneXmlFilterOptions& into) {
    XmlSerializer reader;
    EXPECT_EQ(reader.load_text(desc(form)), QEL_OK);
    return into.load(reader, QEL_STR(u"filter"), nullptr);
  };
  // Starts without a type, so the name checked after loading can only come from the saved text.
  QxBivaneXmlFilterOptions back;
  ASSERT_EQ(read(xml, back), QEL_OK);
  EXPECT_TRUE(back.is_equal(pretty));
  EXPECT_EQ(text(back.get_name()), "pretty-print-xml");

  // Every member is required; a type other than 0 and 1 cannot be read.
  std::string missing = xml;
  // The blank before the attribute is removed with it, so the element stays well-formed: load_text
  // still succeeds and the error comes from load, which misses the member.
  missing.erase(missing.find(" do_not_indent="), std::string(" do_not_indent=\"yes\"").size());
  EXPECT_EQ(read(missing, back), QEL_ERR_XML_NODE) << missing;
  std::string bad = xml;
  // The 15 characters are those of filter_type="0", and the replacement has the same length, so
  // only the digit changes.
  bad.replace(bad.find("filter_type=\"0\""), 15, "filter_type=\"7\"");
  // Unlike the missing member, which comes back as an error code, the unknown type is thrown.
  EXPECT_THROW((void)read(bad, back), QelError);
}

TEST(DocXmlFilter, WhichSourcesItAppliesTo) {
  QxBivaneXmlFilterOptions options(0, QelDescStr(), false, false, true);
  // Activation 0 refuses even a declared XML text, and 1 takes text of any kind. Activation 2 goes
  // by the content: it wants the XML declaration, in either letter case and also after leading
  // white space, so the html row is taken at 1 and refused at 2.
  const struct {
    const char* content;
    int32_t activation;
    bool applies;
  } cases[] = {
      {"<?xml version=\"1.0\"?><r/>", 2, true},
      {"<?XML version=\"1.0\"?><r/>", 2, true},
      {"  \n<?xml version=\"1.0\"?><r/>", 2, true},
      {"plain words\n", 2, false},
      {"plain words\n", 1, true},
      {"<html><body/></html>", 1, true},
      {"<html><body/></html>", 2, false},
      {"<?xml version=\"1.0\"?><r/>", 0, false},
  };
  for (const auto& c : cases) {
    // One record serves every row, so its activation has to be set again before each check.
    options.set_activation_state(c.activation);
    EXPECT_EQ(applies_to_bytes(options, c.content), c.applies) << c.content << " / " << c.activation;
  }
  // Binary content never gets the converter.
  options.set_activation_state(1);
  // The explicit length keeps all 8 bytes: 5 for <?xml, the NUL and the two high bytes. Without it
  // the string would end at the NUL and hold only <?xml. Activation 1 accepts plain words, so the
  // refusal here is due to the bytes.
  EXPECT_FALSE(applies_to_bytes(options, std::string("<?xml\0\xff\xfe", 8)));
}

TEST(DocXmlFilter, CompactKeepsTheTagsTheSourcesRemembered) {
  // The left source's pretty-print remembered a and b, the right's c; the
  // compact record lists d itself. e is compacted.
  CQELList<QelRefPtr<QxBivaneFilterSideEffects>> left, right;
  left.push_back(QelRefPtr<QxBivaneFilterSideEffects>(new QxBivaneXmlFilterSideEffects(desc("a,b"))));
  right.push_back(QelRefPtr<QxBivaneFilterSideEffects>(new QxBivaneXmlFilterSideEffects(desc("c"))));
  // A side effect with no tags must add nothing to the joined list, not even a comma.
  right.push_back(QelRefPtr<QxBivaneFilterSideEffects>(new QxBivaneXmlFilterSideEffects(QelDescStr())));
  QxBivaneSideEffectLists lists;
  // The struct holds only the addresses of the two lists, which therefore have to outlive its use.
  lists.lists[0] = &left;
  lists.lists[1] = &right;
  // The tags are joined in the order of the slots, then in the order of the entries within a slot.
  EXPECT_EQ(text(collect_remembered_tags(&lists)), "a,b,c");

  QelSerializableSmartPtr<QxBivaneXmlFilterOptions> compact(
      new QxBivaneXmlFilterOptions(1, desc("d"), false, false, true));
  QelRefPtr<QxBivaneFilter> filter(compact->create_filter(3, &lists));
  const std::string out =
      run_filter(*filter, "<r>\n <a> 1 </a>\n <b> 2 </b>\n <c> 3 </c>\n <d> 4 </d>\n <e> 5 </e>\n</r>");
  // White space between elements goes everywhere, but a listed tag keeps the blanks of its own
  // text: a, b and c come from the sources and d from the record. The tag e is in neither list, so
  // its " 5 " becomes "5".
  EXPECT_EQ(out, "<r><a> 1 </a><b> 2 </b><c> 3 </c><d> 4 </d><e>5</e></r>");
  // Without remembering, only its own list counts.
  compact->remember_untouched_tags = false;
  // A new filter is made after the flag is cleared. It gets the same lists, yet the text of a is
  // now trimmed, while d is still protected by the record itself.
  QelRefPtr<QxBivaneFilter> plain(compact->create_filter(3, &lists));
  EXPECT_EQ(run_filter(*plain, "<r> <a> 1 </a> <d> 4 </d> </r>"), "<r><a>1</a><d> 4 </d></r>");
}

TEST(DocXmlFilter, EditGoesThroughTheDialogOfTheWindowRegistry) {
  CQELList<QelRefPtr<QxBivaneFilterSideEffects>> left;
  left.push_back(QelRefPtr<QxBivaneFilterSideEffects>(new QxBivaneXmlFilterSideEffects(desc("a,b"))));
  QxBivaneSideEffectLists lists;
  lists.lists[0] = &left;
  // A made-up address that is only passed through and compared; nothing here may dereference it.
  wxWindow* const parent = reinterpret_cast<wxWindow*>(0x1000);
  // Copied inside the callback so that it can be examined later. Once edit() has returned, its
  // record pointer is good for comparing addresses only.
  SQxDocumentWindowRequest seen;
  // Captured by reference, so the test can change the dialog's reply between two edits without
  // registering again.
  QelError answer{QEL_OK};
  SQxDocumentWindows windows;
  windows.open_window = [&](const QelDescStr& window, const SQxDocumentWindowRequest& request) {
    // A request for another window gets a different code, which would fail the checks on the
    // result of edit().
    if (text(window) != "xml_filter") return QelError(QEL_ERR_NOT_SUPPORTED);
    seen = request;
    // The dialog writes its copy, whatever its answer.
    auto* edited = dynamic_cast<QxBivaneXmlFilterOptions*>(request.record);
    if (!edited) return QelError(QEL_ERR_INCONSISTENT);
    edited->tags_not_to_reformat = desc("pre,code");
    edited->reformat_all_tags = edited->do_not_indent = true;
    edited->remember_untouched_tags = false;
    // Written on purpose: the record being edited has type 1, so the check after OK shows that
    // this value is not taken over.
    edited->filter_type = 0;
    return answer;
  };
  qx_register_document_windows(QEL_STR(u"texts"), windows);

  QelSerializableSmartPtr<QxBivaneXmlFilterOptions> compact(
      new QxBivaneXmlFilterOptions(1, desc("d"), false, false, true));
  // Cancelled: the record stays as it was.
  answer = QelError(QEL_ERR_CANCELED);
  EXPECT_EQ(compact->edit(parent, &lists), QEL_ERR_CANCELED);
  EXPECT_EQ(seen.value, 1);
  // The dialog is given the tags remembered by the sources, not the record's own list, which is
  // "d".
  EXPECT_EQ(text(seen.text), "a,b");
  EXPECT_EQ(seen.parent, parent);
  EXPECT_NE(seen.record, compact.get()) << "the dialog edits a copy";
  // The callback had already written "pre,code" into its copy before it answered, so this shows
  // the copy was dropped.
  EXPECT_EQ(text(compact->tags_not_to_reformat), "d");
  EXPECT_TRUE(compact->remember_untouched_tags);
  // OK: the tag list and the three flags, never the filter type.
  answer = QelError(QEL_OK);
  EXPECT_EQ(compact->edit(parent, &lists), QEL_OK);
  EXPECT_EQ(text(compact->tags_not_to_reformat), "pre,code");
  EXPECT_TRUE(compact->reformat_all_tags);
  EXPECT_TRUE(compact->do_not_indent);
  EXPECT_FALSE(compact->remember_untouched_tags);
  EXPECT_EQ(compact->filter_type, 1);
  EXPECT_EQ(text(compact->get_name()), "compact-xml");
  // The registered callback refers to local variables of this test, so it has to be removed before
  // they go out of scope.
  qx_unregister_document_windows(QEL_STR(u"texts"));
}

TEST(DocXmlFilter, PrettyPrintOfTheMimeDatabaseForXmllint) {
  std::ifstream in("/usr/share/mime/packages/freedesktop.org.xml", std::ios::binary);
  // A file that cannot be opened also gives an empty string, so the skip below covers both a
  // missing and an empty database.
  const std::string mime((std::istreambuf_iterator<char>(in)), {});
  if (mime.empty()) GTEST_SKIP() << "shared-mime-info is not installed";
  // The whole database: DOCTYPE, comments, translations and magic.
  const std::string& input = mime;
  // Has to hold before the text is cut at this position: with npos, substr would keep the whole
  // document and the appended end would make it malformed.
  ASSERT_NE(input.rfind("</mime-info>"), std::string::npos);
  // A text element whose content starts with a blank is left untouched and
  // remembered.
  const std::string marked = input.substr(0, input.rfind("</mime-info>")) + "<x-kept>  spaced  </x-kept>\n</mime-info>\n";

  QelSerializableSmartPtr<QxBivaneXmlFilterOptions> pretty(
      new QxBivaneXmlFilterOptions(0, QelDescStr(), false, false, true));
  QelRefPtr<QxBivaneFilter> filter(pretty->create_filter(0, nullptr));
  const std::string out = run_filter(*filter, marked);
  const std::string path = testing::TempDir() + "/mime-pretty.xml";
  // The temporary stream is closed at the end of the statement, so the file is complete when
  // xmllint opens it.
  std::ofstream(path, std::ios::binary) << out;
  int status = -1;
  // Error output is merged into the log so that a failure shows xmllint's messages, and --nonet
  // keeps it from fetching anything over the network.
  const std::string log = command_output("xmllint --noout --nonet '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(out.find("<x-kept>  spaced  </x-kept>"), std::string::npos);

  // Asked for after the run, because the remembered tags are found while the text is being
  // filtered.
  QelRefPtr<QxBivaneFilterSideEffects> effects = filter->get_side_effects();
  ASSERT_TRUE(effects);
  const std::string remembered = text(static_cast<QxBivaneXmlFilterSideEffects&>(*effects).remembered_tags);
  // Searched for, not compared as a whole, since elements of the installed database may be
  // remembered too.
  EXPECT_NE(remembered.find("x-kept"), std::string::npos) << remembered;

  // The compact run of the saving side keeps the remembered tags.
  CQELList<QelRefPtr<QxBivaneFilterSideEffects>> left;
  left.push_back(effects);
  QxBivaneSideEffectLists lists;
  lists.lists[0] = &left;
  QelSerializableSmartPtr<QxBivaneXmlFilterOptions> compact(
      new QxBivaneXmlFilterOptions(1, QelDescStr(), false, false, true));
  QelRefPtr<QxBivaneFilter> compactor(compact->create_filter(3, &lists));
  const std::string compacted = run_filter(*compactor, out);
  // The compact record's own tag list is empty, so only the tags remembered by the first run can
  // have protected these blanks.
  EXPECT_NE(compacted.find("<x-kept>  spaced  </x-kept>"), std::string::npos);
  const std::string compact_path = testing::TempDir() + "/mime-compact.xml";
  std::ofstream(compact_path, std::ios::binary) << compacted;
  const std::string compact_log = command_output("xmllint --noout --nonet '" + compact_path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << compact_log;

  // A run that touched every tag leaves no side effect.
  QelRefPtr<QxBivaneFilter> again(pretty->create_filter(0, nullptr));
  run_filter(*again, "<r><a>1</a></r>");
  // The result is a null pointer, not an object with an empty tag list.
  EXPECT_FALSE(again->get_side_effects());
}

TEST(DocXmlFilter, StandardConvertersComeFromTheRegisteredMaker) {
  // Has to come first, because make_xml_filter relies on the maker registered here.
  qx_register_xml_filter_maker();
  QelSerializableSmartPtr<QxBivaneFilterOptions> loading = make_xml_filter(0);
  QelSerializableSmartPtr<QxBivaneFilterOptions> saving = make_xml_filter(1);
  EXPECT_EQ(text(loading->get_name()), "pretty-print-xml");
  EXPECT_EQ(text(saving->get_name()), "compact-xml");
  // With activation 2 the loading converter goes by the content, as the table of sources above
  // shows.
  EXPECT_EQ(loading->activation(), 2);
  auto* xml = dynamic_cast<QxBivaneXmlFilterOptions*>(saving.get());
  ASSERT_NE(xml, nullptr);
  EXPECT_TRUE(xml->remember_untouched_tags);
  EXPECT_FALSE(xml->reformat_all_tags);
  // Editing needs the dialog of the window registry.
  EXPECT_EQ(xml->edit(nullptr, nullptr), QEL_ERR_NOT_SUPPORTED);
  // Clears the process-wide maker so that later tests do not inherit it.
  set_xml_filter_maker({});
}
