// The folder comparison criteria and filters: what their writers emit at
// the defaults (judged by xmllint), the older members and their fallbacks,
// failures of malformed members, equality, the date rule of a pair, the
// status filter, and is_filtered_out over real trees listed through the
// local file system, with dates on both sides of the cutoff in two time
// zones (each run in a child process of its own with TZ set).
#include "options/folders/options_folder_criteria.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "options_test_xml.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_object_model.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;
using options_test::xpath;
using Set = SQxBivaneRulesSet;

// Serializes with a null parent, which makes "comparison" the root element. The check is an EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::string written(const SFolderComparisonCriteria& criteria, bool force = false) {
  XmlSerializer serializer;
  EXPECT_EQ(write_folder_comparison_options(serializer, nullptr, QEL_STR(u"comparison"), criteria, force), QEL_OK);
  return bytes(serializer.to_text());
}

// The attributes of a default "filters_options" element with the given
// text put in front of them.
// The required day_cutoff is given unset unless extra gives its own.
std::string filters_element(const std::string& extra, const std::string& children = "") {
  // XML forbids repeating an attribute, so the unset cutoff is added only when extra has none.
  // Only extra is searched, not children.
  const std::string cutoff = extra.find("day_cutoff") == std::string::npos ? "day_cutoff='FFFFFFFFFFFFFFFF' " : "";
  return "<filters_options ignore_missing_in_source='no' ignore_missing_in_target='no' display_identical='yes'"
         " display_different='yes' ignore_hidden='no' " +
         cutoff + extra + ">" + children + "</filters_options>";
}

// Supplies the attributes the reader insists on and leaves out the three date rules, which lets a
// test try their fallback. An attribute already in the fixed text must not be passed again, as the
// element would then carry it twice; tests that need another value replace it in the finished
// text.
std::string comparison_element(const std::string& attributes, const std::string& children) {
  return "<comparison use_size='no' date_diff='3600' compensate_fs_precision_loss='yes' use_crc32='yes'"
         " use_md5='yes' date_comparison_method='2' " +
         attributes + ">" + children + "</comparison>";
}

}  // namespace

TEST(FolderCriteria, DefaultsAsWritten) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const SFolderComparisonCriteria defaults;
  const std::string document = written(defaults);
  // The expected text fixes the order of the attributes as well as their values. Nine are written
  // at the defaults, against twelve in the forced form below, so three are left out when they hold
  // their default.
  EXPECT_EQ(xpath(document, "/comparison/@*"),
            " use_size=\"no\"\n date_diff=\"3600\"\n compensate_fs_precision_loss=\"yes\"\n use_crc32=\"yes\"\n"
            " use_md5=\"yes\"\n different_date_mean_different_files=\"no\"\n equal_date_mean_equal_files=\"yes\"\n"
            " equal_date_and_size_mean_equal_files=\"yes\"\n date_comparison_method=\"2\"");
  EXPECT_EQ(xpath(document, "/comparison/filters_options/@*"),
            " ignore_missing_in_source=\"no\"\n ignore_missing_in_target=\"no\"\n display_identical=\"yes\"\n"
            " display_different=\"yes\"\n ignore_hidden=\"no\"\n day_cutoff=\"FFFFFFFFFFFFFFFF\"");
  EXPECT_EQ(xpath(document, "/comparison/filters_options/names_filters/@*"), " include_list=\"\"\n exclude_list=\"\"");
  // The default rules sets, children in state order.
  EXPECT_EQ(xpath(document, "/comparison/two_way_rules/*"),
            "<identical action=\"keep\"/>\n<absent action=\"ignore\"/>");
  EXPECT_EQ(xpath(document, "/comparison/three_way_rules/*"),
            "<added action=\"keep\"/>\n<removed action=\"delete\"/>\n<diff-merge-able action=\"auto-merge\"/>\n"
            "<identical action=\"keep\"/>\n<absent action=\"ignore\"/>");
  EXPECT_EQ(xpath(document, "count(//@source)"), "0");
  EXPECT_EQ(xpath(document, "name(/comparison/*[1])"), "filters_options");

  // Forced, every member is there (the rules unchanged).
  const std::string forced = written(defaults, true);
  EXPECT_EQ(xpath(forced, "count(/comparison/@*)"), "12");
  EXPECT_EQ(xpath(forced, "count(/comparison/filters_options/@*)"), "23");

  // The default sets read back as they were written.
  ParsedDocument parsed("<r>" + document + "</r>");
  SFolderComparisonCriteria read;
  // Emptied first, so the final comparison succeeds only if the reader fills in the "identical"
  // and "absent" rules again.
  read.two_way_rules->clear();
  read.three_way_rules->rules[0].action = Set::kKeep;
  // The reader looks for a child called "comparison" under the node it is given, hence the
  // enclosing "r" element.
  ASSERT_EQ(read_folder_comparison_options(parsed.serializer(), parsed.top(), QEL_STR(u"comparison"), read), QEL_OK);
  EXPECT_TRUE(read.equals(defaults));
}

