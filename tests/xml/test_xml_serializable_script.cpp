// The script classes "SerializableObject" and "ConfigurationObject" over the
// sample records, run through the script runner (script_run --records).
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "xml_tool_util.h"

#ifdef BIVANE_SCRIPT_RUN

namespace {

// The printed lines of the script, then "exit N" and, for a failure, the
// first line of its report.
std::string run_records_script(const std::string& source) {
  xml_test::ScratchFolder folder;
  const std::string path = folder.write("script.js", source);
  int status = -1;
  std::string out = xml_test::run(std::string(BIVANE_SCRIPT_RUN) + " --records " + path + " 2>&1", &status);
  return out + "exit " + std::to_string(status);
}

struct Row {
  const char* script;
  const char* output;
};

// Runs each row's script (after a prelude that defines report(f), which
// prints "error <name>: <last line of the message>" for what f throws) and
// compares.
void expect_rows(const Row* rows, size_t count) {
  const std::string prelude =
      "function report(f) { try { f(); print('no error'); } catch (e) { var m = String(e.message).split('\\n');\n"
      "  print('error ' + e.name + ': ' + m[m.length - 1]); } }\n";
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(run_records_script(prelude + rows[i].script), std::string(rows[i].output) + "exit 0")
        << rows[i].script;
}

}  // namespace

TEST(XmlSerializableScript, XmlTextOfRecords) {
  const Row rows[] = {
      // Members equal to their defaults are left out, the sub-record too.
      {"var r = new SampleRecord(); print(r.as_xml()); print(r.toString() == r.as_xml(), String(r) == r.as_xml());",
       "<object/>\ntrue true\n"},
      {"var r = SampleRecord(); r.name = 'n'; r.count = 5; r.enabled = false; r.colour = '#102030';\n"
       "r.encoding = 'UTF-16'; r.sub.depth = 2; print(r.as_xml());",
       "<object name=\"n\" count=\"5\" enabled=\"no\" colour=\"#102030\" encoding=\"65563\" ><sub depth=\"2\" "
       "/></object>\n"},
      // set_xml of the text gives an equal object; members absent from the
      // text take their defaults.
      {"var r = SampleRecord(); r.name = 'x & <y>'; r.sub.label = 'deep'; var t = SampleRecord(); t.count = 8;\n"
       "t.sub.depth = 4; t.set_xml(r.as_xml()); print(t.equal(r), t.count, t.sub.depth, t.sub.label, t.name);\n"
       "t.set_xml('<object count=\"7\"/>'); print(t.count, t.name, t.sub.label);",
       "true 3 0 deep x & <y>\n7 sample \n"},
      // An empty text fails with 1039 and changes nothing; so does a text
      // whose load fails half-way.
      {"var r = SampleRecord(); r.count = 4; report(function () { r.set_xml(''); }); print(r.count);\n"
       "report(function () { r.set_xml('<object count=\"9\" enabled=\"maybe\"/>'); }); print(r.count);\n"
       "report(function () { r.set_xml('<other/>'); }); report(function () { r.set_xml('<object'); });\n"
       "print(r.count);",
       "error Error: No message yet for this error code (1039)\n4\n"
       "error Error: The data format was not recognized\n4\n"
       "error Error: XML node not found\nerror Error: XML document badly formatted\n4\n"},
  };
  expect_rows(rows, std::size(rows));
}

TEST(XmlSerializableScript, ReadOnlyObjectsAndTheirClones) {
  const Row rows[] = {
      // Every write to a read-only record raises; its clone takes the same
      // writes, down through the sub-record; the original stays as it was.
      {"var r = SampleRecord(); set_read_only(r, true, true);\n"
       "report(function () { r.count = 1; }); report(function () { r.sub.depth = 1; });\n"
       "report(function () { r.sub = SampleRecord().sub; });\n"
       "report(function () { r.set_xml('<object count=\"2\"/>'); }); report(function () { r.set(SampleRecord()); });\n"
       "var c = r.clone(); c.count = 1; c.sub.depth = 1; print(c.count, c.sub.depth, r.count, r.sub.depth);\n"
       "print(c.equal(r), c instanceof SampleRecord, c.sub === c.sub, c.sub !== r.sub);",
       "error Error: trying to modify read-only object\nerror Error: trying to modify read-only object\n"
       "error Error: trying to modify read-only object\nerror Error: trying to modify read-only object\n"
       "error Error: trying to modify read-only object\n1 1 3 0\nfalse true true true\n"},
      // Recursive set reaches the sub-record; a second call with the same
      // flag does nothing, even after the sub-record was made writable.
      {"var r = SampleRecord(); set_read_only(r, true, true); report(function () { r.sub.depth = 1; });\n"
       "set_read_only(r.sub, false, false); set_read_only(r, true, true); r.sub.depth = 2; print(r.sub.depth);\n"
       "set_read_only(r, false, false); r.count = 6; print(r.count);\n"
       "report(function () { r.sub.label = 'still writable'; }); print(r.sub.label);",
       "error Error: trying to modify read-only object\n2\n6\nno error\nstill writable\n"},
  };
  expect_rows(rows, std::size(rows));
}

