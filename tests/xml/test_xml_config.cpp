// Keyed collections of configuration objects: entries, array operations,
// whole-collection operations and the XML form, over the sample records.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "tools/xml_sample_records.h"
#include "xml/xml_config.h"
#include "xml_test_util.h"
#include "xml_tool_util.h"

namespace {

using Records = QxConstrainedConfig<SSampleRecord>;

QelDescStr u(const char16_t* text) { return QelDescStr(text); }

std::string text(const QelDescStr& s) { return xml_test::bytes(s); }

SSampleRecord* record(const char16_t* name, int32_t count = 3) {
  auto* r = new SSampleRecord;
  r->name = u(name);
  r->count = count;
  return r;
}

// The keys as get_keys lists them, comma-separated.
std::string keys_of(const QxConfig& c) {
  QxConfig::KeyList keys;
  c.get_keys(keys);
  std::string out;
  for (const QelDescStr& k : keys) out += (out.empty() ? "" : ",") + text(k);
  return out;
}

// key=name of every entry in key order ("-" for an entry without object).
std::string entries_of(QxConfig& c) {
  QxConfig::KeyList keys;
  c.get_keys(keys);
  std::string out;
  for (const QelDescStr& k : keys) {
    QxConfig::ObjectRef o = c.get_member(k);
    out += (out.empty() ? "" : ",") + text(k) + "=" + (o ? text(static_cast<SSampleRecord*>(o.get())->name) : "-");
  }
  return out;
}

// The "key" attributes of the items in document order.
std::string saved_keys(const XmlSerializer& s) {
  std::string out;
  const XMLite::_tagXMLNode* top = *s.root()->children.begin();
  for (const XMLite::_tagXMLNode* item : top->children) {
    for (const XMLite::Attribute& a : item->attributes)
      if (xml_test::bytes(a.name) == "key") out += (out.empty() ? "" : ",") + xml_test::bytes(a.value);
  }
  return out;
}

std::string save_text(QxConfig& c, bool force) {
  XmlSerializer s;
  EXPECT_EQ(c.save(s, u(u"list"), nullptr, force), QEL_OK);
  return xml_test::bytes(s.to_text());
}

int32_t load_text(QxConfig& c, const std::string& xml, XmlSerializer* keep = nullptr) {
  XmlSerializer local;
  XmlSerializer& s = keep ? *keep : local;
  EXPECT_EQ(s.load_text(xml_test::utf8(xml)), QEL_OK);
  return c.load(s, u(u"list"), nullptr);
}

// Five records "r0".."r4" at 0..4.
void fill(QxConfig& c, int n = 5) {
  for (int i = 0; i < n; ++i) {
    std::u16string name = u"r" + std::u16string(1, char16_t(u'0' + i));
    c.set_member_by_number(static_cast<uint32_t>(i), record(name.c_str()));
  }
}

}  // namespace

TEST(QxConfig, EntriesKeysAndTheCounter) {
  Records c(false, true, true);
  c.set_member(u(u"3"), record(u"a"));
  c.set_member(u(u"x"), record(u"b"));  // not a number: the counter stays
  EXPECT_EQ(c.counter(), 4u);
  c.remove_member(u(u"3"));
  EXPECT_EQ(c.counter(), 4u) << "remove_member never lowers the counter";
  EXPECT_EQ(c.count(), 1u);
  // GUIDs: given, kept, found, forgotten with the entry.
  const QelGuid g = QelGuid::create_new();
  c.set_member(u(u"7"), record(u"c"), g);
  EXPECT_EQ(c.get_member_guid(u(u"7")), g);
  c.set_member(u(u"7"), record(u"d"));  // no GUID given: the entry keeps its own
  EXPECT_EQ(c.get_member_guid_by_number(7), g);
  EXPECT_EQ(text(c.get_key_by_guid(g)), "7");
  EXPECT_EQ(text(static_cast<SSampleRecord*>(c.find_member_by_guid(g).get())->name), "d");
  EXPECT_FALSE(qx_is_null_guid(c.get_member_guid(u(u"x"))));
  EXPECT_TRUE(qx_is_null_guid(c.get_member_guid(u(u"absent"))));
  c.remove_member(u(u"7"));
  EXPECT_FALSE(c.find_member_by_guid(g));
  EXPECT_TRUE(c.get_key_by_guid(g).is_empty());
  // Transient flags need the entry.
  EXPECT_THROW(c.set_transient(u(u"nope"), true), QelError);
  EXPECT_THROW((void)c.is_transient(u(u"nope")), QelError);
  // Keys given in another encoding are the same keys.
  c.set_member(xml_test::utf8("k\xC3\xA9"), record(u"e"));
  EXPECT_TRUE(c.get_member(u(u"k\u00E9")));
  EXPECT_EQ(c.index_of(c.get_member(u(u"x")).get()), -1);
  c.set_member(u(u"12"), c.get_member(u(u"x")).get());
  EXPECT_EQ(c.counter(), 13u);
}

