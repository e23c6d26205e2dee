// Streaming output: what is on the stream after each step, the text against
// to_text of the same records, xmllint --stream over a long report, and the
// tree staying small while it is written.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/io/qel_byte_stream.h"
#include "xml/xml_records.h"
#include "xml/xml_serializer.h"
#include "xml_test_util.h"
#include "xml_tool_util.h"

using Node = XmlSerializer::Node;
using xml_test::bytes;
using xml_test::stream_bytes;
using xml_test::utf8;

namespace {

const std::string kMark = "\xEF\xBB\xBF";
const std::string kDeclaration = "<?xml version=\"1.0\" ?>";

size_t tree_size(const Node& node) {
  size_t n = 1;
  for (const Node* child : node.children) n += tree_size(*child);
  return n;
}

Node* begin(XmlSerializer& s, Node* parent, const char* name) {
  Node* e = nullptr;
  EXPECT_EQ(s.begin_element(parent, QelDescStr(name, -1, QelEncoding::us_ascii), &e), 0);
  return e;
}

// One item of a report: attributes, a text member, a sub-record and a list.
void write_item(XmlSerializer& s, Node* parent, int i) {
  Node* item = begin(s, parent, "item");
  (void)s.write_int(item, QEL_STR("index"), i);
  (void)s.write_string(item, QEL_STR("name"), utf8("file <" + std::to_string(i) + "> & co"));
  (void)s.write_bool(item, QEL_STR("equal"), i % 3 == 0, false, true);
  (void)write_code_record(s, item, QEL_STR("error-state"), i % 5 == 0 ? QEL_ERR_NOT_FOUND : 0, 0);
  CQELList<QelDescStr> notes;
  if (i % 2) notes.push_back(utf8("odd"));
  (void)write_string_list(s, item, QEL_STR("notes"), notes, 0, QEL_STR("note"));
  s.end_element(item);
}

// Elements as an observer is handed them: start tags with their
// attributes, end tags, text.
struct Recorder : XmlSerializer::ElementObserver {
  std::string events;
  void start_element(const Node& element) override {
    events += "<" + bytes(element.name);
    for (const XMLite::Attribute& attribute : element.attributes)
      events += " " + bytes(attribute.name) + "=" + bytes(attribute.value);
    events += ">";
  }
  void end_element(const Node& element) override { events += "</" + bytes(element.name) + ">"; }
  void text(const Node& node) override { events += bytes(node.node_text()); }
};

// The same of a whole tree, in document order.
void outline(const Node& node, std::string& out) {
  if (node.is_text()) {
    out += bytes(node.node_text());
    return;
  }
  out += "<" + bytes(node.name);
  for (const XMLite::Attribute& attribute : node.attributes)
    out += " " + bytes(attribute.name) + "=" + bytes(attribute.value);
  out += ">";
  for (const Node* child : node.children) outline(*child, out);
  out += "</" + bytes(node.name) + ">";
}

}  // namespace

TEST(XmlStreaming, DeclarationAndSmallElement) {
  QelByteStream stream;
  XmlSerializer s;
  s.start_output(&stream, 0, true, 0);
  EXPECT_EQ(stream_bytes(stream), kMark + kDeclaration);
  Node* r = begin(s, nullptr, "r");
  ASSERT_EQ(s.write_int(r, QEL_STR("a"), 1), 0);
  s.end_element(r);
  EXPECT_EQ(stream_bytes(stream), kMark + kDeclaration + "<r a=\"1\" />");
  xml_test::expect_well_formed({stream_bytes(stream)});
  EXPECT_TRUE(s.root()->children.is_empty());
}

TEST(XmlStreaming, FinishedElementWritesEachChildAtItsEnd) {
  QelByteStream stream;
  XmlSerializer s;
  s.attach_output(QelByteStreamIter(&stream, 0), false);
  Node* r = begin(s, nullptr, "r");
  s.finish_element(r);
  EXPECT_EQ(stream_bytes(stream), "<r>");
  Node* i = begin(s, r, "i");
  EXPECT_EQ(s.current_element(), i);
  s.end_element(i);
  EXPECT_EQ(stream_bytes(stream), "<r><i/>");
  EXPECT_TRUE(r->children.is_empty());
  EXPECT_EQ(s.current_element(), r);
  s.end_element(r);
  EXPECT_EQ(stream_bytes(stream), "<r><i/></r>");
  xml_test::expect_well_formed({stream_bytes(stream)});
}