TEST(XmlSerializableScript, ArgumentsMustBeConfigurationObjects) {
  const Row rows[] = {
      {"var r = SampleRecord(); var bad = [5, 'text', {}, null, undefined];\n"
       "for (var i = 0; i < bad.length; ++i) { report(function () { r.equal(bad[i]); });\n"
       "  report(function () { r.set(bad[i]); }); report(function () { r.transfer(bad[i]); }); }\n"
       "report(function () { r.equal(); });",
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"
       "error TypeError: expected ConfigurationObject\nerror TypeError: expected ConfigurationObject\n"},
      // set and transfer assign; equal compares; another class of
      // configuration object is a TypeError of the assignment (1029).
      {"var a = SampleRecord(), b = SampleRecord(); b.count = 2; b.sub.depth = 3; var s = a.sub;\n"
       "print(a.equal(b)); a.set(b); print(a.equal(b), a.count, a.sub === s, s.depth);\n"
       "b.name = 't'; a.transfer(b); print(a.name); report(function () { a.set(a.sub); });\n"
       "report(function () { a.equal(a.sub); });",
       "false\ntrue 2 true 3\nt\nerror TypeError: No message yet for this error code (1029)\n"
       "error TypeError: No message yet for this error code (1029)\n"},
      // The sub-record member: the sub-object itself; a write assigns a
      // configuration object into it, anything else is a TypeError
      // without message.
      {"var a = SampleRecord(), b = SampleRecord(); b.sub.label = 'from b'; var s = a.sub; a.sub = b.sub;\n"
       "print(a.sub === s, a.sub !== b.sub, a.sub.label); report(function () { a.sub = 5; });\n"
       "report(function () { a.sub = {}; }); report(function () { a.sub = b; }); print(a.sub.label);",
       "true true from b\nerror TypeError: \nerror TypeError: \n"
       "error TypeError: No message yet for this error code (1029)\nfrom b\n"},
      // The methods check their this.
      {"var r = SampleRecord(); report(function () { r.as_xml.call({}); });\n"
       "report(function () { r.clone.call(r.sub.__proto__); });\n"
       "print(typeof r.sub.clone, r.sub.clone().label === r.sub.label);",
       "error TypeError: 'this' object not of expected type SerializableObject\n"
       "error TypeError: 'this' object not of expected type ConfigurationObject\nfunction true\n"},
  };
  expect_rows(rows, std::size(rows));
}