TEST(FolderCriteria, ReadingOlderAndMalformedMembers) {
  struct Case {
    const char* what;
    std::string document;
    int32_t code;
  };
  const std::string filters = filters_element("");
  // Each document is well-formed XML, so the code comes from the reader and not from parsing. The
  // rows lacking date_comparison_method and day_cutoff are spelled out because the helpers always
  // supply them. Booleans are "yes" or "no", so "true" is malformed. days_number is unsigned like
  // date_diff, which is why "ten" gives QEL_ERR_NO_MEMORY where the other rows give
  // QEL_ERR_BAD_FORMAT.
  const std::vector<Case> cases = {
      {"defaults", comparison_element("", filters), QEL_OK},
      {"no filters", comparison_element("", ""), QEL_ERR_BAD_FORMAT},
      {"no date_comparison_method",
       "<comparison use_size='no' date_diff='1' compensate_fs_precision_loss='yes' use_crc32='yes' use_md5='yes'>" +
           filters + "</comparison>",
       QEL_ERR_BAD_FORMAT},
      {"names_filters without exclude_list", comparison_element("", filters_element("", "<names_filters include_list='a'/>")),
       QEL_ERR_BAD_FORMAT},
      {"two_way without include_list", comparison_element("", filters_element("", "<two_way exclude_list='a'/>")),
       QEL_ERR_BAD_FORMAT},
      {"bad bool", comparison_element("equal_size_mean_equal_files='true'", filters), QEL_ERR_BAD_FORMAT},
      {"days_number no number", comparison_element("", filters_element("days_number='ten'")), QEL_ERR_NO_MEMORY},
      {"day_cutoff not 16 digits", comparison_element("", filters_element("day_cutoff='FFFF'")), QEL_ERR_BAD_FORMAT},
      {"no day_cutoff",
       comparison_element("", "<filters_options ignore_missing_in_source='no' ignore_missing_in_target='no'"
                              " display_identical='yes' display_different='yes' ignore_hidden='no'/>"),
       QEL_ERR_BAD_FORMAT},
      {"bad rules", comparison_element("", filters + "<two_way_rules><added action='x'/></two_way_rules>"),
       QEL_ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    ParsedDocument document("<r>" + c.document + "</r>");
    // A new record for each case, so no member read by an earlier row can carry over.
    SFolderComparisonCriteria read;
    EXPECT_EQ(read_folder_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), read),
              c.code)
        << c.what;
  }
  // date_diff is unsigned: an unsigned member that is no number gives 1024
  // (the serializer's code for it), unlike the signed method.
  {
    std::string text = comparison_element("", filters);
    // 16 is the length of date_diff='3600'. The searched text must match comparison_element
    // exactly: if it is not found, replace throws std::out_of_range.
    text.replace(text.find("date_diff='3600'"), 16, "date_diff='-'");
    ParsedDocument document("<r>" + text + "</r>");
    SFolderComparisonCriteria read;
    EXPECT_EQ(read_folder_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), read),
              QEL_ERR_NO_MEMORY);
  }
  {
    std::string text = comparison_element("", filters);
    text.replace(text.find("date_comparison_method='2'"), 26, "date_comparison_method='x'");
    ParsedDocument document("<r>" + text + "</r>");
    SFolderComparisonCriteria read;
    // Set to 3, which is neither the default 2 nor anything in the document, so an overwrite by
    // the failed read would show.
    read.date_comparison_method = 3;
    EXPECT_EQ(read_folder_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), read),
              QEL_ERR_BAD_FORMAT);
    EXPECT_EQ(read.date_comparison_method, 3) << "stored only when it parses";
  }
  {
    // A missing element has a code of its own, distinct from the one for an element with bad
    // contents.
    ParsedDocument document("<r/>");
    SFolderComparisonCriteria read;
    EXPECT_EQ(read_folder_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), read),
              QEL_ERR_XML_NODE);
  }

  // "use_date" of older files is the fallback of the three date rules.
  for (const char* use_date : {"use_date='no'", "", "use_date='yes'"}) {
    ParsedDocument document("<r>" + comparison_element(use_date, filters) + "</r>");
    SFolderComparisonCriteria read;
    // Flipped away from its default of true, so a true result below proves that the reader
    // assigned the member and did not merely leave it alone.
    read.equal_date_mean_equal_files = !read.equal_date_mean_equal_files;
    ASSERT_EQ(read_folder_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), read),
              QEL_OK);
    // Only an explicit "no" turns the rules off. Without use_date the result is the same as with
    // "yes".
    const bool expected = std::string(use_date) != "use_date='no'";
    EXPECT_EQ(read.different_date_mean_different_files, expected) << use_date;
    EXPECT_EQ(read.equal_date_mean_equal_files, expected) << use_date;
    EXPECT_EQ(read.equal_date_and_size_mean_equal_files, expected) << use_date;
    // Absent rules elements leave empty sets.
    EXPECT_TRUE(read.two_way_rules->is_empty());
    EXPECT_TRUE(read.three_way_rules->is_empty());
  }

  // A method outside 1 to 3 is stored as read.
  {
    std::string text = comparison_element("", filters);
    text.replace(text.find("date_comparison_method='2'"), 26, "date_comparison_method='7'");
    ParsedDocument document("<r>" + text + "</r>");
    SFolderComparisonCriteria read;
    ASSERT_EQ(read_folder_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), read),
              QEL_OK);
    EXPECT_EQ(read.date_comparison_method, 7);
  }
}