TEST(XmlStreaming, ElementNotReadyWaitsForItsParent) {
  QelByteStream stream;
  XmlSerializer s;
  s.attach_output(QelByteStreamIter(&stream, 0), false);
  Node* r = begin(s, nullptr, "r");
  Node* i = begin(s, r, "i");
  s.end_element(i);
  EXPECT_EQ(stream_bytes(stream), "");
  EXPECT_EQ(r->children.count(), 1u);
  // An element created under one that is not current stays off the stack
  // and is written with its parent.
  Node* j = begin(s, r, "j");
  EXPECT_EQ(s.current_element(), j);
  Node* k = begin(s, r, "k");
  EXPECT_EQ(s.current_element(), j);
  s.end_element(k);
  EXPECT_EQ(stream_bytes(stream), "");
  s.end_element(j);
  s.end_element(r);
  EXPECT_EQ(stream_bytes(stream), "<r><i/><j/><k/></r>");
  xml_test::expect_well_formed({stream_bytes(stream)});
}

TEST(XmlStreaming, FlushWritesTheStartTagOnceAndLaterAttributesAreLost) {
  QelByteStream stream;
  XmlSerializer s;
  s.attach_output(QelByteStreamIter(&stream, 0), false);
  Node* r = begin(s, nullptr, "r");
  ASSERT_EQ(s.write_int(r, QEL_STR("a"), 1), 0);
  s.flush_element(r);
  s.flush_element(r);
  EXPECT_EQ(stream_bytes(stream), "<r a=\"1\" ");
  ASSERT_EQ(s.write_int(r, QEL_STR("late"), 2), 0);
  EXPECT_TRUE(r->attributes.is_empty());
  (void)s.write_text(r, QEL_STR("x<y"));
  s.end_element(r);
  EXPECT_EQ(stream_bytes(stream), "<r a=\"1\" >x&lt;y</r>");
  xml_test::expect_well_formed({stream_bytes(stream)});
}