TEST(XmlSerializableScript, ConfigurationRunsTheArrayMethodsLikeAnArray) {
  const Row rows[] = {
      // One sequence on a collection of records and on an Array: stored
      // values are clones, so the records are compared by their XML.
      {"function rec(n, c) { var r = SampleRecord(); r.name = n; r.count = c; return r; }\n"
       "function run(list) {\n"
       "  var out = []; list.push(rec('a', 1), rec('b', 2)); list.push(rec('c', 3)); out.push(list.pop().as_xml());\n"
       "  out.push(list.unshift(rec('u', 4), rec('v', 5))); out.push(list.shift().as_xml());\n"
       "  var removed = list.splice(1, 1, rec('p', 6), rec('q', 7), rec('r', 8));\n"
       "  out.push(removed.length + ':' + removed[0].as_xml());\n"
       "  var part = list.slice(1, 4); out.push(part.length + ':' + part[0].as_xml() + part[2].as_xml());\n"
       "  list.reverse(); list.sort(function (x, y) { return x.count - y.count; });\n"
       "  list.splice(2, 0, rec('s', 0), rec('t', 9)); list.reverse();\n"
       "  var items = []; for (var i = 0; i < list.length; ++i) items.push(list[i].name + list[i].as_xml());\n"
       "  out.push(list.length + ':' + items.join(','));\n"
       "  return out.join('\\n');\n"
       "}\n"
       "var c = run(SampleConfiguration(true, false)), a = run([]); print(c == a); print(c.split('\\n')[5]);",
       "true\n"
       "7:r<object name=\"r\" count=\"8\" />,q<object name=\"q\" count=\"7\" />,p<object name=\"p\" count=\"6\" "
       "/>,t<object name=\"t\" count=\"9\" />,s<object name=\"s\" count=\"0\" />,v<object name=\"v\" count=\"5\" "
       "/>,b<object name=\"b\" count=\"2\" />\n"},
      // "length": larger changes nothing, smaller truncates, 0 empties; a
      // value that is no length is a RangeError, as for an Array (and
      // changes nothing: NaN would otherwise empty the collection).
      {"var c = SampleConfiguration(true, false); c.push(SampleRecord(), SampleRecord(), SampleRecord());\n"
       "c.length = 10; print(c.length, c[2] !== undefined);\n"
       "var bad = [1.5, 'x', undefined, -1]; for (var i = 0; i < bad.length; ++i) {\n"
       "  report(function () { c.length = bad[i]; }); report(function () { [1, 2].length = bad[i]; }); }\n"
       "print(c.length); c.length = 1; print(c.length, c[1]);\n"
       "c.length = 0; print(c.length, c.as_xml()); var keys = []; c.push(SampleRecord());\n"
       "for (var k in c) keys.push(k); print(keys.join(','));",
       "3 true\n"
       "error RangeError: \nerror RangeError: \nerror RangeError: \nerror RangeError: \n"
       "error RangeError: \nerror RangeError: \nerror RangeError: \nerror RangeError: \n"
       "3\n1 undefined\n0 <object/>\n0\n"},
      // Only records go in; a read-only collection refuses every write.
      {"var c = SampleConfiguration(true, false); c.push(SampleRecord());\n"
       "report(function () { c.push(5); }); report(function () { c[0] = {}; }); print(c.length);\n"
       "set_read_only(c, true, true); report(function () { c.push(SampleRecord()); });\n"
       "report(function () { c[0].count = 1; }); print(delete c[0], c.length);",
       "error TypeError: \nerror TypeError: \n1\nerror Error: trying to modify read-only object\n"
       "error Error: trying to modify read-only object\nfalse 1\n"},
      // A collection read back inside a (plain) collection; as an entry it
      // takes only a collection, assigned into it. A typed collection makes
      // nothing but its item class.
      {"var o = SampleConfiguration(false, false, true);\n"
       "o.set_xml('<object><item key=\"c\"><value class=\"QxConfig\"><item key=\"r\">'\n"
       "  + '<value class=\"SSampleRecord\" name=\"in\"/></item></value></item></object>');\n"
       "print(o.c.r.name); report(function () { o.c = SampleRecord(); }); print(o.c.r.name);\n"
       "var d = SampleConfiguration(false, false);\n"
       "d.set_xml('<object><item key=\"s\"><value class=\"SSampleRecord\" name=\"other\"/></item></object>');\n"
       "var c = o.c; o.c = d; print(o.c === c, o.c.s.name, o.c.r);\n"
       "var t = SampleConfiguration(false, false);\n"
       "report(function () { t.set_xml('<object><item key=\"c\"><value class=\"QxConfig\"/></item></object>'); });\n"
       "print(t.c);",
       "in\nerror TypeError: \nin\ntrue other undefined\nerror Error: The data format was not recognized\nundefined\n"},
      // find and find_index: the element and its key, a number with
      // automatic keys, a text in a keyed collection.
      {"var k = SampleConfiguration(false, false);\n"
       "k.set_xml('<object><item key=\"x\"><value class=\"SSampleRecord\" name=\"one\"/></item>'\n"
       "  + '<item key=\"y\"><value class=\"SSampleRecord\" name=\"two\" count=\"5\"/></item></object>');\n"
       "print(k.find('name', 'two').count, k.find_index('count', '5'), typeof k.find_index('name', 'one'));\n"
       "print(k.find('name', 'none'), k.find_index('name', 'none'), k.x.name, k.z);\n"
       "k.x = k.y; print(k.x.name, k.x !== k.y); report(function () { k.y = 1; });\n"
       "var c = SampleConfiguration(true, false); var r = SampleRecord(); r.name = 'b'; c.push(SampleRecord(), r);\n"
       "print(c.find_index('name', 'b'), typeof c.find_index('name', 'b'), c.find('name', 'b').name);",
       "5 y string\nnull undefined one undefined\ntwo true\nerror TypeError: \n1 number b\n"},
  };
  expect_rows(rows, std::size(rows));
}

TEST(XmlSerializableScript, AsXmlPassesXmllint) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const std::string out = run_records_script(
      "var r = SampleRecord(); r.name = '<&>\"\\' \\u00e9 \\ud83d\\ude00'; r.sub.label = ']]>'; r.count = -1;\n"
      "print(r.as_xml()); var t = SampleRecord(); t.set_xml(r.as_xml()); print(t.equal(r));");
  const size_t end = out.find('\n');
  ASSERT_NE(end, std::string::npos) << out;
  const std::string document = out.substr(0, end);
  EXPECT_EQ(out.substr(end + 1), "true\nexit 0");
  xml_test::expect_well_formed({document});
}

#endif
