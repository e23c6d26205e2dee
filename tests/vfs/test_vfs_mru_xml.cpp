// Remembered URLs and their lists in XML: real local URLs round-trip with
// their dates, the undefined date as sixteen F (judged by xmllint), entries
// without URL, lists longer than the maximum read whole, and the failures
// of a missing or textual date and of a "url" that is no URL class.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_error.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_mru.h"
#include "vfs/vfs_mru_xml.h"
#include "vfs_test_util.h"

using vfs_test::utf8;

namespace {

QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }

// A refused path is only reported, and the caller goes on with whatever the holder was left with.
QxUrlPtr local(const std::string& path) {
  QxUrlPtr url;
  EXPECT_TRUE(qx_make_local_url(text(path), SQxUrlCreation(), &url, nullptr)) << path;
  return url;
}

std::string shown(const SQxBivaneRecentUrl& entry) {
  if (!entry.url) return "<none>";
  QelDescStr s;
  entry.url->get_display_string(s);
  return utf8(s);
}

std::vector<std::string> listed(const QxRecentUrlList& list) {
  std::vector<std::string> out;
  for (const SQxBivaneRecentUrl& e : list) out.push_back(shown(e));
  return out;
}

std::string document(const XmlSerializer& serializer) { return utf8(serializer.to_text()); }

// ASSERT_EQ needs a void function and leaves only this helper, so after a failed load the calling
// test still runs on with the serializer as it is.
void parse(XmlSerializer& serializer, const std::string& xml) {
  ASSERT_EQ(serializer.load_text(text(xml)), 0) << xml;
}

// One list item of a local URL written by us, with the given date text.
std::string item_xml(const std::string& path, const char* date) {
  XmlSerializer out;
  EXPECT_EQ(write_recent_url(out, nullptr, QEL_STR(u"item"), SQxBivaneRecentUrl{local(path), QelDateTime(1)}, 0), 0);
  std::string xml = document(out);
  // The searched text is seven characters long, so at + 7 is the first character of the value and
  // end is its closing quote.
  const std::string::size_type at = xml.find(" date=\"");
  if (at == std::string::npos) return xml;
  const std::string::size_type end = xml.find('"', at + 7);
  // A null date takes the attribute out whole, from the space before its name through the closing
  // quote; other text replaces only what stands between the quotes.
  if (!date) return xml.erase(at, end + 1 - at);
  return xml.replace(at + 7, end - (at + 7), date);
}

// The expression is put between single quotes for the shell, so it must not hold one itself. A
// failed run gives "<error>", which none of the expected values match. Trailing newlines are cut,
// and output of newlines alone becomes empty because npos + 1 is 0.
std::string xpath(const std::string& xml, const std::string& expression) {
  const std::string path = vfs_test::write_temp("mru_xml.xml", xml);
  int status = -1;
  const std::string out = command_output("xmllint --xpath '" + expression + "' " + path + " 2>/dev/null", &status);
  if (status != 0) return "<error>";
  return out.substr(0, out.find_last_not_of('\n') + 1);
}

}  // namespace

TEST(VfsMruXml, ListRoundTripsUrlsDatesAndEntriesWithoutUrl) {
  QxRecentUrlList list;
  // Quarters and halves are exact in binary, so the dates can be compared with EXPECT_EQ after the
  // round trip.
  list.push_back(SQxBivaneRecentUrl{local("/srv/a b.txt"), QelDateTime(46000.25)});
  list.push_back(SQxBivaneRecentUrl{QxUrlPtr(), QelDateTime(45000.5)});
  list.push_back(SQxBivaneRecentUrl{local("/srv/undated")});

  XmlSerializer out;
  XmlSerializer::Node* value = nullptr;
  ASSERT_EQ(out.create_child_element(nullptr, QEL_STR(u"value"), &value), 0);
  ASSERT_EQ(write_recent_url_list(out, value, QEL_STR(u"url1"), list, 0, QEL_STR(u"item")), 0);
  // An empty list writes nothing.
  ASSERT_EQ(write_recent_url_list(out, value, QEL_STR(u"url2"), QxRecentUrlList(), 0, QEL_STR(u"item")), 0);
  const std::string xml = document(out);
  if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
    EXPECT_EQ(xpath(xml, "count(/value/*)"), "1") << xml;
    EXPECT_EQ(xpath(xml, "count(/value/url1/item)"), "3") << xml;
    EXPECT_EQ(xpath(xml, "string(/value/url1/item[1]/url/@class)"), "IQxFileSystemDCUrl") << xml;
    EXPECT_EQ(xpath(xml, "count(/value/url1/item[2]/url)"), "0") << xml;
    EXPECT_EQ(xpath(xml, "string(/value/url1/item[3]/@date)"), "FFFFFFFFFFFFFFFF") << xml;
  }

  XmlSerializer in;
  parse(in, xml);
  XmlSerializer::Node* top = nullptr;
  ASSERT_EQ(in.open_element(nullptr, QEL_STR(u"value"), &top), 0);
  QxRecentUrlList back;
  // An entry left from before shows that reading replaces the contents of the list and does not
  // append to them.
  back.push_back(SQxBivaneRecentUrl{local("/stale")});
  ASSERT_EQ(read_recent_url_list(in, top, QEL_STR(u"url1"), back, QEL_STR(u"item")), 0);
  EXPECT_EQ(listed(back), (std::vector<std::string>{"/srv/a b.txt", "<none>", "/srv/undated"}));
  auto it = back.begin();
  EXPECT_EQ(it->date.value, 46000.25);
  ++it;
  EXPECT_EQ(it->date.value, 45000.5);
  ++it;
  // A double with all bits set is a NaN, which is unequal even to itself, so the bits are
  // compared.
  EXPECT_EQ(std::bit_cast<uint64_t>(it->date.value), ~uint64_t{0});
  // An absent list reads as an empty one.
  ASSERT_EQ(read_recent_url_list(in, top, QEL_STR(u"url2"), back, QEL_STR(u"item")), 0);
  // The three entries of url1 were still in the list before this read, so the absent element must
  // have emptied it.
  EXPECT_TRUE(back.is_empty());
}