TEST(QxConfig, ObjectsMadeOnDemand) {
  // A declared class, the exact item class, or nothing.
  QxConfig keyed;
  keyed.declare_member_class(u(u"d"), wxCLASSINFO(SSampleRecord));
  EXPECT_TRUE(keyed.get_member(u(u"d"), true));
  EXPECT_FALSE(keyed.get_member(u(u"plain"), true));
  EXPECT_EQ(keyed.count(), 2u) << "the key stays, without object";
  Records exact(true, false, false);
  EXPECT_TRUE(exact.get_member(u(u"any"), true));
  Records loose(false, false, false);
  EXPECT_FALSE(loose.get_member(u(u"any"), true));
  // The collection's read-only flag reaches objects made and stored.
  exact.set_read_only(true, true);
  EXPECT_TRUE(exact.get_member(u(u"any"))->is_read_only());
  EXPECT_TRUE(exact.get_member(u(u"new"), true)->is_read_only());
  Records members(true, false, false);
  members.get_member(u(u"a"), true);
  members.set_members_read_only(true);
  EXPECT_TRUE(members.is_read_only());
  EXPECT_TRUE(members.get_member(u(u"a"))->is_read_only());
  // reset keeps declared entries of a keyed collection, empties an
  // automatic one; release_members keeps entries in both modes.
  keyed.reset();
  EXPECT_EQ(keyed.count(), 2u);
  EXPECT_FALSE(keyed.get_member(u(u"d")));
  Records automatic(false, true, false);
  fill(automatic, 3);
  automatic.release_members();
  EXPECT_EQ(automatic.count(), 3u);
  EXPECT_EQ(automatic.counter(), 3u);
  automatic.reset();
  EXPECT_EQ(automatic.count(), 0u);
  EXPECT_EQ(automatic.counter(), 0u);
}

TEST(QxConfig, ArrayOperations) {
  struct Case {
    const char* what;
    void (*run)(QxConfig&);
    const char* entries;
    uint32_t counter;
  };
  const Case cases[] = {
      {"remove_range inside", [](QxConfig& c) { c.remove_range(1, 2); }, "0=r0,1=r3,2=r4", 3},
      {"remove_range past the end truncates at first", [](QxConfig& c) { c.remove_range(3, 10); },
       "0=r0,1=r1,2=r2", 3},
      {"remove_range at the counter removes nothing", [](QxConfig& c) { c.remove_range(5, 2); },
       "0=r0,1=r1,2=r2,3=r3,4=r4", 5},
      {"remove_range after the counter removes nothing", [](QxConfig& c) { c.remove_range(9, 1); },
       "0=r0,1=r1,2=r2,3=r3,4=r4", 5},
      {"truncate", [](QxConfig& c) { c.truncate(2); }, "0=r0,1=r1", 2},
      {"truncate longer", [](QxConfig& c) { c.truncate(9); }, "0=r0,1=r1,2=r2,3=r3,4=r4", 5},
      {"insert_at", [](QxConfig& c) { c.insert_at(1, record(u"n")); }, "0=r0,1=n,2=r1,3=r2,4=r3,5=r4", 6},
      {"insert_at the end", [](QxConfig& c) { c.insert_at(5, record(u"n")); }, "0=r0,1=r1,2=r2,3=r3,4=r4,5=n", 6},
      {"swap", [](QxConfig& c) { c.swap_members(0, 4); }, "0=r4,1=r1,2=r2,3=r3,4=r0", 5},
      {"rename", [](QxConfig& c) { c.rename_members({{u(u"4"), u(u"x")}, {u(u"3"), u(u"4")}}); },
       "0=r0,1=r1,2=r2,4=r3,x=r4", 5},
      {"compact over holes", [](QxConfig& c) {
         c.remove_member_at(0);
         c.remove_member_at(2);
       }, "0=r1,1=r3,2=r4", 3},
  };
  for (const Case& k : cases) {
    Records c(false, true, true);
    fill(c);
    std::vector<QelGuid> guids;
    for (uint32_t i = 0; i < 5; ++i) guids.push_back(c.get_member_guid_by_number(i));
    k.run(c);
    if (std::string(k.what) == "compact over holes") c.compact();
    EXPECT_EQ(entries_of(c), k.entries) << k.what;
    EXPECT_EQ(c.counter(), k.counter) << k.what;
    // GUIDs stay unique and the index finds every one.
    QxConfig::KeyList keys;
    c.get_keys(keys);
    for (size_t i = 0; i < keys.size(); ++i) {
      const QelGuid g = c.get_member_guid(keys[i]);
      EXPECT_FALSE(qx_is_null_guid(g)) << k.what;
      EXPECT_EQ(text(c.get_key_by_guid(g)), text(keys[i])) << k.what;
    }
  }
  // insert_at moves GUIDs with the objects; compact takes them along.
  Records c(false, true, true);
  fill(c, 3);
  const QelGuid g1 = c.get_member_guid_by_number(1);
  c.insert_at(0, record(u"n"));
  EXPECT_EQ(c.get_member_guid_by_number(2), g1);
  c.remove_member_at(0);
  c.remove_member_at(1);
  c.compact();
  EXPECT_EQ(entries_of(c), "0=r1,1=r2");
  EXPECT_EQ(c.get_member_guid_by_number(0), g1);
}