TEST(FolderCriteria, NamesFiltersFromTheOlderPairs) {
  struct Case {
    std::string children;
    const char* include;
    const char* exclude;
  };
  // The older lists are joined with ";" and empty ones add no separator: "A" and "C" give "A;C",
  // while "B" and an empty list give just "B". A names_filters with both lists empty gives way to
  // the older pairs. One filled list is enough for it to win as a whole, so in the fourth row
  // include_list stays empty and "A" is dropped.
  const Case cases[] = {
      {"<two_way include_list='A' exclude_list='B'/><three_way include_list='C' exclude_list=''/>", "A;C", "B"},
      {"<three_way include_list='C' exclude_list='D'/>", "C", "D"},
      {"<two_way include_list='A' exclude_list='B'/><names_filters include_list='' exclude_list=''/>", "A", "B"},
      // A names_filters with a list of its own wins.
      {"<two_way include_list='A' exclude_list='B'/><names_filters include_list='' exclude_list='*.o'/>", "", "*.o"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ParsedDocument document("<r>" + filters_element("", c.children) + "</r>");
    SFolderFilterOptions read;
    ASSERT_EQ(read.load(document.serializer(), document.top(), QEL_STR(u"filters_options")), QEL_OK) << c.children;
    EXPECT_EQ(bytes(read.names_filters.include_list), c.include) << c.children;
    EXPECT_EQ(bytes(read.names_filters.exclude_list), c.exclude) << c.children;
  }
  // The older pairs are never written back.
  ParsedDocument document("<r>" + filters_element("", cases[0].children) + "</r>");
  SFolderFilterOptions read;
  ASSERT_EQ(read.load(document.serializer(), document.top(), QEL_STR(u"filters_options")), QEL_OK);
  XmlSerializer serializer;
  ASSERT_EQ(read.save(serializer, nullptr, QEL_STR(u"filters_options"), false), QEL_OK);
  const std::string text = bytes(serializer.to_text());
  EXPECT_EQ(text.find("two_way"), std::string::npos) << text;
  // This is the serializer's own text, so its double quotes and the space before "/>" are part of
  // the expectation.
  EXPECT_NE(text.find("<names_filters include_list=\"A;C\" exclude_list=\"B\" />"), std::string::npos) << text;
}

TEST(FolderCriteria, ChangedValuesRoundTrip) {
  SFolderComparisonCriteria criteria;
  criteria.use_size = true;
  criteria.date_diff = 7200;
  criteria.date_comparison_method = 3;
  criteria.relax_different_size_rule_for_encoding = true;
  criteria.compare_contents_if_unsure = false;
  criteria.filters_options.names_filters.include_list = QEL_STR(u"*.c;*.h");
  criteria.filters_options.ignore_present_in_result = true;
  criteria.filters_options.display_conflicts = false;
  criteria.filters_options.days_number = 3;
  criteria.filters_options.date_filter_exclude_files_before = false;
  criteria.filters_options.day_cutoff = 45000.25;
  criteria.filters_options.date_filter_use_calendar = true;
  // An empty set writes no element, and an absent element reads as an empty set, so the cleared
  // rules survive the round trip although the defaults are not empty.
  criteria.two_way_rules->clear();
  // Gives a rule a source role as well as an action; the default sets write no source attribute at
  // all.
  criteria.three_way_rules->rules[Set::kAlways] = {Set::kMimic, QelRole::ancestor};
  const std::string document = written(criteria);
  ParsedDocument parsed("<r>" + document + "</r>");
  SFolderComparisonCriteria read;
  ASSERT_EQ(read_folder_comparison_options(parsed.serializer(), parsed.top(), QEL_STR(u"comparison"), read), QEL_OK);
  EXPECT_TRUE(read.equals(criteria)) << document;
  // Checked separately because equals looks only at whole days of a calendar cutoff and would
  // accept a lost quarter of a day.
  EXPECT_EQ(read.filters_options.day_cutoff, 45000.25);
  // The calendar is on, so equals ignores days_number and this line alone checks it.
  EXPECT_EQ(read.filters_options.days_number, 3u);
  EXPECT_EQ(document.find("two_way_rules"), std::string::npos) << "an empty set writes nothing";
}

TEST(FolderCriteria, ForcedFormReadsBack) {
  // Forced, every member is written; the reader takes what the writer
  // wrote, a set calendar cutoff and an unset one alike.
  for (const double cutoff : {45000.25, SFolderFilterOptions::unset_day_cutoff()}) {
    SFolderComparisonCriteria criteria;
    criteria.filters_options.date_filter_use_calendar = true;
    criteria.filters_options.day_cutoff = cutoff;
    const std::string document = written(criteria, true);
    ParsedDocument parsed("<r>" + document + "</r>");
    SFolderComparisonCriteria read;
    // Neither of the two cutoffs tried, so a reader that skipped the attribute would be noticed.
    read.filters_options.day_cutoff = 1.0;
    ASSERT_EQ(read_folder_comparison_options(parsed.serializer(), parsed.top(), QEL_STR(u"comparison"), read), QEL_OK)
        << document;
    EXPECT_TRUE(read.equals(criteria)) << document;
    // Compares the bit patterns because equals works by whole days, and because == would fail for
    // a value that does not equal itself, as a NaN does not.
    EXPECT_EQ(std::bit_cast<uint64_t>(read.filters_options.day_cutoff), std::bit_cast<uint64_t>(cutoff)) << document;
  }
}

TEST(FolderCriteria, EqualityCopiesAndTheDateRule) {
  SFolderComparisonCriteria a;
  SFolderComparisonCriteria b(a);
  EXPECT_NE(b.two_way_rules.get(), a.two_way_rules.get()) << "a copy has sets of its own";
  EXPECT_TRUE(b.equals(a));
  // A time shift counts for the rules only while a date rule is on.
  b.time_shifts.right = 3600;
  EXPECT_FALSE(b.equals(a));
  EXPECT_FALSE(b.equals_without_rules(a)) << "equal_date_mean_equal_files is on by default";
  // equal_date_and_size_mean_equal_files stays at its default of true here and does not make the
  // shift count: equals_without_rules looks past the shift once the other two date rules are off.
  // The full equals still sees it.
  a.equal_date_mean_equal_files = b.equal_date_mean_equal_files = false;
  EXPECT_TRUE(b.equals_without_rules(a));
  EXPECT_FALSE(b.equals(a));
  a.different_date_mean_different_files = b.different_date_mean_different_files = true;
  EXPECT_FALSE(b.equals_without_rules(a));
  b.time_shifts = a.time_shifts;
  EXPECT_TRUE(b.equals(a));
  // Filters and rules count for equals only.
  b.filters_options.show_hidden_items = true;
  EXPECT_TRUE(b.equals_without_rules(a));
  EXPECT_FALSE(b.equals(a));
  b = a;
  // The assignment must have given b sets of its own. If they were shared, this change would reach
  // a as well and the two would still be equal.
  b.three_way_rules->rules[Set::kAdded].action = Set::kIgnore;
  EXPECT_FALSE(b.equals(a));
  b = a;
  b.compare_names_sensitively = false;
  EXPECT_FALSE(b.equals(a));
  EXPECT_TRUE(SFolderComparisonCriteria().compare_names_sensitively);

  // Calendar cutoffs compare by whole days, days_number only without it.
  SFolderFilterOptions f, g;
  f.date_filter_use_calendar = g.date_filter_use_calendar = true;
  EXPECT_TRUE(f.equals(g)) << "two unset cutoffs";
  // Both fall on day 45000, so they are equal. Rounding to the nearest day would give 45000 and
  // 45001 and tell them apart. The differing days_number is ignored while the calendar is on.
  f.day_cutoff = 45000.1;
  g.day_cutoff = 45000.9;
  f.days_number = 4;
  EXPECT_TRUE(f.equals(g));
  g.day_cutoff = 45001.0;
  EXPECT_FALSE(f.equals(g));
  // Without the calendar the roles swap: the cutoffs 45000.1 and 45001.0 no longer matter, but
  // days_number does, 4 against the default, until g gets 4 too.
  f.date_filter_use_calendar = g.date_filter_use_calendar = false;
  EXPECT_FALSE(f.equals(g));
  g.days_number = 4;
  f.two_way.include_list = QEL_STR(u"*.x");
  EXPECT_TRUE(f.equals(g)) << "the older pairs are not compared";

  // The date rule of a pair carries that pair's shifts.
  SFolderComparisonCriteria c;
  // The order is left, right, ancestor, result, in seconds. The pair of ancestor and result
  // therefore gets 30 and 40.
  c.time_shifts = {10, 20, 30, 40};
  c.date_comparison_method = 2;
  const SFolderDateRule rule = c.date_rule_for_pair(QelRole::ancestor, QelRole::result);
  EXPECT_EQ(rule.shift1, 30);
  EXPECT_EQ(rule.shift2, 40);
  EXPECT_EQ(rule.date_diff, 3600u);
  const QelDateTime t(45000.5);
  // Left is shifted by 10 s, right by 20 s.
  EXPECT_EQ(c.date_rule_for_pair(QelRole::left, QelRole::right).compare(t, t.plus(-10.0 / 86400)), 0)
      << "the same time once shifted";
  // Dates count in days, so seconds are divided by 86400. Shifted, the two are t + 10 and t +
  // 3610, exactly the 3600 of date_diff apart, which method 2 takes as equal.
  EXPECT_EQ(c.date_rule_for_pair(QelRole::left, QelRole::right).compare(t, t.plus(3590.0 / 86400)), 0)
      << "one date_diff apart once shifted, under method 2";
  // The first date now gets 20 s and the second 10 s: t + 20 against t + 3600, a difference of
  // 3580. That is less than date_diff and still not equal.
  EXPECT_EQ(c.date_rule_for_pair(QelRole::right, QelRole::left).compare(t, t.plus(3590.0 / 86400)), -1)
      << "the other way round the shifts differ";
  // t + 10 against t + 120. Method 2 is no tolerance range: 110 s apart counts as different, and
  // the earlier first date gives -1.
  EXPECT_EQ(c.date_rule_for_pair(QelRole::left, QelRole::right).compare(t, t.plus(100.0 / 86400)), -1);
}

TEST(FolderCriteria, StatusFilterActive) {
  struct Case {
    bool identical, different, conflicts, source_target;
    bool active;
  };
  // The filter is active when some but not all of the three kinds are displayed, or when identical
  // source and target are hidden while at least one kind is displayed. With none displayed it
  // counts as inactive, even with the last flag set, as the fifth row shows.
  const Case cases[] = {
      {true, true, true, false, false},  {true, true, false, false, true}, {false, false, false, false, false},
      {true, true, true, true, true},    {false, false, false, true, false}, {false, true, false, true, true},
  };
  for (const Case& c : cases) {
    SFolderFilterOptions f;
    f.display_identical = c.identical;
    f.display_different = c.different;
    f.display_conflicts = c.conflicts;
    f.hide_identical_source_target = c.source_target;
    EXPECT_EQ(f.status_filter_active(), c.active)
        << c.identical << c.different << c.conflicts << c.source_target;
  }
}

// --- is_filtered_out over real trees --------------------------------------------------------

namespace {

using Meta = SQxFileMetaData;

// Lists one folder, without its subfolders' contents, keyed by path relative to that folder, so
// the same name finds the matching entry on each side.
std::map<std::string, Meta> listing(const std::string& folder) {
  std::map<std::string, Meta> out;
  QelSmartPtr<IQxDCFileSystemItem> item = make_local_url(utf8(folder), false)->bind();
  EXPECT_TRUE(item && item->get_folder()) << folder;
  // The EXPECT above does not stop the function, so it returns an empty map here before a null
  // pointer would be used.
  if (!item || !item->get_folder()) return out;
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> runnable;
  item->get_folder()->list_contents(contents, QelDateTime::now(), nullptr, runnable, 0);
  // list_contents hands the work to a runnable, so the contents may be read only after it has
  // finished.
  EXPECT_EQ(wait_for_runnable(runnable, nullptr, 10000).code(), QEL_OK);
  for (uint32_t i = 0; i < contents->count(); ++i) {
    Meta entry;
    contents->get(entry, i);
    out[bytes(entry.path.get_path())] = entry;
  }
  return out;
}

// A two-way item: the listed metadata of the name on each side, a missing
// side marked deleted.
struct TwoTrees {
  std::map<std::string, Meta> left, right;
  // Left and right take part. The other two sides keep default metadata, which must not influence
  // the result.
  SFolderFilterOptions::SideFlags participating = {true, true, false, false};

  bool filtered(const SFolderFilterOptions& filters, const std::string& name, const STimeShifts* shifts = nullptr) {
    SFolderFilterOptions::Metadata sides;
    for (int side = 0; side < 2; ++side) {
      std::map<std::string, Meta>& tree = side == 0 ? left : right;
      auto found = tree.find(name);
      if (found != tree.end()) {
        sides[side] = found->second;
      } else {
        // Absence is recorded in both the mask and the flag, so a missing side is not mistaken for
        // a file with an empty date.
        sides[side].mask = Meta::kDeleted;
        sides[side].deleted = true;
      }
    }
    return filters.is_filtered_out(sides, participating, shifts);
  }
};

// Runs in the child with TZ set: builds the trees with touch and checks
// every case; the parent judges the exit status.
void date_filter_child() {
  // A run that merely enables disabled tests would reach this without a chosen time zone, so it is
  // skipped unless the parent has set the variable.
  if (!std::getenv("BIVANE_DATE_FILTER_CHILD")) GTEST_SKIP() << "run by FolderFilters.DatesInTwoTimeZones";
  xml_test::ScratchFolder folder;
  const std::string root = folder.path();
  int status = -1;
  // The files sit half an hour either side of a local midnight: old.txt and new.txt around
  // today's, ten_before.txt and ten_after.txt around the one nine days earlier. The sub folders
  // get an old date too, so a date filter that counted folders would be caught. only_old.txt
  // exists on the left only.
  xml_test::run("cd " + root +
                    " && mkdir -p left/sub right/sub && for s in left right; do"
                    " touch -d '23:30 yesterday' $s/old.txt;"
                    " touch -d \"$(date -d 'today' +%F) 00:30\" $s/new.txt;"
                    " touch -d \"$(date -d '10 days ago' +%F) 23:30\" $s/ten_before.txt;"
                    " touch -d \"$(date -d '9 days ago' +%F) 00:30\" $s/ten_after.txt;"
                    " touch -d '23:30 yesterday' $s/sub; done;"
                    " touch -d '23:30 yesterday' left/only_old.txt; touch left/.dot right/.dot",
                &status);
  ASSERT_EQ(status, 0);
  TwoTrees trees{listing(root + "/left"), listing(root + "/right")};
  // Five dated files, the sub folder and .dot: the listing includes folders and hidden entries.
  ASSERT_EQ(trees.left.size(), 7u);

  SFolderFilterOptions f;
  f.use_date_filter = true;
  struct Case {
    uint32_t days;
    bool before;
    const char* name;
    bool filtered;
  };
  // With before set, files older than the cutoff are filtered, otherwise the newer ones. For 10
  // days the cutoff is midnight nine days ago, so ten_before.txt, dated half an hour earlier, goes
  // and ten_after.txt stays. Days 0 and 1 share today's midnight. The folder is kept both ways,
  // and only_old.txt is kept because not every source has it.
  const Case cases[] = {
      {1, true, "old.txt", true},         {1, true, "new.txt", false},       {0, true, "old.txt", true},
      {0, true, "new.txt", false},        {1, false, "old.txt", false},      {1, false, "new.txt", true},
      {0, false, "new.txt", true},        {10, true, "ten_before.txt", true}, {10, true, "ten_after.txt", false},
      {10, true, "old.txt", false},       {10, false, "ten_after.txt", true}, {10, false, "ten_before.txt", false},
      {1, true, "sub", false},            {1, false, "sub", false},          {1, true, "only_old.txt", false},
  };
  for (const Case& c : cases) {
    f.days_number = c.days;
    f.date_filter_exclude_files_before = c.before;
    EXPECT_EQ(trees.filtered(f, c.name), c.filtered) << c.name << " days " << c.days << " before " << c.before;
  }
  // Every side is examined: one side after the cutoff keeps the item.
  f.days_number = 1;
  f.date_filter_exclude_files_before = true;
  // The left date is now before the cutoff and the right one after it.
  trees.right["old.txt"] = trees.right["new.txt"];
  EXPECT_FALSE(trees.filtered(f, "old.txt"));
  // Restores the listing, because the checks below need old.txt to be old on both sides.
  trees.right = listing(root + "/right");
  // A shift that moves the dates across the cutoff.
  const STimeShifts forward{3600, 3600, 0, 0};
  // 23:30 yesterday plus an hour is 00:30 today, past the cutoff, so the file is kept.
  EXPECT_FALSE(trees.filtered(f, "old.txt", &forward));
  const STimeShifts back{-3600, -3600, 0, 0};
  // 00:30 today minus an hour is 23:30 yesterday, so the new file now falls before the cutoff.
  EXPECT_TRUE(trees.filtered(f, "new.txt", &back));

  // A file on one side only is examined by date once not every source is
  // required.
  f.date_filter_if_all_sources = false;
  EXPECT_TRUE(trees.filtered(f, "only_old.txt"));
  f.date_filter_if_all_sources = true;

  // The calendar cutoff: today's local midnight as a day number.
  f.date_filter_use_calendar = true;
  // Deliberately misleading: counted by days, the cutoff would lie 39 days back and old.txt would
  // be kept. That it is filtered shows the calendar date is used instead.
  f.days_number = 40;
  SFolderFilterOptions today;
  today.days_number = 1;
  f.day_cutoff = today.date_cutoff().value;
  EXPECT_TRUE(trees.filtered(f, "old.txt"));
  EXPECT_FALSE(trees.filtered(f, "new.txt"));
  f.day_cutoff = SFolderFilterOptions::unset_day_cutoff();
  EXPECT_FALSE(trees.filtered(f, "old.txt")) << "no cutoff date excludes nothing";

  // The cutoff itself: local midnight, the same day for 0 and 1, nine local
  // days earlier for 10.
  const QelDateTime now = QelDateTime::now();
  SFolderFilterOptions zero, ten;
  zero.days_number = 0;
  ten.days_number = 10;
  // The cutoffs are taken from one fixed time, so midnight passing between two calls cannot make
  // them differ.
  EXPECT_EQ(zero.date_cutoff(now).value, today.date_cutoff(now).value);
  for (const SFolderFilterOptions* record : {&today, &ten}) {
    struct tm local {};
    // Turns the day number back into Unix seconds. Rounding matters: fractions of a day are seldom
    // exact in binary, and truncation could land on 23:59:59 of the day before.
    const time_t seconds =
        static_cast<time_t>(std::llround((record->date_cutoff(now).value - QelDateTime::kUnixEpoch) * 86400.0));
    localtime_r(&seconds, &local);
    EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0) << record->days_number;
  }
  // Nine local days may be an hour longer or shorter than nine times 24 hours when the clocks
  // change in between, hence the tolerance of 1/24 day.
  EXPECT_NEAR(today.date_cutoff(now).value - ten.date_cutoff(now).value, 9.0, 1.0 / 24);
  // Day counts past what the calendar holds stay far in the past.
  for (uint32_t days : {0x80000001u, 0xFFFFFFFFu}) {
    SFolderFilterOptions far;
    far.days_number = days;
    // Both counts exceed a signed 32-bit integer. Taken as negative they would move the cutoff
    // into the future, where this check for at least a million days earlier would fail.
    EXPECT_LT(far.date_cutoff(now).value, ten.date_cutoff(now).value - 1000000.0) << days;
  }
}

}  // namespace

