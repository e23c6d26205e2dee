// The SAX-style reader: its edge cases, its features, a long input read in
// pieces, and its events against Python's xml.sax on well-formed inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_output.h"
#include "extractor_runs.h"
#include "foundation/io/qel_byte_stream.h"
#include "sax_record.h"

namespace {

using Qel::SAX::InputSource;
using Qel::SAX::XMLReader;
using sax_test::Recorder;
using sax_test::text;
using sax_test::utf8;
using Events = std::vector<std::string>;

// What one parse leaves behind, copied out of the recorder and the reader because both live only
// inside parse_text.
struct Parsed {
  Events events;
  Events errors;
  std::string sources;
  // Names of the elements still open when the input ended, outermost first; empty for a balanced
  // document.
  Events open;
};

// One recorder serves as content handler and as error handler, so events and errors of a single
// pass land in the same object. The resolve feature is set explicitly both ways, which keeps the
// tests that use this helper independent of the reader's default.
Parsed parse_text(const QelDescStr& input, bool resolve = true) {
  Recorder recorder;
  XMLReader reader;
  reader.setContentHandler(&recorder);
  reader.setErrorHandler(&recorder);
  // The sources field is compared in the test of elements left open, so raw output is switched on
  // for every parse made here.
  reader.setFeature(QelDescStr(Qel::SAX::features::output_source), true);
  reader.setFeature(QelDescStr(Qel::SAX::features::resolve_entities), resolve);
  InputSource source;
  source.set_text(input);
  reader.parse(source);
  Parsed parsed{recorder.events, recorder.errors, recorder.sources, {}};
  // The stack is read after parse has returned: whatever the input never closed is still on it.
  for (uint32_t i = 0; i < reader.open_elements().count(); ++i)
    parsed.open.push_back(utf8(*reader.open_elements().get(i)));
  return parsed;
}

Parsed parse(const std::string& input, bool resolve = true) { return parse_text(text(input), resolve); }

// Each case is a document of its own with the full list of events and the full list of errors it
// must give. An attribute with a problem is missing from its start event, but the element is still
// reported: a blank before "=" in the second case yields "S a" and one error.
TEST(SaxReader, ReportsItemsAndTheFiveProblemsAsTheyCome) {
  struct Case {
    const char* input;
    Events events;
    Events errors;
  };
  // In the recorded events S is a start tag with its attributes, E an end tag, C character data,
  // and P a processing instruction as target, bar and data.
  const Case cases[] = {
      {R"(<a x="1" y='2'/>)", {"S a x=1 y=2", "E a"}, {}},
      {R"(<a x = "1">)", {"S a"}, {"1117 name not followed by '='"}},
      {R"(<a x="1">)", {"S a x=1"}, {}},
      {"<a>", {"S a"}, {}},
      {"<a\n\tx='1'\n/>", {"S a x=1", "E a"}, {}},
      {R"(<a x="1" 2y="3">)", {"S a x=1"}, {"1117 missing attribute name"}},
      {R"(<a x='1<2'>)", {"S a"}, {"1117 value for attribute x not well-formed"}},
      {R"(<a x=1>)", {"S a"}, {"1117 value for attribute x not well-formed"}},
      // Markup the end of the input cuts is text.
      {R"(<a x="1)", {"C <a x=\"1"}, {}},
      {"a&amp;b&#65;&#x42;", {"C a&bAB"}, {}},
      {"&#xE9;&#20013;&#x1F600;", {"C \u00e9\u4e2d\U0001F600"}, {}},
      {"a&amp b", {"C a&amp b"}, {"1117 missing trailing ';' in character entity for attribute "}},
      {"&#12z;", {"C &#12z;"}, {"1117 bad syntax in entity '&#12z;' for attribute "}},
      // Only the five predefined names: any other stays as written.
      {"x&nbsp;y", {"C x&nbsp;y"}, {"1117 bad syntax in entity '&nbsp;' for attribute "}},
      {"&#x110000;", {"C &#x110000;"}, {"1117 bad syntax in entity '&#x110000;' for attribute "}},
      {R"(<a v="x&amp;y&#233;" w="&bogus;"/>)",
       {"S a v=x&y\u00e9 w=&bogus;", "E a"},
       {"1117 bad syntax in entity '&bogus;' for attribute w"}},
      {"<![CDATA[x<y&amp;]]>", {"C x<y&amp;"}, {}},
      // A mismatching end tag closes the innermost element silently; one
      // with nothing open is ignored.
      {"<a></b>", {"S a"}, {}},
      {"</x><a><b></a>z</a>", {"S a", "S b", "C z", "E a"}, {}},
      {"<?pi some data?>", {"P pi| some data?>"}, {}},
      {R"(<?XML version="1.0"?><?xml-stylesheet href="s"?>)", {}, {}},
      {"<!DOCTYPE d [ <!ENTITY e \"x\"> text ]><r>t</r>", {"S r", "C t", "E r"}, {}},
      {"<!DOCTYPE d><!-- c --><r/>", {"S r", "E r"}, {}},
  };
  for (const Case& c : cases) {
    // A new reader per case, so an element left open by one input cannot affect the next.
    const Parsed parsed = parse(c.input);
    EXPECT_EQ(parsed.events, c.events) << c.input;
    EXPECT_EQ(parsed.errors, c.errors) << c.input;
  }
}

