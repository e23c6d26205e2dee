// The most-recently-used record of one document type: the list of a role,
// remembering URLs, find and replacement texts, the five source lists
// together, the XML form judged by xmllint, and the import of the lists of
// older settings files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "options/records/options_mru.h"
#include "options_test_mru.h"
#include "options_test_xml.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_mru_xml.h"

using options_test::bytes;
using options_test::utf8;
using options_test::listed;
using options_test::local;
using options_test::Strings;

namespace {

// The find type is part of the text, as in "needle:1", because the list itself ignores it when
// comparing entries and a lost or stale type would otherwise go unseen.
Strings texts(const QxFindEntryList& list) {
  Strings out;
  for (const SQxBivaneFindEntry& entry : list) out.push_back(bytes(entry.text) + ":" + std::to_string(entry.find_type));
  return out;
}

Strings texts(const QxRecentTextList& list) {
  Strings out;
  for (const QelDescStr& text : list) out.push_back(bytes(text));
  return out;
}

// Without a parent node the record's "value" element becomes the root of the text.
std::string saved(const SQxBivaneMRU& record, bool write_everything) {
  XmlSerializer out;
  EXPECT_EQ(record.save(out, QEL_STR(u"value"), nullptr, write_everything), 0);
  return bytes(out.to_text());
}

}  // namespace

TEST(OptionsMru, ForRoleAndRoleErrors) {
  SQxBivaneMRU record;
  // With false as second argument the role is not looked at: 7 is no valid role and still gives
  // the single list. With true, the roles 0 to 3 pick left, right, ancestor and result.
  EXPECT_EQ(&record.for_role(7, false), &record.single);
  EXPECT_EQ(&record.for_role(0, true), &record.left);
  EXPECT_EQ(&record.for_role(1, true), &record.right);
  EXPECT_EQ(&record.for_role(2, true), &record.ancestor);
  EXPECT_EQ(&record.for_role(3, true), &record.result);
  // Roles on either side of the range 0 to 3 throw instead of falling back to some list. The text
  // is read from the thread's error description, which is set by the time the error is caught.
  for (const int32_t role : {4, -1}) {
    try {
      record.for_role(role, true);
      ADD_FAILURE() << "role " << role << " accepted";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
      EXPECT_EQ(options_test::bytes(QelError::get_thread_description().text), "unhandled role in SQxBivaneMRU");
    }
  }
  EXPECT_THROW(record.add_url(4, true, local("/x")), QelError);
  // The refused URL did not end up in the single list either.
  EXPECT_TRUE(record.single.is_empty());
  // Every list starts empty with the maximum 16; the flags as the find
  // dialog starts.
  record.for_each_source_list([](const QxRecentUrlList& list) { EXPECT_EQ(list.maximum(), 16); });
  EXPECT_EQ(record.find_replace.find_mru.maximum(), 16);
  EXPECT_EQ(record.find_replace.replace_mru.maximum(), 16);
  EXPECT_TRUE(record.find_replace.wrap_around);
  EXPECT_FALSE(record.find_replace.match_case || record.find_replace.match_whole_word ||
               record.find_replace.search_up || record.find_replace.selection_only ||
               record.find_replace.within_differences);
}

TEST(OptionsMru, ValueInitialisedRecordsHaveTheirDefaults) {
  // The settings' dictionaries read each value into a fresh T{}.
  const SQxBivaneMRU record{};
  EXPECT_EQ(record.left.maximum(), 16);
  EXPECT_EQ(record.find_replace.find_mru.maximum(), 16);
  EXPECT_TRUE(record.find_replace.wrap_around);
  const SQxBivaneFindReplaceMRU find_replace{};
  EXPECT_EQ(find_replace.replace_mru.maximum(), 16);
}