// The prefix keeps this out of normal runs; the test below starts it by name in a child process.
TEST(FolderFilters, DISABLED_DateChild) { date_filter_child(); }

// The zone is set in the child's environment, so the program and the touch and date commands it
// starts all see the same one. Kiritimati is 14 hours ahead of UTC, so its midnight is 10:00 UTC
// of the day before, and a cutoff at UTC midnight would fail there.
TEST(FolderFilters, DatesInTwoTimeZones) {
  char buffer[4096];
  // readlink does not terminate the buffer, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  ASSERT_GT(n, 0);
  const std::string self(buffer, static_cast<size_t>(n));
  for (const char* zone : {"UTC", "Pacific/Kiritimati"}) {
    int status = -1;
    const std::string output = xml_test::run(std::string("TZ=") + zone + " BIVANE_DATE_FILTER_CHILD=1 " + self +
                                                 " --gtest_also_run_disabled_tests"
                                                 " --gtest_filter=FolderFilters.DISABLED_DateChild 2>&1",
                                             &status);
    EXPECT_EQ(status, 0) << zone << "\n" << output;
    // The exit status alone is not enough: a skipped test or a filter that matches nothing also
    // ends with 0. The text proves that one test ran and passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << zone << "\n" << output;
  }
}

TEST(FolderFilters, PresenceHiddenAndFolders) {
  xml_test::ScratchFolder folder;
  const std::string root = folder.path();
  int status = -1;
  // .git and half.txt exist on the left only, .half and theirs.txt on the right only.
  xml_test::run("cd " + root +
                    " && mkdir -p left/sub right/sub left/.git && touch left/a.txt right/a.txt left/only.txt"
                    " right/theirs.txt left/.dot right/.dot right/.half left/half.txt",
                &status);
  ASSERT_EQ(status, 0);
  TwoTrees trees{listing(root + "/left"), listing(root + "/right")};

  SFolderFilterOptions f;
  // At the defaults nothing present is filtered, neither one-sided items nor hidden ones.
  for (const char* name : {"a.txt", "only.txt", "theirs.txt", ".dot", "sub"})
    EXPECT_FALSE(trees.filtered(f, name)) << name;
  EXPECT_TRUE(trees.filtered(f, "nowhere")) << "present on no side";

  // Left is the source and right the target, so only.txt is the item missing in the target.
  f.ignore_missing_in_target = true;
  EXPECT_TRUE(trees.filtered(f, "only.txt"));
  EXPECT_FALSE(trees.filtered(f, "theirs.txt"));
  f.ignore_missing_in_target = false;
  f.ignore_missing_in_source = true;
  EXPECT_TRUE(trees.filtered(f, "theirs.txt"));
  EXPECT_FALSE(trees.filtered(f, "only.txt"));
  f.ignore_missing_in_source = false;
  // An item on the left only is never filtered by date while every source
  // is required, however old.
  f.use_date_filter = true;
  f.days_number = 0;
  // Now files dated after today's midnight are filtered. Both files were touched a moment ago, so
  // only the missing right side spares only.txt, while a.txt goes.
  f.date_filter_exclude_files_before = false;
  EXPECT_FALSE(trees.filtered(f, "only.txt"));
  EXPECT_TRUE(trees.filtered(f, "a.txt")) << "touched now: after today's midnight";
  f.use_date_filter = false;

  // Ignore-present hides files, never folders.
  f.ignore_present_in_source = true;
  EXPECT_TRUE(trees.filtered(f, "a.txt"));
  EXPECT_TRUE(trees.filtered(f, "only.txt"));
  // The flag looks at the source side alone, and this file is not there.
  EXPECT_FALSE(trees.filtered(f, "theirs.txt"));
  EXPECT_FALSE(trees.filtered(f, "sub"));
  f.ignore_present_in_source = false;
  // A side that takes no part hides nothing by its flags.
  f.ignore_present_in_ancestor = true;
  f.ignore_missing_in_ancestor = true;
  EXPECT_FALSE(trees.filtered(f, "a.txt"));
  f.ignore_present_in_ancestor = f.ignore_missing_in_ancestor = false;

  // Hidden on every side where the item is: dot-files and dot-folders.
  f.ignore_hidden = true;
  EXPECT_TRUE(trees.filtered(f, ".dot"));
  // On the left only: the missing right side does not count as a visible one.
  EXPECT_TRUE(trees.filtered(f, ".git"));
  EXPECT_FALSE(trees.filtered(f, "a.txt"));
  EXPECT_FALSE(trees.filtered(f, "sub"));
  // The attribute is a bit among the Unix modes, tested as a bit.
  EXPECT_NE(trees.left[".dot"].access_rights, QxFileAttr::kFileAttrHidden);
  // Hidden on one side, plain on the other: shown.
  SFolderFilterOptions::Metadata sides;
  // The pair is put together by hand from two names. A real pair shares its name, and with it the
  // leading dot, so both sides would be hidden alike.
  sides[0] = trees.right[".half"];
  sides[1] = trees.left["half.txt"];
  EXPECT_FALSE(f.is_filtered_out(sides, trees.participating, nullptr));
  // With the plain side marked missing, the hidden one is the only side left and the item is
  // filtered.
  sides[1].mask = Meta::kDeleted;
  sides[1].deleted = true;
  EXPECT_TRUE(f.is_filtered_out(sides, trees.participating, nullptr));
}