TEST(QxConfig, KeyOrderOfListingsAndOfForcedSaves) {
  Records c(false, true, false);
  for (uint32_t i = 0; i <= 10; ++i) c.set_member_by_number(i, record(u"r"));
  EXPECT_EQ(keys_of(c), "0,1,2,3,4,5,6,7,8,9,10");
  XmlSerializer s;
  ASSERT_EQ(c.save(s, u(u"list"), nullptr, true), QEL_OK);
  EXPECT_EQ(saved_keys(s), "0,1,10,2,3,4,5,6,7,8,9");
  // Keyed collections list keys as texts; numbers first with automatic keys.
  QxConfig keyed;
  for (const char16_t* k : {u"b", u"10", u"a", u"9"}) keyed.set_member(u(k), record(u"r"));
  EXPECT_EQ(keys_of(keyed), "10,9,a,b");
  Records mixed(false, true, false);
  for (const char16_t* k : {u"b", u"10", u"a", u"9"}) mixed.set_member(u(k), record(u"r"));
  EXPECT_EQ(keys_of(mixed), "9,10,a,b");
  // Unforced saves write the keys as listed, not in the dictionary's order,
  // so that a collection read and saved again gives the same text.
  for (QxConfig* collection : {static_cast<QxConfig*>(&c), &keyed, static_cast<QxConfig*>(&mixed)}) {
    XmlSerializer saved;
    ASSERT_EQ(collection->save(saved, u(u"list"), nullptr, false), QEL_OK);
    EXPECT_EQ(saved_keys(saved), keys_of(*collection));
    const std::string text = save_text(*collection, false);
    Records again(false, collection != &keyed, false);
    ASSERT_EQ(load_text(again, text), QEL_OK);
    EXPECT_EQ(save_text(again, false), text);
  }
}