TEST(OptionsMru, AddUrlRemembersTrimsMovesAndRefuses) {
  SQxBivaneMRU record;
  // Taken before the first add, so that the stored date can be checked to lie between this moment
  // and the time of the check.
  const QelDateTime before = QelDateTime::now();
  record.add_url(1, true, local("/srv/a.txt"));
  record.add_url(1, true, local("/srv/A.txt"));  // local names compare exactly here: two entries
  // A null URL and URLs flagged kNoMru or kAutoDelete are ignored without an error, so callers
  // need not filter them first.
  record.add_url(1, true, QxUrlPtr());
  record.add_url(1, true, local("/srv/refused", QxUrlFlag::kNoMru));
  record.add_url(1, true, local("/srv/temporary", QxUrlFlag::kAutoDelete));
  EXPECT_EQ(listed(record.right), (Strings{"/srv/A.txt", "/srv/a.txt"}));
  EXPECT_GE(record.right.first()->date.value, before.value);
  EXPECT_LE(record.right.first()->date.value, QelDateTime::now().value);
  // Adding a listed URL again moves it to the front and makes no second entry.
  record.add_url(1, true, local("/srv/a.txt"));
  EXPECT_EQ(listed(record.right), (Strings{"/srv/a.txt", "/srv/A.txt"}));

  // Fills the list exactly to its maximum: /f/15 is first and /f/0 last.
  for (int i = 0; i < 16; ++i) record.add_url(0, false, local("/f/" + std::to_string(i)));
  EXPECT_EQ(record.single.count(), 16);
  record.add_url(0, false, local("/f/3"));  // listed: first, still 16
  EXPECT_EQ(listed(record.single)[0], "/f/3");
  EXPECT_EQ(record.single.count(), 16);
  record.add_url(0, false, local("/f/new"));  // new: the oldest goes
  EXPECT_EQ(record.single.count(), 16);
  EXPECT_EQ(listed(record.single)[0], "/f/new");
  // Moving /f/3 to the front left /f/0 as the oldest entry. Adding /f/new dropped it, so the last
  // of the 16 is now /f/1.
  EXPECT_EQ(listed(record.single)[15], "/f/1");
  // The other lists saw nothing.
  EXPECT_TRUE(record.left.is_empty() && record.ancestor.is_empty() && record.result.is_empty());

  // The operations of one URL list are the record's.
  SQxBivaneMRU::add(record.left, SQxBivaneRecentUrl{local("/srv/x/y.txt"), QelDateTime(3)});
  QelDescStr folder;
  SQxBivaneMRU::newest_folder(record.left)->get_display_string(folder);
  // The folder is the parent of the newest entry, /srv/x for /srv/x/y.txt, and not the entry
  // itself.
  EXPECT_EQ(bytes(folder), "/srv/x");
}

TEST(OptionsMru, FindEntriesCompareTextsOnlyAndTextsExactly) {
  SQxBivaneFindReplaceMRU find_replace;
  find_replace.find_mru.add(SQxBivaneFindEntry{utf8("needle"), 0}, true);
  find_replace.find_mru.add(SQxBivaneFindEntry{utf8("Needle"), 0}, true);
  find_replace.find_mru.add(SQxBivaneFindEntry{utf8("needle"), 1}, true);  // the kind is not compared
  // The third add matches the first by its text, so the old entry goes and the new one comes first
  // with its own type 1. "Needle" differs by case and stays a separate entry.
  EXPECT_EQ(texts(find_replace.find_mru), (Strings{"needle:1", "Needle:0"}));
  find_replace.replace_mru.add(utf8("x"), true);
  find_replace.replace_mru.add(utf8("X"), true);
  find_replace.replace_mru.add(utf8("x"), true);
  EXPECT_EQ(texts(find_replace.replace_mru), (Strings{"x", "X"}));
}