// Neither a nor b is closed, so no E event may appear and both names must remain on the stack. The
// declaration and the comment give no event at all, yet they show up in the sources.
TEST(SaxReader, ElementsLeftOpenStayOnTheStackAndEveryItemReachesTheSource) {
  const std::string input = "<?xml version=\"1.0\"?><a x='&lt;'><!-- note --><b>t&amp;u<![CDATA[v]]>";
  const Parsed parsed = parse(input);
  EXPECT_EQ(parsed.events, (Events{"S a x=<", "S b", "C t&uv"}));
  EXPECT_EQ(parsed.open, (Events{"a", "b"}));
  // Character data as handed over (decoded), every other item raw.
  EXPECT_EQ(parsed.sources, "<?xml version=\"1.0\"?><a x='&lt;'><!-- note --><b>t&u<![CDATA[v]]>");
  // Without reference decoding character data and values stay as written.
  const Parsed raw = parse(input, false);
  EXPECT_EQ(raw.events, (Events{"S a x=&lt;", "S b", "C t&amp;uv"}));
  // Character data is the one item that decoding changes in the sources, so without decoding they
  // add up to the input itself.
  EXPECT_EQ(raw.sources, input);
}

TEST(SaxReader, AnAbsentAttributeIsTheNullValueItselfNotItsText) {
  // The attributes are examined inside the callback, where the reader hands them over, and the
  // answers are kept in fields for the checks after the parse.
  struct Probe final : Qel::SAX::ContentHandler {
    void add_ref() override {}
    void release() override {}
    void startElement(const QelDescStr&, const QelDescStr&, const QelDescStr&,
                      Qel::SAX::Attributes& attributes) override {
      const QelDescStr present = attributes.getValue(QEL_STR("v"));
      const QelDescStr absent = attributes.getValue(QEL_STR("w"));
      present_is_absent = attributes.is_absent(present);
      absent_is_absent = attributes.is_absent(absent);
      // The value of v decodes to "<null value>", the very text of the reader's null value, so
      // comparing text would call a present attribute absent.
      same_text = utf8(present) == utf8(absent);
      index_of_absent = attributes.getIndex(QEL_STR("w"));
      // The element has two attributes, so index 5 lies past the end and -1 before the start; both
      // must give the null value.
      name_outside = attributes.is_absent(attributes.getQName(5)) && attributes.is_absent(attributes.getValue(-1));
      type = utf8(attributes.getType(0));
      // An empty value is still a value: e="" must not be confused with a missing attribute.
      empty_is_present = !attributes.is_absent(attributes.getValue(QEL_STR("e")));
    }
    // Every field starts with the answer that fails its check, so the test also fails if
    // startElement is not called.
    bool present_is_absent = true, absent_is_absent = false, same_text = false, name_outside = false;
    bool empty_is_present = false;
    int64_t index_of_absent = 0;
    std::string type;
  } probe;
  XMLReader reader;
  reader.setContentHandler(&probe);
  InputSource source;
  source.set_text(text(R"(<a v="&lt;null value&gt;" e=""/>)"));
  reader.parse(source);
  EXPECT_FALSE(probe.present_is_absent);
  EXPECT_TRUE(probe.absent_is_absent);
  EXPECT_TRUE(probe.same_text);  // only the identity tells them apart
  EXPECT_EQ(probe.index_of_absent, -1);
  EXPECT_TRUE(probe.name_outside);
  EXPECT_EQ(probe.type, "CDATA");
  EXPECT_TRUE(probe.empty_is_present);
  EXPECT_EQ(reader.null_value.get_encoding(), QelEncoding::us_ascii);
}

// Two features are fixed and accept only the value they already have; three can be switched. An
// unknown identifier is a different exception from an unsupported value.
TEST(SaxReader, FeaturesByTheirExactIdentifiers) {
  XMLReader reader;
  const QelDescStr prefixes(Qel::SAX::features::namespace_prefixes);
  const QelDescStr namespaces(Qel::SAX::features::namespaces);
  EXPECT_EQ(utf8(namespaces), "http://xml.org/sax/features/namespace");
  EXPECT_FALSE(reader.getFeature(prefixes));
  EXPECT_TRUE(reader.getFeature(namespaces));
  reader.setFeature(prefixes, false);
  reader.setFeature(namespaces, true);
  EXPECT_THROW(reader.setFeature(prefixes, true), Qel::SAX::SAXNotSupportedException);
  EXPECT_THROW(reader.setFeature(namespaces, false), Qel::SAX::SAXNotSupportedException);
  // Each feature is flipped from whatever it holds, so the loop proves that the value is stored
  // without relying on a default.
  for (const QelStrLiteral& stored :
       {Qel::SAX::features::normalize, Qel::SAX::features::resolve_entities, Qel::SAX::features::output_source}) {
    const QelDescStr identifier(stored);
    const bool was = reader.getFeature(identifier);
    reader.setFeature(identifier, !was);
    EXPECT_EQ(reader.getFeature(identifier), !was) << utf8(identifier);
  }
  try {
    (void)reader.getFeature(QEL_STR(u"http://xml.org/sax/features/namespaces"));
    ADD_FAILURE() << "the plural is not a feature here";
  } catch (const Qel::SAX::SAXNotRecognizedException& e) {
    EXPECT_EQ(e.code(), QEL_ERR_BAD_FORMAT);
  }
  try {
    reader.setFeature(QEL_STR(u"https://bivane.invalid/sax/features/validation"), true);
    ADD_FAILURE() << "unknown feature accepted";
  } catch (const Qel::SAX::SAXNotRecognizedException& e) {
    EXPECT_EQ(e.code(), QEL_ERR_BAD_FORMAT);
  }
  // The throw itself is already demanded above; this block only looks at the code the exception
  // carries.
  try {
    reader.setFeature(namespaces, false);
  } catch (const Qel::SAX::SAXNotSupportedException& e) {
    EXPECT_EQ(e.code(), QEL_ERR_NOT_SUPPORTED);
  }
}