TEST(QxConfig, LoadCompletesTheDocument) {
  const std::string keyless =
      "<list><item><value class=\"SSampleRecord\" name=\"a\"/></item>"
      "<item><value class=\"SSampleRecord\" name=\"b\"/></item></list>";
  {
    Records c(false, true, false);
    EXPECT_EQ(load_text(c, keyless), QEL_OK);
    EXPECT_EQ(entries_of(c), "0=a,1=b");
    EXPECT_EQ(c.counter(), 2u);
    QxConfig keyed;
    EXPECT_EQ(load_text(keyed, keyless), QEL_ERR_XML_NODE);
  }
  {
    Records c(false, true, false);
    EXPECT_EQ(load_text(c, "<list><item key=\"3\"><value class=\"SSampleRecord\" name=\"a\"/></item>"
                           "<item key=\"7\"><value class=\"SSampleRecord\" name=\"b\"/></item></list>"),
              QEL_OK);
    EXPECT_EQ(c.counter(), 8u);
    c.compact();
    EXPECT_EQ(entries_of(c), "0=a,1=b");
    EXPECT_EQ(c.counter(), 2u);
  }
  // Items without a key take the numbers that no keyed item of the
  // document carries, wherever the keyed items stand: none replaces another.
  {
    const auto item = [](const char* key, const char* name) {
      return std::string("<item") + (*key ? std::string(" key=\"") + key + "\"" : "") +
             "><value class=\"SSampleRecord\" name=\"" + name + "\"/></item>";
    };
    struct Keys {
      std::string items;
      const char* entries;
      uint32_t counter;
    };
    const Keys keys[] = {
        {item("0", "a") + item("", "b"), "0=a,1=b", 2},
        {item("", "a") + item("0", "b"), "0=b,1=a", 2},
        {item("1", "a") + item("", "b") + item("", "c") + item("4", "d"), "0=b,1=a,2=c,4=d", 5},
        // "01" is a key of its own, not the number 1.
        {item("01", "a") + item("", "b") + item("", "c"), "0=b,01=a,1=c", 2},
    };
    for (const Keys& k : keys) {
      Records c(false, true, false);
      EXPECT_EQ(load_text(c, "<list>" + k.items + "</list>"), QEL_OK) << k.items;
      EXPECT_EQ(entries_of(c), k.entries) << k.items;
      EXPECT_EQ(c.counter(), k.counter) << k.items;
    }
  }
  // Classes: the declared class of the key, else the exact item class, else
  // 1090; written into the document read.
  struct Case {
    const char* xml;
    bool declare, exact;
    int32_t result;
    const char* document;
  };
  const Case cases[] = {
      {"<list><item key=\"d\"><value name=\"n\"/></item></list>", true, false, QEL_OK,
       "list(item{key=d}(value{name=n,class=SSampleRecord}))"},
      {"<list><item key=\"e\"><value name=\"n\"/></item></list>", false, true, QEL_OK,
       "list(item{key=e}(value{name=n,class=SSampleRecord}))"},
      {"<list><item key=\"e\"><value name=\"n\"/></item></list>", false, false, QEL_ERR_BAD_FORMAT,
       "list(item{key=e}(value{name=n,class=}))"},
      {"<list><item key=\"e\"><value class=\"QelJavaScriptArray\"/></item></list>", true, true, QEL_ERR_BAD_FORMAT,
       "list(item{key=e}(value{class=QelJavaScriptArray}))"},
      {"<list><item key=\"e\"><value class=\"SSampleRecord\" count=\"x\"/></item></list>", false, false,
       QEL_ERR_BAD_FORMAT, "list(item{key=e}(value{class=SSampleRecord,count=x}))"},
      // A typed collection makes nothing but its item class: another
      // configuration class (a nested collection) is refused.
      {"<list><item key=\"e\"><value class=\"QxConfig\"/></item></list>", false, false, QEL_ERR_BAD_FORMAT,
       "list(item{key=e}(value{class=QxConfig}))"},
      // No value: an entry without object; an absent collection: nothing.
      {"<list><item key=\"e\"/></list>", false, false, QEL_OK, "list(item{key=e})"},
      {"<other/>", false, false, QEL_OK, "other"},
  };
  for (const Case& k : cases) {
    Records c(k.exact, false, false);
    if (k.declare) c.declare_member_class(u(u"d"), wxCLASSINFO(SSampleRecord));
    XmlSerializer s;
    EXPECT_EQ(load_text(c, k.xml, &s), k.result) << k.xml;
    EXPECT_EQ(xml_test::dump_document(s), k.document) << k.xml;
  }
  // With the members in "item" itself, an item with nothing but its key is
  // an entry without object, whatever class its key declares; one with
  // members but no class is completed as above.
  const struct {
    const char* xml;
    bool declare;
    int32_t result;
    const char* document;
    const char* entries;
  } in_item[] = {
      {"<list><item key=\"d\"/></list>", true, QEL_OK, "list(item{key=d})", "d=-"},
      {"<list><item key=\"d\" name=\"n\"/></list>", true, QEL_OK, "list(item{key=d,name=n,class=SSampleRecord})",
       "d=n"},
      {"<list><item key=\"e\"> </item></list>", false, QEL_OK, "list(item{key=e}(' '))", "e=-"},
      {"<list><item key=\"e\" name=\"n\"/></list>", false, QEL_ERR_BAD_FORMAT, "list(item{key=e,name=n,class=})",
       ""},
  };
  for (const auto& k : in_item) {
    Records c(false, false, false);
    c.set_value_element_name(QelDescStr(u"", 0));
    if (k.declare) c.declare_member_class(u(u"d"), wxCLASSINFO(SSampleRecord));
    XmlSerializer s;
    EXPECT_EQ(load_text(c, k.xml, &s), k.result) << k.xml;
    EXPECT_EQ(xml_test::dump_document(s), k.document) << k.xml;
    if (k.result == QEL_OK) {
      EXPECT_EQ(entries_of(c), k.entries) << k.xml;
    }
  }
  // GUIDs kept: an item without one gets a new one in the document too.
  Records g(false, false, true);
  XmlSerializer s;
  ASSERT_EQ(load_text(g, "<list><item key=\"a\"><value class=\"SSampleRecord\"/></item>"
                         "<item key=\"b\" guid=\"00112233445566778899AABBCCDDEEFF\"/></list>", &s),
            QEL_OK);
  const QelGuid ga = g.get_member_guid(u(u"a"));
  ASSERT_FALSE(qx_is_null_guid(ga));
  EXPECT_EQ(xml_test::dump_document(s), "list(item{key=a,guid=" + text(ga.to_string()) +
                                            "}(value{class=SSampleRecord}),item{key=b,guid="
                                            "00112233445566778899AABBCCDDEEFF})");
  EXPECT_EQ(text(g.get_key_by_guid(ga)), "a");
  EXPECT_EQ(text(g.get_key_by_guid(QelGuid::from_hex("00112233445566778899AABBCCDDEEFF"))), "b");
}