TEST(OptionsMru, XmlFormRoundTripsAndLeavesOutEmptyListsAndFlags) {
  SQxBivaneMRU record;
  // push_back appends, so entries are given here in their final order, newest first, whereas add
  // puts the new entry at the front.
  record.ancestor.push_back(SQxBivaneRecentUrl{local("/a/0"), QelDateTime(10)});
  record.result.push_back(SQxBivaneRecentUrl{local("/a/3"), QelDateTime(13)});
  record.result.push_back(SQxBivaneRecentUrl{local("/a/3b"), QelDateTime(12)});
  record.single.push_back(SQxBivaneRecentUrl{local("/a/s")});
  record.find_replace.find_mru.push_back(SQxBivaneFindEntry{utf8("re.*"), 1});
  record.find_replace.find_mru.push_back(SQxBivaneFindEntry{utf8("plain"), 0});
  // The angle brackets check that the text is escaped on writing and comes back unchanged.
  record.find_replace.replace_mru.push_back(utf8("with <this>"));
  // Both flags are set against their defaults, so they would show up as attributes if the record
  // wrote them.
  record.find_replace.match_case = true;
  record.find_replace.wrap_around = false;

  const std::string empty = saved(SQxBivaneMRU(), false);
  // Empty URL lists leave no element, but find_replace is written even when it holds nothing.
  EXPECT_EQ(empty, "<value><find_replace/></value>");
  const std::string text = saved(record, false);
  // The element numbers are not the role numbers: url0 is the ancestor, url1 the left side and
  // url3 the result. Without xmllint these checks are skipped, while the round trip below still
  // runs.
  if (xml_test::have_tool("xmllint")) {
    EXPECT_EQ(options_test::xpath(text, "count(/value/*)"), "4") << text;  // url0, url3, url_single, find_replace
    EXPECT_EQ(options_test::xpath(text, "count(/value/url1|/value/url2)"), "0") << text;
    EXPECT_EQ(options_test::xpath(text, "string(/value/url3/item[2]/url/@class)"), "IQxFileSystemDCUrl") << text;
    EXPECT_EQ(options_test::xpath(text, "count(/value/find_replace/@*)"), "0") << text;
    EXPECT_EQ(options_test::xpath(text, "string(/value/find_replace/find_mru/item[1]/@find_type)"), "1") << text;
    EXPECT_EQ(options_test::xpath(text, "string(/value/find_replace/replace_mru/item)"), "with <this>") << text;
    EXPECT_EQ(options_test::xpath(text, "name(/value/*[last()])"), "find_replace") << text;
  }

  options_test::ParsedDocument in("<item>" + text + "</item>");
  SQxBivaneMRU back;
  // The text has no url1, so this entry must vanish: an absent list element empties its list.
  back.left.push_back(SQxBivaneRecentUrl{local("/stale")});
  back.find_replace.match_case = false;
  ASSERT_EQ(back.load(in.serializer(), QEL_STR(u"value"), in.top()), 0);
  EXPECT_EQ(listed(back.ancestor), (Strings{"/a/0"}));
  EXPECT_TRUE(back.left.is_empty());
  EXPECT_EQ(listed(back.result), (Strings{"/a/3", "/a/3b"}));
  EXPECT_EQ(back.result.last()->date.value, 12);
  EXPECT_EQ(listed(back.single), (Strings{"/a/s"}));
  EXPECT_EQ(texts(back.find_replace.find_mru), (Strings{"re.*:1", "plain:0"}));
  EXPECT_EQ(texts(back.find_replace.replace_mru), (Strings{"with <this>"}));
  EXPECT_FALSE(back.find_replace.match_case) << "the flags are not read";

  // A value with only "url_single": four empty role lists and empty texts;
  // an absent "find_replace" keeps the record's texts.
  options_test::ParsedDocument only_single("<value><url_single>" + std::string() + "</url_single></value>");
  // The copy starts with three filled source lists, so the count of zero below shows that the load
  // emptied them.
  SQxBivaneMRU partial = record;
  ASSERT_EQ(partial.load(only_single.serializer(), QEL_STR(u"value"), nullptr), 0);
  int non_empty = 0;
  partial.for_each_source_list([&](const QxRecentUrlList& list) { non_empty += !list.is_empty(); });
  EXPECT_EQ(non_empty, 0);
  EXPECT_EQ(partial.find_replace.find_mru.count(), 2);
  EXPECT_EQ(back.load(only_single.serializer(), QEL_STR(u"absent"), nullptr), QEL_ERR_XML_NODE);
}