// A long document whose items cross the stream's blocks of 16384 units, read
// through a text stream, gives the events of the same text read whole; so
// does the same text in UTF-16.
TEST(SaxReader, AStreamReadInPiecesGivesTheEventsOfTheWholeText) {
  std::string xml = "<doc>";
  // Each paragraph holds a reference, a character beyond 16 bits, a CDATA section and multi-byte
  // characters, so block ends can fall inside many kinds of item.
  for (int i = 0; i < 3000; ++i)
    xml += "<p n=\"" + std::to_string(i) + "\" t='caf\u00e9 &amp; \u4e2d'>line " + std::to_string(i) +
           " &#x1F600; <![CDATA[<raw>]]></p>";
  xml += "</doc>";
  ASSERT_GT(xml.size(), 3u * 16384);
  const Parsed whole = parse(xml);
  // Two events for doc and three for each paragraph: start, one joined run of text, end. That
  // makes 9002.
  ASSERT_EQ(whole.events.size(), 2u + 3000u * 3u);
  EXPECT_TRUE(whole.errors.empty());

  QelByteStream stream;
  stream.attach_memory(xml.data(), xml.size());
  const QelTextStreamReader text_reader(QelByteStreamIter(&stream, 0), QelEncoding::utf8, false);
  Recorder recorder;
  // Only the content handler is set and the features keep their defaults, so equal events also
  // show that references are decoded by default.
  XMLReader reader;
  reader.setContentHandler(&recorder);
  InputSource source;
  source.set_byte_stream(text_reader);
  reader.parse(source);
  EXPECT_EQ(recorder.events, whole.events);
  // The position after the parse counts bytes of the UTF-8 input, not characters.
  EXPECT_EQ(reader.getPosition(), static_cast<int64_t>(xml.size()));

  const QelDescStr wide = text(xml).to_wide();
  // Without this check a conversion that left the text in UTF-8 would make the last comparison a
  // repeat of the first.
  ASSERT_EQ(wide.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(parse_text(wide).events, whole.events);
}

// Python's xml.sax, namespaces off, on inputs xmllint finds well-formed:
// the same start, end and character events. Known differences, kept out of
// these inputs or evened out: a processing instruction's data comes to us
// with its leading blanks and "?>"; Python normalises white space in
// attribute values and CR LF in text, and expands entities a document type
// declares; it reports no text outside the root element.
TEST(SaxReader, EventsEqualPythonsOnWellFormedInputs) {
  extractor_test::Sandbox box;
  const std::vector<std::string> inputs = {
      R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="urn:w"><w:body><w:p w:rsidR="00A1"><w:r><w:t xml:space="preserve">Hello &amp; caf)"
      "\u00e9"
      R"( </w:t></w:r></w:p><w:p/></w:body></w:document>)",
      R"(<r a='1' b="&quot;q&quot;">x<![CDATA[<y>&amp;]]>z&#65;&#x4E2D;<e/>tail<?pi  data here?></r>)",
      "<!DOCTYPE r><r>\n  <c>\u00e9\u20ac\u4e2d\U0001F600</c>\n  <!-- gone --><d k='&lt;&gt;&apos;'/>\n</r>",
  };
  std::string ours;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "in" + std::to_string(i) + ".xml";
    box.put(name, inputs[i]);
    // Checks the input itself first, so a mistake in it is not taken for a difference between the
    // two readers.
    const auto lint = box.shell("xmllint --noout " + name);
    ASSERT_EQ(lint.status, 0) << lint.err;
    // The events of all inputs are joined into one text in the order of the files.
    ours += sax_test::in_pythons_form(parse(inputs[i]).events);
  }
  box.put("judge.py", sax_test::kPythonEvents);
  // The names are written out here, so another input above also needs its file added to this
  // command, in the same order.
  const auto judged = box.shell("python3 judge.py in0.xml in1.xml in2.xml");
  ASSERT_EQ(judged.status, 0) << judged.err;
  EXPECT_EQ(ours, judged.out);
}

}  // namespace