TEST(QxConfig, SavedCollectionsPassXmllintAndLoadBackEqual) {
  std::vector<std::string> documents;
  auto round_trip = [&](QxConfig& c, QxConfig& back) {
    for (bool force : {false, true}) {
      const std::string xml = save_text(c, force);
      documents.push_back(xml);
      EXPECT_EQ(load_text(back, xml), QEL_OK) << xml;
      EXPECT_TRUE(back.is_equal(c)) << xml;
      EXPECT_TRUE(c.is_equal(back)) << xml;
    }
  };
  Records automatic(false, true, true), automatic_back(false, true, true);
  fill(automatic, 12);
  static_cast<SSampleRecord*>(automatic.get_member(u(u"3")).get())->name = xml_test::utf8("a & <b> \"c\"");
  automatic.set_member(u(u"empty"), nullptr);
  round_trip(automatic, automatic_back);
  EXPECT_EQ(automatic_back.counter(), 12u);
  EXPECT_EQ(automatic_back.get_member_guid(u(u"5")), automatic.get_member_guid(u(u"5")));
  QxConfig keyed, keyed_back;
  keyed.set_member(u(u"first"), record(u"x", 9));
  keyed.set_member(u(u"second"), record(u"y"));
  round_trip(keyed, keyed_back);
  // An empty value element name: the members in "item" itself.
  Records inline_items(true, false, false), inline_back(true, false, false);
  inline_items.set_value_element_name(QelDescStr(u"", 0));
  inline_back.set_value_element_name(QelDescStr(u"", 0));
  inline_items.set_member(u(u"a"), record(u"x", 4));
  const std::string xml = save_text(inline_items, false);
  EXPECT_EQ(xml, "<list><item key=\"a\" class=\"SSampleRecord\" name=\"x\" count=\"4\" /></list>");
  round_trip(inline_items, inline_back);
  xml_test::expect_well_formed(documents);
  // save_entry: one item, without its GUID.
  XmlSerializer s;
  ASSERT_EQ(automatic.save_entry(s, u(u"list"), nullptr, false, u(u"1")), QEL_OK);
  EXPECT_EQ(xml_test::dump_document(s), "list(item{key=1}(value{class=SSampleRecord,name=r1}))");
}

TEST(QxConfig, TransientEntriesAreComparedButNotSaved) {
  QxConfig c, d;
  c.set_member(u(u"kept"), record(u"a"));
  c.set_member(u(u"temp"), record(u"b"));
  c.set_transient(u(u"temp"), true);
  EXPECT_TRUE(c.is_transient(u(u"temp")));
  EXPECT_EQ(save_text(c, false), "<list><item key=\"kept\" ><value class=\"SSampleRecord\" name=\"a\" /></item></list>");
  d.assign(c);
  EXPECT_TRUE(d.is_equal(c));
  EXPECT_TRUE(d.is_transient(u(u"temp")));
  static_cast<SSampleRecord*>(d.get_member(u(u"temp")).get())->count = 99;
  EXPECT_FALSE(d.is_equal(c));
}