TEST(VfsMruXml, ReadingNeverTrimsTheNextNewUrlDoes) {
  std::string xml = "<url0>";
  // Twenty items are more than the 16 that adding a new URL leaves.
  for (int i = 0; i < 20; ++i) xml += item_xml("/f/" + std::to_string(i), "0000000000000040");
  xml += "</url0>";
  XmlSerializer in;
  parse(in, xml);
  QxRecentUrlList list;
  ASSERT_EQ(read_recent_url_list(in, nullptr, QEL_STR(u"url0"), list, QEL_STR(u"item")), 0);
  ASSERT_EQ(list.count(), 20);
  EXPECT_EQ(shown(*list.first()), "/f/0");
  EXPECT_EQ(shown(*list.last()), "/f/19");
  EXPECT_EQ(list.first()->date.value, 2.0);  // 0x4000000000000000, least significant byte first
  // A listed URL moves to the front and keeps the 20.
  SQxRecentUrlListOps::add(list, SQxBivaneRecentUrl{local("/f/7"), QelDateTime(3)});
  EXPECT_EQ(list.count(), 20);
  SQxRecentUrlListOps::add(list, SQxBivaneRecentUrl{local("/f/new"), QelDateTime(4)});
  // The 20 entries and the new one would make 21; adding cuts them to 16, so five go at once.
  EXPECT_EQ(list.count(), 16);
  EXPECT_EQ(listed(list)[0], "/f/new");
  EXPECT_EQ(listed(list)[1], "/f/7");
}

TEST(VfsMruXml, FailuresKeepTheItemsBeforeAndTheFailingItem) {
  struct Row {
    const char* name;
    std::string third;  // the third of three items
    // A bad date still leaves the URL that was read, while a bad class leaves an entry without
    // one.
    std::string third_shown;
  };
  const std::vector<Row> rows = {
      {"no date", item_xml("/t/3", nullptr), "/t/3"},
      // The text form a non-zero mode writes is not read back.
      {"a date as text", item_xml("/t/3", "2026-12-16 10:00:00.000"), "/t/3"},
      {"fifteen digits", item_xml("/t/3", "000000000000004"), "/t/3"},
      {"a class that is no URL",
       "<item date=\"0000000000000040\"><url class=\"QxConfig\"/></item>", "<none>"},
      {"an unknown class", "<item date=\"0000000000000040\"><url class=\"NoSuchUrl\"/></item>", "<none>"},
  };
  for (const Row& row : rows) {
    const std::string xml =
        "<l>" + item_xml("/t/1", "0000000000000040") + item_xml("/t/2", "0000000000000040") + row.third + "</l>";
    XmlSerializer in;
    parse(in, xml);
    QxRecentUrlList list;
    EXPECT_EQ(read_recent_url_list(in, nullptr, QEL_STR(u"l"), list, QEL_STR(u"item")), QEL_ERR_BAD_FORMAT)
        << row.name;
    // Three entries are expected although the call failed: the failing item is in the list, as far
    // as it could be read.
    EXPECT_EQ(listed(list), (std::vector<std::string>{"/t/1", "/t/2", row.third_shown})) << row.name;
    EXPECT_EQ(list.first()->date.value, 2.0) << row.name;
  }
  // A single entry without "date" clears the description; a "url" of
  // another class keeps the URL the entry had.
  XmlSerializer in;
  parse(in, "<item><url class=\"QxConfig\"/></item>");
  SQxBivaneRecentUrl entry{local("/kept")};
  EXPECT_EQ(read_recent_url(in, nullptr, QEL_STR(u"item"), entry), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(shown(entry), "/kept");
  XmlSerializer undated;
  parse(undated, "<item><url/></item>");
  EXPECT_EQ(read_recent_url(undated, nullptr, QEL_STR(u"item"), entry), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(shown(entry), "<none>") << "a url element without class leaves no URL";
  EXPECT_TRUE(QelError::get_thread_description().item.is_empty());
  // A missing element has its own code and so can be told from one that is there but malformed.
  EXPECT_EQ(read_recent_url(undated, nullptr, QEL_STR(u"absent"), entry), QEL_ERR_XML_NODE);
}

TEST(VfsMruXml, NonZeroModeWritesTheDateAsTheReaderTakesIt) {
  XmlSerializer out;
  ASSERT_EQ(write_recent_url(out, nullptr, QEL_STR(u"item"), SQxBivaneRecentUrl{QxUrlPtr(), QelDateTime(2.5)}, 1), 0);
  const std::string xml = document(out);
  // Counted from 1899-12-30, 2.5 is noon on 1900-01-01; a date written as text would begin that
  // way, and the reader does not take that form.
  EXPECT_EQ(xml.find("date=\"1900-01-01 "), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<url"), std::string::npos) << xml;
  XmlSerializer in;
  parse(in, xml);
  SQxBivaneRecentUrl entry;
  ASSERT_EQ(read_recent_url(in, nullptr, QEL_STR(u"item"), entry), 0) << xml;
  EXPECT_EQ(entry.date.value, 2.5);
}