TEST(XmlStreaming, DestroyedBeforeTheEndWritesNothingMore) {
  QelByteStream stream;
  {
    XmlSerializer s;
    s.attach_output(QelByteStreamIter(&stream, 0), false);
    Node* r = begin(s, nullptr, "r");
    s.finish_element(r);
    write_item(s, r, 1);
    Node* open = begin(s, r, "open");
    (void)s.write_int(open, QEL_STR("a"), 1);
  }
  const std::string text = stream_bytes(stream);
  EXPECT_EQ(text.find("open"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("</item>"), text.size() - 7) << text;
}

TEST(XmlStreaming, StreamedTextEqualsTheTreeText) {
  // The same records written into a tree and to a stream at an offset.
  XmlSerializer tree;
  tree.reset(true);
  QelByteStream stream;
  stream.write_at(0, "HEAD", 4);
  XmlSerializer streamed;
  streamed.start_output(&stream, 0, true, 4);
  for (XmlSerializer* s : {&tree, &streamed}) {
    Node* report = begin(*s, nullptr, "report");
    (void)s->write_string(report, QEL_STR("title"), utf8("a \"b\""));
    if (s == &streamed) s->finish_element(report);
    for (int i = 0; i < 20; ++i) write_item(*s, report, i);
    Node* empty = begin(*s, report, "empty");
    s->end_element(empty);
    (void)s->write_text(report, QEL_STR("tail"));
    s->end_element(report);
  }
  const std::string text = stream_bytes(stream);
  EXPECT_EQ(text, "HEAD" + kMark + bytes(tree.to_text()));
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  xml_test::ScratchFolder folder;
  int status = -1;
  xml_test::run("xmllint --noout " + folder.write("streamed.xml", text.substr(4)) + " 2>&1", &status);
  EXPECT_EQ(status, 0);
}

TEST(XmlStreaming, LongReportStaysSmallAndPassesXmllintStream) {
  QelByteStream stream;
  size_t largest = 0;
  {
    XmlSerializer s;
    s.start_output(&stream, 0, true);
    Node* report = begin(s, nullptr, "report");
    (void)s.write_int(report, QEL_STR("items"), 100000);
    s.finish_element(report);
    for (int i = 0; i < 100000; ++i) {
      write_item(s, report, i);
      largest = std::max(largest, tree_size(*s.root()));
    }
    s.end_element(report);
    EXPECT_TRUE(s.root()->children.is_empty());
  }
  // The root and the report only, between two items.
  EXPECT_LE(largest, 2u);
  const std::string text = stream_bytes(stream);
  EXPECT_EQ(text.compare(0, kMark.size() + kDeclaration.size(), kMark + kDeclaration), 0);
  EXPECT_EQ(text.compare(text.size() - 9, 9, "</report>"), 0);
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  xml_test::ScratchFolder folder;
  int status = -1;
  const std::string path = folder.write("report.xml", text);
  const std::string errors = xml_test::run("xmllint --stream --noout " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << errors;
  const std::string count = xml_test::run("xmllint --xpath 'count(/report/item)' " + path);
  EXPECT_EQ(count.substr(0, 6), "100000");
}

// Children that ended while their parent could not be written yet keep
// their place: a later sibling, written as soon as it ends, follows them.
// Each case is run into a tree and to a stream; the stream must hold the
// tree's text, in document order, and pass xmllint.
TEST(XmlStreaming, ChildrenEndedBeforeTheirParentWasFinishedKeepTheirOrder) {
  using Steps = void (*)(XmlSerializer&);
  struct Case {
    const char* what;
    Steps steps;
    const char* expected;
  };
  const Case cases[] = {
      {"a header child ended, the parent finished, then more children",
       [](XmlSerializer& s) {
         Node* r = begin(s, nullptr, "report");
         Node* meta = begin(s, r, "meta");
         Node* role = begin(s, meta, "left");
         (void)s.write_int(role, QEL_STR("n"), 1);
         s.end_element(role);
         s.end_element(meta);
         (void)s.write_string(r, QEL_STR("type"), QEL_STR("x"));
         s.finish_element(r);
         Node* options = begin(s, r, "options");
         s.end_element(options);
         Node* statistics = begin(s, r, "statistics");
         (void)s.write_int(statistics, QEL_STR("c"), 2);
         s.end_element(statistics);
         s.end_element(r);
       },
       "<report type=\"x\" ><meta><left n=\"1\" /></meta><options/><statistics c=\"2\" /></report>"},
      {"two ended children, the second with text, a third after the finish",
       [](XmlSerializer& s) {
         Node* r = begin(s, nullptr, "r");
         s.end_element(begin(s, r, "a"));
         Node* b = begin(s, r, "b");
         (void)s.write_text(b, QEL_STR("t"));
         s.end_element(b);
         s.finish_element(r);
         s.end_element(begin(s, r, "c"));
         s.end_element(r);
       },
       "<r><a/><b>t</b><c/></r>"},
      {"a nested parent finished after its own child ended",
       [](XmlSerializer& s) {
         Node* r = begin(s, nullptr, "r");
         s.finish_element(r);
         Node* section = begin(s, r, "section");
         s.end_element(begin(s, section, "head"));
         s.finish_element(section);
         s.end_element(begin(s, section, "body"));
         s.end_element(section);
         s.end_element(begin(s, r, "tail"));
         s.end_element(r);
       },
       "<r><section><head/><body/></section><tail/></r>"},
      {"a child made under a parent that was not current ends before a later sibling",
       [](XmlSerializer& s) {
         Node* r = begin(s, nullptr, "r");
         s.finish_element(r);
         Node* j = begin(s, r, "j");
         Node* k = begin(s, r, "k");
         s.end_element(k);
         s.end_element(j);
         s.end_element(begin(s, r, "m"));
         s.end_element(r);
       },
       "<r><j/><k/><m/></r>"},
  };
  std::vector<std::string> documents;
  for (const Case& c : cases) {
    XmlSerializer tree;
    c.steps(tree);
    QelByteStream stream;
    {
      XmlSerializer streamed;
      streamed.attach_output(QelByteStreamIter(&stream, 0), false);
      c.steps(streamed);
      EXPECT_TRUE(streamed.root()->children.is_empty()) << c.what;
    }
    const std::string text = stream_bytes(stream);
    EXPECT_EQ(bytes(tree.to_text()), c.expected) << c.what;
    EXPECT_EQ(text, c.expected) << c.what;
    documents.push_back(text);
    // An observer in place of the output sees the same elements, in the
    // same order, and the tree is freed as they go.
    Recorder recorder;
    {
      XmlSerializer observed;
      observed.attach_observer(&recorder);
      c.steps(observed);
      EXPECT_TRUE(observed.root()->children.is_empty()) << c.what;
    }
    std::string walked;
    for (const Node* child : tree.root()->children) outline(*child, walked);
    EXPECT_EQ(recorder.events, walked) << c.what;
  }
  xml_test::expect_well_formed(documents);
}

// An attribute value's tab, line feed and carriage return (a CR LF pair
// too) are written as character references, by the tree's output and the
// streamed one alike, so that our reader and xmllint read each back as the
// character it was, where a raw one reads as a space; a text keeps them as
// they are. A file written before, with the characters raw, still reads as
// its writer meant it.
TEST(XmlStreaming, TabsAndLineEndsOfAttributeValuesReadBackAsThemselves) {
  const std::string value = "a\tb\nc\r\nd\re <&>\"' \xc3\xa9";
  const std::string text = "x\ty\nz";
  const std::string expected = "<r v=\"a&#9;b&#10;c&#13;&#10;d&#13;e &lt;&amp;&gt;&quot;&apos; \xc3\xa9\" >x\ty\nz</r>";
  const auto make = [&](XmlSerializer& s) {
    Node* r = begin(s, nullptr, "r");
    ASSERT_EQ(s.write_attribute(r, QEL_STR("v"), utf8(value)), 0);
    ASSERT_EQ(s.write_text(r, utf8(text)), 0);
    s.end_element(r);
  };
  XmlSerializer tree;
  make(tree);
  EXPECT_EQ(bytes(tree.to_text()), expected);
  QelByteStream stream;
  XmlSerializer streamed;
  streamed.attach_output(QelByteStreamIter(&stream, 0), false);
  make(streamed);
  EXPECT_EQ(stream_bytes(stream), expected);

  const auto read_value = [](const std::string& document) {
    XmlSerializer read;
    EXPECT_EQ(read.load_text(utf8(document)), 0) << document;
    const Node* r = read.root()->children.is_empty() ? nullptr : read.root()->children.head()->value;
    const QelDescStr* v = r ? r->attribute_value(QEL_STR("v")) : nullptr;
    return v ? bytes(*v) : std::string("(none)");
  };
  EXPECT_EQ(read_value(expected), value);
  EXPECT_EQ(read_value("<r v=\"a\tb\nc\r\nd\"/>"), "a\tb\nc\r\nd");

  if (!xml_test::have_tool("xmllint")) return;
  xml_test::ScratchFolder folder;
  const std::string file = folder.write("r.xml", expected);
  int status = -1;
  // xmllint's "string()" of the value, its bytes in octal so that none of
  // them is lost on the way through the shell.
  std::string read = xml_test::run(
      "xmllint --xpath 'string(/r/@v)' " + file + " | od -An -c | tr -s ' \\n' ' '", &status);
  EXPECT_EQ(status, 0);
  // xmllint ends what it prints with a line feed of its own.
  if (read.size() >= 3 && read.compare(read.size() - 3, 3, "\\n ") == 0) read.resize(read.size() - 3);
  EXPECT_EQ(read, xml_test::run("printf 'a\\tb\\nc\\r\\nd\\re <&>\"'\\'' \\303\\251' | od -An -c | tr -s ' \\n' ' '"));
}

// A leaf written whole gives the text, and the observer calls, of the node
// it stands for, with markup, a tab and a non-ASCII value to escape; an
// observer that takes leaves gets it straight only where nothing may come
// between: under an open element whose start is handed on and whose
// earlier children are written. Elsewhere (the parent's start still held,
// a child of it still open, a parent that is not the innermost) the node
// is made and waits its turn as before.
TEST(XmlStreaming, LeafElementsAreTheNodesTheyStandFor) {
  const XmlSerializer::LeafAttribute attributes[] = {
      {"filename", "a <&>\"' \t\xc3\xa9\xef\xbf\xbe"}, {"is-folder", "no"}, {"empty", ""}};
  struct LeafRecorder : Recorder {
    bool takes = false;
    int straight = 0;
    bool takes_leaves() const override { return takes; }
    void leaf_element(std::string_view name, const XmlSerializer::LeafAttribute* list, size_t count) override {
      ++straight;
      events += "<" + std::string(name);
      for (size_t index = 0; index < count; ++index)
        events += " " + std::string(list[index].name) + "=" + std::string(list[index].value);
      events += "></" + std::string(name) + ">";
    }
  };
  struct Case {
    const char* what;
    int straight;  // leaves handed on straight
    std::function<void(XmlSerializer&, bool)> steps;
  } cases[] = {
      {"under a flushed element", 2,
       [&](XmlSerializer& s, bool leaves) {
         Node* r = begin(s, nullptr, "r");
         s.flush_element(r);
         Node* item = begin(s, r, "item");
         s.flush_element(item);
         for (const char* name : {"left", "right"}) {
           if (leaves) {
             ASSERT_EQ(s.write_leaf_element(item, name, attributes, 3), 0);
           } else {
             Node* side = begin(s, item, name);
             for (const auto& attribute : attributes)
               ASSERT_EQ(s.write_attribute(side, utf8(std::string(attribute.name)), utf8(std::string(attribute.value))),
                         0);
             s.end_element(side);
           }
         }
         s.end_element(item);
         s.end_element(r);
       }},
      {"the parent's start held, a sibling still open, a parent not innermost", 0,
       [&](XmlSerializer& s, bool leaves) {
         Node* r = begin(s, nullptr, "r");
         Node* held = begin(s, r, "held");
         const auto leaf = [&](Node* parent, const char* name) {
           if (leaves) {
             ASSERT_EQ(s.write_leaf_element(parent, name, attributes, 2), 0);
           } else {
             Node* side = begin(s, parent, name);
             for (size_t index = 0; index < 2; ++index)
               ASSERT_EQ(s.write_attribute(side, utf8(std::string(attributes[index].name)),
                                           utf8(std::string(attributes[index].value))),
                         0);
             s.end_element(side);
           }
         };
         leaf(held, "first");
         s.flush_element(held);
         Node* open = begin(s, held, "open");
         leaf(held, "after-open");
         leaf(open, "inside");
         s.end_element(open);
         s.end_element(held);
         Node* outer = begin(s, r, "outer");
         s.flush_element(outer);
         Node* inner = begin(s, outer, "inner");
         s.flush_element(inner);
         leaf(outer, "beside-inner");
         s.end_element(inner);
         s.end_element(outer);
         s.end_element(r);
       }},
  };
  for (const Case& c : cases) {
    XmlSerializer tree, leafy;
    c.steps(tree, false);
    c.steps(leafy, true);
    EXPECT_EQ(bytes(leafy.to_text()), bytes(tree.to_text())) << c.what;
    QelByteStream nodes_stream, leaves_stream;
    {
      XmlSerializer nodes, leaves;
      nodes.attach_output(QelByteStreamIter(&nodes_stream, 0), false);
      leaves.attach_output(QelByteStreamIter(&leaves_stream, 0), false);
      c.steps(nodes, false);
      c.steps(leaves, true);
    }
    EXPECT_EQ(stream_bytes(leaves_stream), stream_bytes(nodes_stream)) << c.what;
    EXPECT_EQ(stream_bytes(leaves_stream), bytes(tree.to_text())) << c.what;
    std::string walked;
    for (const Node* child : tree.root()->children) outline(*child, walked);
    for (const bool takes : {false, true}) {
      LeafRecorder recorder;
      recorder.takes = takes;
      {
        XmlSerializer observed;
        observed.attach_observer(&recorder);
        c.steps(observed, true);
        EXPECT_TRUE(observed.root()->children.is_empty()) << c.what;
      }
      EXPECT_EQ(recorder.events, walked) << c.what << " " << takes;
      EXPECT_EQ(recorder.straight, takes ? c.straight : 0) << c.what;
    }
  }
}