TEST(OptionsMru, AFailingItemStopsTheReadingWithTheListsBeforeKept) {
  // The good item comes from the writer itself, so each row fails only at its intended place. Its
  // root is named "item" so that it can be placed straight into a list element.
  XmlSerializer url_out;
  ASSERT_EQ(write_recent_url(url_out, nullptr, QEL_STR(u"item"), SQxBivaneRecentUrl{local("/k"), QelDateTime(1)}, 0), 0);
  const std::string good = bytes(url_out.to_text());
  struct Row {
    const char* name;
    std::string value;
    Strings left;
  };
  const std::vector<Row> rows = {
      {"an item without date", "<value><url1>" + good + "</url1><url2><item/></url2></value>", {"/k"}},
      {"a find entry without text",
       "<value><url1>" + good + "</url1><find_replace><find_mru><item find_type=\"1\"/></find_mru></find_replace></value>",
       {"/k"}},
  };
  for (const Row& row : rows) {
    options_test::ParsedDocument in(row.value);
    SQxBivaneMRU record;
    // There is no rollback: url1 is read before the failing element in both rows, so /k stays in
    // the left list although the load reports an error.
    EXPECT_EQ(record.load(in.serializer(), QEL_STR(u"value"), nullptr), QEL_ERR_BAD_FORMAT) << row.name;
    EXPECT_EQ(listed(record.left), row.left) << row.name;
  }
}

TEST(OptionsMru, CopiesShareUrlsAndKeepTheMaximum) {
  SQxBivaneMRU record;
  // A maximum other than the default 16 shows that copying takes over the source's limit.
  record.left.set_maximum(3);
  record.add_url(0, true, local("/c/1"));
  record.find_replace.search_up = true;
  const SQxBivaneMRU copy = record;
  EXPECT_EQ(copy.left.maximum(), 3);
  // The same pointer on both sides: the URL objects are shared, but the lists are separate, so the
  // later add to the record leaves the copy with one entry.
  EXPECT_EQ(copy.left.first()->url.get(), record.left.first()->url.get());
  EXPECT_TRUE(copy.find_replace.search_up);
  record.add_url(0, true, local("/c/2"));
  EXPECT_EQ(copy.left.count(), 1);

  // One operation on the five lists in turn.
  Strings order;
  record.for_each_source_list([&](QxRecentUrlList& list) {
    order.push_back(std::to_string(list.count()));
    list.clear();
  });
  // The left list, with its two entries, is visited second. Each list is passed by reference, so
  // clearing it in the callback empties the record's own list.
  EXPECT_EQ(order, (Strings{"0", "2", "0", "0", "0"}));
  EXPECT_TRUE(record.left.is_empty());
}

TEST(OptionsMru, OldListsImportLastToFirstDatedByDaysBefore) {
  // The old items are plain paths without a class, so the local file system is registered before
  // the import has to make URLs of them.
  register_local_file_system_plugin();
  options_test::ParsedDocument in(
      "<most_recently_used><file1><item>/old/first</item><item>/old/second</item></file1>"
      "<file0><item>/old/anc</item><item>/old/anc</item><item>/old/anc2</item></file0><file3/>"
      "</most_recently_used>");
  SQxBivaneMRU record;
  // Dates count in days. An item at position n is dated n days before now, and the tolerance of
  // 1e-3 days, about 86 seconds, covers the time the import takes.
  const double now = QelDateTime::now().value;
  ASSERT_EQ(import_old_mru(in.serializer(), nullptr, QEL_STR(u"most_recently_used"), record), 0);
  ASSERT_EQ(listed(record.left), (Strings{"/old/first", "/old/second"}));
  EXPECT_NEAR(record.left.first()->date.value, now - 1, 1e-3);
  EXPECT_NEAR(record.left.last()->date.value, now - 2, 1e-3);
  // Duplicates collapse to the newer date: the first of the file.
  ASSERT_EQ(listed(record.ancestor), (Strings{"/old/anc", "/old/anc2"}));
  // Read from the end, anc2 is added with now - 3, then anc with now - 2 and again with now - 1.
  // The last add replaces the earlier anc, so the newer date stays.
  EXPECT_NEAR(record.ancestor.first()->date.value, now - 1, 1e-3);
  EXPECT_TRUE(record.right.is_empty() && record.result.is_empty() && record.single.is_empty());
  EXPECT_EQ(import_old_mru(in.serializer(), nullptr, QEL_STR(u"absent"), record), QEL_ERR_XML_NODE);
}