TEST(QxConfig, AssignTransferCompareAndClone) {
  Records source(false, false, false);
  source.set_member(u(u"a"), record(u"a1"));
  source.set_member(u(u"b"), record(u"b1"));
  // assign: objects of the same class assigned in place, entries the source
  // lacks removed, names and flags copied.
  QxConfig target;
  SSampleRecord* kept = record(u"old");
  target.set_member(u(u"a"), kept);
  target.set_member(u(u"gone"), record(u"g"));
  target.assign(source);
  EXPECT_EQ(target.get_member(u(u"a")).get(), kept);
  EXPECT_EQ(text(kept->name), "a1");
  EXPECT_NE(target.get_member(u(u"b")).get(), source.get_member(u(u"b")).get());
  EXPECT_EQ(entries_of(target), "a=a1,b=b1");
  EXPECT_EQ(target.item_class(), wxCLASSINFO(SSampleRecord));
  EXPECT_TRUE(target.is_equal(source));
  // transfer keeps what the source lacks.
  QxConfig updated;
  updated.set_member(u(u"mine"), record(u"m"));
  SSampleRecord* a = record(u"a0");
  updated.set_member(u(u"a"), a);
  updated.transfer(source);
  EXPECT_EQ(entries_of(updated), "a=a1,b=b1,mine=m");
  EXPECT_EQ(updated.get_member(u(u"a")).get(), a);
  // Equality needs both objects: one that cannot be made is not equal.
  QxConfig declared, plain;
  declared.declare_member_class(u(u"x"), wxCLASSINFO(SSampleRecord));
  plain.set_member(u(u"x"), nullptr);
  EXPECT_TRUE(declared.is_equal(plain)) << "no object on either side";
  ASSERT_TRUE(declared.get_member(u(u"x"), true));
  EXPECT_FALSE(declared.is_equal(plain));
  EXPECT_FALSE(plain.is_equal(declared));
  EXPECT_TRUE(source.is_equivalent(target, 0));
  static_cast<SSampleRecord*>(target.get_member(u(u"a")).get())->colour = QelColour(1, 2, 3);
  EXPECT_FALSE(source.is_equivalent(target, 0));
  EXPECT_TRUE(source.is_equivalent(target, 1)) << "mode 1 of the records ignores the colour";
  // Another class: 1029.
  SSampleRecord lone;
  EXPECT_THROW(target.assign(lone), QelError);
  EXPECT_THROW((void)target.is_equal(lone), QelError);
  EXPECT_FALSE(target.is_equivalent(lone, 0));
  // A collection is cloned through its copy constructor.
  QelSerializableSmartPtr<IQxConfigurationObject> copy = IQxConfigurationObject::clone(source);
  auto* cloned = qel_object_cast<QxConfig>(copy.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(entries_of(*cloned), "a=a1,b=b1");
  EXPECT_NE(cloned->get_member(u(u"a")).get(), source.get_member(u(u"a")).get());
  EXPECT_TRUE(cloned->is_equal(source));
}

TEST(QxConfig, FlagsGuidsAndClassesThroughAssignTransferAndCompare) {
  // assign into a read-only collection: objects assigned in place, cloned
  // and shared (after a keyed merge_from) all take its flag.
  QxConfig source, target;
  source.set_member(u(u"a"), record(u"a1"));
  source.set_member(u(u"b"), record(u"b1"));
  source.set_member(u(u"c"), record(u"c1"));
  target.set_member(u(u"a"), record(u"a0"));
  target.merge_from(source, [](const QelDescStr& key, IQxConfigurationObject*) { return text(key) == "c"; });
  target.set_read_only(true, false);
  target.assign(source);
  for (const char16_t* key : {u"a", u"b", u"c"}) EXPECT_TRUE(target.get_member(u(key))->is_read_only()) << text(u(key));
  EXPECT_FALSE(source.get_member(u(u"a"))->is_read_only());
  // transfer: an existing entry takes the source's GUID (and the index
  // follows), an added one takes none, a source without GUID leaves it.
  QxConfig guided(false, true), from(false, true), plain;
  guided.set_member(u(u"a"), record(u"a0"));
  const QelGuid own = guided.get_member_guid(u(u"a"));
  from.set_member(u(u"a"), record(u"a1"));
  from.set_member(u(u"n"), record(u"n1"));
  const QelGuid theirs = from.get_member_guid(u(u"a"));
  guided.transfer(from);
  EXPECT_EQ(guided.get_member_guid(u(u"a")), theirs);
  EXPECT_EQ(text(guided.get_key_by_guid(theirs)), "a");
  EXPECT_FALSE(guided.find_member_by_guid(own));
  EXPECT_TRUE(qx_is_null_guid(guided.get_member_guid(u(u"n"))));
  plain.set_member(u(u"a"), record(u"a2"));
  guided.transfer(plain);
  EXPECT_EQ(guided.get_member_guid(u(u"a")), theirs);
  EXPECT_EQ(entries_of(guided), "a=a2,n=n1");
  // With automatic keys transfer replaces every entry.
  Records list(false, true, true), other(false, true, true);
  fill(list, 3);
  fill(other, 1);
  list.transfer(other);
  EXPECT_EQ(entries_of(list), "0=r0");
  EXPECT_EQ(list.counter(), 1u);
  // Entries holding records of unrelated classes differ: the comparison
  // answers false rather than failing.
  QxConfig one, two;
  one.set_member(u(u"x"), record(u"x"));
  two.set_member(u(u"x"), new SSampleSubRecord);
  EXPECT_FALSE(one.is_equal(two));
  EXPECT_FALSE(two.is_equal(one));
  EXPECT_FALSE(one.is_equivalent(two, 0));
  EXPECT_FALSE(two.is_equivalent(one, 1));
}

TEST(QxConfig, MergeFrom) {
  QxConfig mine, theirs;
  mine.set_member(u(u"a"), record(u"a"));
  mine.set_member(u(u"b"), record(u"b"));
  theirs.set_member(u(u"b"), record(u"B"));
  theirs.set_member(u(u"c"), record(u"C"));
  QxConfig copy(mine);
  copy.merge_from(theirs, [](const QelDescStr&, IQxConfigurationObject*) { return false; });
  EXPECT_TRUE(copy.is_equal(mine));
  copy.merge_from(theirs, [](const QelDescStr&, IQxConfigurationObject*) { return true; });
  EXPECT_EQ(entries_of(copy), "b=B,c=C");
  EXPECT_EQ(copy.get_member(u(u"c")).get(), theirs.get_member(u(u"c")).get()) << "shared, not copied";
  // Automatic keys: kept entries first, renumbered, then the source's.
  Records list(false, true, false), other(false, true, false);
  fill(list, 4);
  fill(other, 3);
  auto odd = [](const QelDescStr& key, IQxConfigurationObject*) {
    uint32_t n = 0;
    return QxConfig::key_number(key, n) && n % 2 == 1;
  };
  list.merge_from(other, odd);
  EXPECT_EQ(entries_of(list), "0=r0,1=r2,2=r1");
  EXPECT_EQ(list.counter(), 3u);
  // Selecting nothing leaves an automatic collection as it was, holes too;
  // a hole after a removed entry moves down with the entries after it.
  Records holes(false, true, false);
  fill(holes, 4);
  holes.remove_member_at(2);
  holes.merge_from(other, [](const QelDescStr&, IQxConfigurationObject*) { return false; });
  EXPECT_EQ(entries_of(holes), "0=r0,1=r1,3=r3");
  EXPECT_EQ(holes.counter(), 4u);
  holes.merge_from(other, [](const QelDescStr& key, IQxConfigurationObject*) { return text(key) == "1"; });
  EXPECT_EQ(entries_of(holes), "0=r0,2=r3,3=r1");
  EXPECT_EQ(holes.counter(), 4u);
}

TEST(QxConfig, ImportFrom) {
  auto name_of = [](QxConfig&, const QelDescStr&, IQxConfigurationObject* o) {
    return o ? static_cast<SSampleRecord*>(o)->name : QelDescStr(u"", 0);
  };
  auto rename = [](QxConfig&, const QelDescStr&, IQxConfigurationObject* o, const QelDescStr& name) {
    if (o) static_cast<SSampleRecord*>(o)->name = name;
  };
  // Keyed by name: a clashing, different entry comes in under a new name,
  // and the entry inserted and the source entry are renamed to it (so no two
  // entries of this collection answer the same name).
  {
    QxConfig mine(false, true), theirs(false, true);
    mine.set_member(u(u"Site"), record(u"Site", 1));
    mine.set_member(u(u"Site 1"), record(u"Site 1", 2));
    theirs.set_member(u(u"Site"), record(u"Site", 5));
    theirs.set_member(u(u"New"), record(u"New", 6));
    theirs.set_member(u(u"Same"), record(u"Same", 7));
    theirs.set_member(u(u"Site again"), record(u"Site", 8));  // a second clash takes the next name
    mine.set_member(u(u"Same"), record(u"Same", 7));
    const QelGuid same_guid = mine.get_member_guid(u(u"Same"));
    mine.import_from(theirs, true, nullptr, name_of, rename, nullptr, 0);
    EXPECT_EQ(text(mine.get_key_by_guid(theirs.get_member_guid(u(u"New")))), "New");
    EXPECT_EQ(entries_of(mine), "New=New,Same=Same,Site=Site,Site 1=Site 1,Site 2=Site 2,Site 3=Site 3");
    EXPECT_EQ(static_cast<SSampleRecord*>(mine.get_member(u(u"Site 2")).get())->count, 5);
    EXPECT_EQ(static_cast<SSampleRecord*>(mine.get_member(u(u"Site 3")).get())->count, 8);
    EXPECT_EQ(text(static_cast<SSampleRecord*>(theirs.get_member(u(u"Site")).get())->name), "Site 2");
    EXPECT_EQ(theirs.get_member_guid(u(u"Same")), same_guid) << "an equivalent entry gives its GUID";
    EXPECT_TRUE(mine.is_transient(u(u"New")));
    EXPECT_TRUE(mine.is_transient(u(u"Site 2")));
    EXPECT_FALSE(mine.is_transient(u(u"Same")));
  }
  // Keyed by name, an entry whose key is another entry's name: a new name
  // under that key never replaces the entry, it comes in as a clash under
  // a name no key and no name holds.
  {
    QxConfig mine(false, true), theirs(false, true);
    mine.set_member(u(u"Site"), record(u"Renamed", 1));
    mine.set_member(u(u"Site 1"), record(u"Other", 2));
    theirs.set_member(u(u"x"), record(u"Site", 5));
    mine.import_from(theirs, false, nullptr, name_of, rename, nullptr, 0);
    EXPECT_EQ(entries_of(mine), "Site=Renamed,Site 1=Other,Site 2=Site 2");
    EXPECT_EQ(static_cast<SSampleRecord*>(mine.get_member(u(u"Site")).get())->count, 1);
    EXPECT_EQ(static_cast<SSampleRecord*>(mine.get_member(u(u"Site 2")).get())->count, 5);
    EXPECT_EQ(text(static_cast<SSampleRecord*>(theirs.get_member(u(u"x")).get())->name), "Site 2");
  }
  // Automatic keys: the clash lands right after the clashing entry.
  {
    Records mine(false, true, false), theirs(false, true, false);
    mine.set_member_by_number(0, record(u"A"));
    mine.set_member_by_number(1, record(u"B", 1));
    mine.set_member_by_number(2, record(u"C"));
    theirs.set_member_by_number(0, record(u"B", 2));
    theirs.set_member_by_number(1, record(u"D"));
    theirs.set_member_by_number(2, record(u"C"));
    QxConfig::MakeObject make = [](QxConfig&, const QelDescStr&, IQxConfigurationObject* o) {
      return IQxConfigurationObject::clone(*o);
    };
    // A refused clash imports nothing.
    Records refused(mine);
    refused.import_from(theirs, false, make, name_of, rename, [](QxConfig&, const QelDescStr&, IQxConfigurationObject*) {
      return false;
    }, 0);
    EXPECT_EQ(entries_of(refused), "0=A,1=B,2=C,3=D");
    mine.import_from(theirs, false, make, name_of, rename, nullptr, 0);
    EXPECT_EQ(entries_of(mine), "0=A,1=B,2=B 1,3=C,4=D");
    EXPECT_EQ(static_cast<SSampleRecord*>(mine.get_member(u(u"2")).get())->count, 2);
    EXPECT_EQ(mine.counter(), 5u);
  }
}

TEST(QxConfig, NestedCollectionsLoadBack) {
  // Every collection saves its class as "QxConfig", which cannot be made by
  // name: it reads back as the plain keyed collection with its keys, GUIDs
  // and objects.
  QxConfig outer, back;
  auto* inner = new QxConfig;
  inner->set_member(u(u"x"), record(u"x1", 7));
  outer.set_member(u(u"inner"), inner);
  auto* list = new Records(false, true, true);
  fill(*list, 2);
  outer.set_member(u(u"list"), list);
  const std::string xml = save_text(outer, false);
  xml_test::expect_well_formed({xml});
  ASSERT_EQ(load_text(back, xml), QEL_OK) << xml;
  auto* read_inner = qel_object_cast<QxConfig>(back.get_member(u(u"inner")).get());
  ASSERT_NE(read_inner, nullptr);
  EXPECT_TRUE(read_inner->is_equal(*inner));
  auto* read_list = qel_object_cast<QxConfig>(back.get_member(u(u"list")).get());
  ASSERT_NE(read_list, nullptr);
  EXPECT_EQ(entries_of(*read_list), "0=r0,1=r1");
  EXPECT_EQ(read_list->get_member_guid(u(u"1")), list->get_member_guid(u(u"1")));
  // The flags go beside the class, only when set: a keyed collection
  // without GUIDs writes what it always wrote.
  EXPECT_TRUE(read_list->has_automatic_keys());
  EXPECT_TRUE(read_list->keeps_guids());
  EXPECT_FALSE(read_inner->has_automatic_keys());
  EXPECT_FALSE(read_inner->keeps_guids());
  EXPECT_NE(xml.find("<value class=\"QxConfig\" automatic_keys=\"yes\" keep_guids=\"yes\" >"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<value class=\"QxConfig\" ><item key=\"x\""), std::string::npos) << xml;
  // Saved again, the read collection writes the same bytes; a flag that is
  // no "yes" or "no" is refused.
  EXPECT_EQ(save_text(back, false), xml);
  QxConfig refused;
  EXPECT_EQ(load_text(refused, "<list><item key=\"l\"><value class=\"QxConfig\" automatic_keys=\"1\"/></item></list>"),
            QEL_ERR_BAD_FORMAT);
}

namespace {

// A record whose save notes, for the streamed collection it is an item of,
// how many bytes the stream held and how many items the collection's
// element still held at that moment.
class StreamProbe final : public QxCountedObject<IQxConfigurationObject> {
 public:
  struct Note {
    size_t streamed;
    size_t items_in_tree;
  };
  static inline QelByteStream* stream = nullptr;
  static inline std::vector<Note> notes;

  int32_t save(XmlSerializer& serializer, const QelDescStr&, XmlSerializer::Node* parent, bool) override {
    // parent: the item's "value"; above it the item, then the collection.
    notes.push_back({xml_test::stream_bytes(*stream).size(), parent->parent->parent->children.count()});
    return serializer.write_int(parent, QEL_STR("probe"), static_cast<int32_t>((notes.size() - 1) % 3));
  }
  int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject& other) const override { return &other == this; }
  void assign(const IQxConfigurationObject&) override {}

  wxDECLARE_DYNAMIC_CLASS(StreamProbe);
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(StreamProbe, IQxConfigurationObject);

TEST(QxConfig, StreamedSaveWritesEachItemAsItEnds) {
  // Below a root whose start tag is out, a collection's items reach the
  // stream one by one: the tree holds only the item being written, and the
  // text is the one the whole tree gives.
  QxConfig probes(false, true), records(false, true);
  for (int i = 0; i < 3; ++i) probes.set_member_by_number(static_cast<uint32_t>(i), new StreamProbe);
  fill(records, 2);
  QelByteStream stream;
  StreamProbe::stream = &stream;
  StreamProbe::notes.clear();
  XmlSerializer streamed, whole;
  streamed.attach_output(QelByteStreamIter(&stream, 0), false);
  for (XmlSerializer* s : {&streamed, &whole}) {
    XmlSerializer::Node* root = nullptr;
    ASSERT_EQ(s->begin_element(nullptr, u(u"r"), &root), QEL_OK);
    ASSERT_EQ(s->write_int(root, QEL_STR("a"), 1), QEL_OK);
    s->flush_element(root);
    ASSERT_EQ(records.save(*s, u(u"records"), root, true), QEL_OK);
    ASSERT_EQ(probes.save(*s, u(u"probes"), root, true), QEL_OK);
    s->end_element(root);
  }
  ASSERT_EQ(StreamProbe::notes.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(StreamProbe::notes[i].items_in_tree, 1u) << "probe " << i;
    if (i > 0) {
      EXPECT_GT(StreamProbe::notes[i].streamed, StreamProbe::notes[i - 1].streamed) << "probe " << i;
    }
  }
  EXPECT_EQ(xml_test::stream_bytes(stream), xml_test::bytes(whole.to_text()));
  xml_test::expect_well_formed({xml_test::stream_bytes(stream)});
  StreamProbe::stream = nullptr;
}
