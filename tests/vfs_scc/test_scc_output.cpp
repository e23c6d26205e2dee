// The listing's line steps over a recording target: line ends, groups,
// sizes, quoted names, folder changes, indentation and their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_output.h"

namespace {

using S = IQxFSCliScc;

// Every folder move and entry as a line: "folder|kind|size|name".
class Recorder final : public scc::ListingTarget {
 public:
  int32_t start(bool rooted, bool no_folder) override {
    events.push_back(std::string("start") + (rooted ? " rooted" : "") + (no_folder ? " none" : ""));
    has_folder = !no_folder;
    return 0;
  }
  size_t database_steps() const override { return steps; }
  int32_t set_folder(const wxString& path, bool side_effect) override {
    if (++folders == refuse_folder) {
      return QelError(QEL_ERR_FAILED, QelDescStr(wxString::FromUTF8("refused " + path.utf8_string()))).code();
    }
    folder = path.utf8_string();
    has_folder = true;
    if (side_effect) events.push_back("side " + folder);
    return 0;
  }
  int32_t enter_folder(const wxString& name) override {
    folder += (folder.empty() ? "" : "/") + name.utf8_string();
    return 0;
  }
  int32_t leave_folder() override {
    const size_t at = folder.rfind('/');
    folder = at == std::string::npos ? std::string() : folder.substr(0, at);
    return 0;
  }
  void add(SListingEntry&& entry) override {
    if (++added == throw_at_entry) throw QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"thrown at an entry"));
    if (!has_folder) return;
    entries.push_back(folder + "|" + (entry.is_folder() ? "d" : "f") + "|" + std::to_string(entry.size) + "|" +
                      entry.name.to_wx_string().utf8_string());
    names.push_back(entry.name);
    if (fed) fed->fetch_add(1, std::memory_order_release);
  }

  std::vector<std::string> entries;
  // The names as the target took them (a cache keeps them so).
  std::vector<QelDescStr> names;
  std::vector<std::string> events;
  std::string folder;
  bool has_folder = false;
  size_t steps = 0;
  // The folder change (1 the first) refused with "refused PATH", and the
  // entry at which a QelError is thrown.
  int refuse_folder = 0;
  int throw_at_entry = 0;
  int folders = 0;
  int added = 0;
  // When set, counts the entries taken (read from any thread).
  std::atomic<size_t>* fed = nullptr;
};

// Every output (or one of from bytes and more) read on a thread, its calls
// handed on in batches of the size, while it lives.
class QueueSettings {
 public:
  explicit QueueSettings(size_t batch, size_t from = 0)
      : m_batch(scc::ListingQueue::set_batch_calls(batch)), m_from(scc::ListingQueue::set_threaded_from(from)) {}
  ~QueueSettings() {
    scc::ListingQueue::set_batch_calls(m_batch);
    scc::ListingQueue::set_threaded_from(m_from);
  }
  QueueSettings(const QueueSettings&) = delete;
  QueueSettings& operator=(const QueueSettings&) = delete;

 private:
  size_t m_batch;
  size_t m_from;
};

// The output handed to a reading as it arrives, in pieces of the size.
std::function<bool(std::string&)> in_pieces(const std::string& output, size_t piece) {
  return [&output, piece, handed = size_t(0)](std::string& bytes) mutable {
    if (handed >= output.size()) return false;
    const size_t n = std::min(piece, output.size() - handed);
    bytes.append(output, handed, n);
    handed += n;
    return true;
  };
}

struct Parsed {
  int32_t code = 0;
  std::string message;
  std::vector<std::string> entries;
};

Parsed parse(const S::SCommand& command, const std::string& output, size_t steps = 0) {
  Recorder target;
  target.steps = steps;
  Parsed parsed;
  QelError::clear_thread_description();
  parsed.code = scc::parse_listing(command, wxString::FromUTF8(output), target);
  parsed.message = QelError::get_thread_description().text.to_wx_string().utf8_string();
  parsed.entries = target.entries;
  // The captured bytes read line by line give the same answer.
  Recorder direct;
  direct.steps = steps;
  QelError::clear_thread_description();
  EXPECT_EQ(scc::parse_listing_output(command, output, QelEncoding::utf8, direct), parsed.code);
  EXPECT_EQ(QelError::get_thread_description().text.to_wx_string().utf8_string(), parsed.message);
  EXPECT_EQ(direct.entries, target.entries);
  EXPECT_EQ(direct.events, target.events);
  // So does the reading on a thread of its own (handing on every call, or
  // every few).
  for (const size_t batch : {size_t(1), size_t(3)}) {
    const QueueSettings threaded(batch);
    Recorder queued;
    queued.steps = steps;
    QelError::clear_thread_description();
    EXPECT_EQ(scc::parse_listing_output(command, output, QelEncoding::utf8, queued), parsed.code) << batch;
    EXPECT_EQ(QelError::get_thread_description().text.to_wx_string().utf8_string(), parsed.message) << batch;
    EXPECT_EQ(queued.entries, target.entries) << batch;
    EXPECT_EQ(queued.events, target.events) << batch;
  }
  // So do the bytes read as they arrive, in pieces of any size, once the
  // recorded listing is replayed.
  for (const size_t piece : {size_t(1), size_t(3), output.size() + 1}) {
    const auto more = in_pieces(output, piece);
    scc::ListingRecorder recorder(steps);
    bool plain = false;
    QelError::clear_thread_description();
    EXPECT_EQ(scc::parse_listing_arriving(command, more, recorder, plain), parsed.code) << piece;
    EXPECT_TRUE(plain);
    EXPECT_EQ(QelError::get_thread_description().text.to_wx_string().utf8_string(), parsed.message);
    Recorder replayed;
    replayed.steps = steps;
    EXPECT_EQ(recorder.replay(replayed), 0);
    EXPECT_EQ(replayed.entries, target.entries) << piece;
    EXPECT_EQ(replayed.events, target.events) << piece;
  }
  return parsed;
}

// Whether the bytes handed over one at a time read as plain UTF-8, and the
// entries found up to where they stopped.
std::pair<bool, std::vector<std::string>> arriving(const std::string& output) {
  size_t handed = 0;
  const auto more = [&](std::string& bytes) {
    if (handed >= output.size()) return false;
    bytes += output[handed++];
    return true;
  };
  S::SCommand c;
  c.accepted_lines = wxS("^(\\S+) +(\\S*)$");
  c.field_order_name = 1;
  c.field_order_size = 2;
  scc::ListingRecorder recorder(0);
  bool plain = false;
  EXPECT_EQ(scc::parse_listing_arriving(c, more, recorder, plain), 0);
  Recorder replayed;
  EXPECT_EQ(recorder.replay(replayed), 0);
  return {plain, replayed.entries};
}

S::SCommand name_and_size() {
  S::SCommand c;
  c.accepted_lines = wxS("^(\\S+) +(\\S*)$");
  c.field_order_name = 1;
  c.field_order_size = 2;
  return c;
}

TEST(SccOutput, LineEndsBlankLinesSizesAndLinesNotFound) {
  const S::SCommand c = name_and_size();
  const std::vector<std::string> wanted = {"|f|12|a", "|f|-1|b", "|f|-1|c"};
  for (const std::string& output : {std::string("a 12\nb -\n\n   not this one\nc 1x\n"),
                                    std::string("a 12\r\nb -\r\n\r\n   not this one\r\nc 1x"),
                                    std::string("\ra 12\r\rb -\r\n   not this one\n\nc 1x\r\n")}) {
    const Parsed p = parse(c, output);
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.entries, wanted);
  }
  // Without accepted_lines the whole line is the name (its last step).
  S::SCommand whole;
  EXPECT_EQ(parse(whole, "x y\ndir/z\n").entries, (std::vector<std::string>{"|f|-1|x y", "|f|-1|z"}));
}

// A line is read as bytes only when every byte before its end is printable
// ASCII or a tab: one other byte (a letter beyond ASCII, a control, DEL) at
// any place of a line of any length sends it the wide way, and the three
// readings agree. A form feed is a line separator to the expression's ".",
// so its lines are not accepted (the byte matcher's "." would take it).
TEST(SccOutput, OneOtherByteAnywhereInALineIsReadAsItsCharacter) {
  S::SCommand c;
  c.accepted_lines = wxS("^(.+) (\\d+)$");
  c.field_order_name = 1;
  c.field_order_size = 2;
  for (const std::string& odd : {std::string("\xC3\xA9"), std::string("\x0C"), std::string("\x7F")}) {
    std::string output;
    std::vector<std::string> wanted;
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string name(at, 'a');
        name += odd;
        name.append(length - at - 1, at % 2 ? '\t' : 'b');
        output += "plain " + std::to_string(length) + "\n" + name + " " + std::to_string(at) + "\n";
        wanted.push_back("|f|" + std::to_string(length) + "|plain");
        if (odd != "\x0C") wanted.push_back("|f|" + std::to_string(at) + "|" + name);
      }
    }
    const Parsed p = parse(c, output);
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.entries, wanted);
  }
}

// ASCII names of every length up to a few words of eight, from the
// printable bytes, reach the target whole whichever way they are read (the
// names of a batch read on a thread are widened into its room).
TEST(SccOutput, AsciiNamesOfAnyLengthReachTheTargetWhole) {
  S::SCommand c;
  c.accepted_lines = wxS("^(.+) (\\d+)$");
  c.field_order_name = 1;
  c.field_order_size = 2;
  std::string output;
  std::vector<std::string> wanted;
  for (size_t length = 1; length <= 40; ++length) {
    std::string name;
    for (size_t i = 0; i < length; ++i) {
      const char byte = static_cast<char>('!' + (length * 7 + i * 13) % 94);
      name += byte == '/' ? '_' : byte;  // a separator would cut the name
    }
    output += name + " " + std::to_string(length) + "\n";
    wanted.push_back("|f|" + std::to_string(length) + "|" + name);
  }
  const Parsed p = parse(c, output);
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.entries, wanted);
}

TEST(SccOutput, GroupCountsAndPatterns) {
  struct Case {
    const char* accepted;
    int32_t size_group;
    int32_t code;
    std::string entry_or_message;
  };
  const std::vector<Case> cases = {
      {"^(\\S+)", 3, QEL_ERR_FAILED, "not enough extracted values in ^(\\S+)"},
      {"^(\\S+)", 2, 0, "|f|0|name"},  // a value beyond the last one is empty: size 0
      {"^(\\S+", 2, QEL_ERR_FAILED, "invalid regular expression: ^(\\S+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accepted);
    S::SCommand command;
    command.accepted_lines = wxString::FromUTF8(c.accepted);
    command.field_order_size = c.size_group;
    const Parsed p = parse(command, "name 5\n");
    ASSERT_EQ(p.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(p.entries, std::vector<std::string>{c.entry_or_message});
    } else {
      EXPECT_EQ(p.message, c.entry_or_message);
    }
  }
  S::SCommand bad_specific;
  bad_specific.specific_lines = wxS("[");
  EXPECT_EQ(parse(bad_specific, "x\n").message, "invalid regular expression: [");
  S::SCommand no_group;
  no_group.folder_change_lines = wxS("^in ");
  EXPECT_EQ(parse(no_group, "in here\n").message, "not enough extracted values in ^in ");
}

TEST(SccOutput, QuotedOctalNamesBecomeTheirLetters) {
  S::SCommand c;
  c.accepted_lines = wxS("^(.*)$");
  c.decode_names = 2;
  const Parsed p = parse(c, "\"\\303\\251t\\303\\251\"\n\"bad\\377byte\"\n'q\\\"uote'\n\"\\tab\"\nab\n\"\"\n");
  EXPECT_EQ(p.entries, (std::vector<std::string>{"|f|-1|\xC3\xA9t\xC3\xA9", "|f|-1|badXbyte", "|f|-1|q\"uote",
                                                 "|f|-1|\tab", "|f|-1|ab", "|f|-1|\"\""}));
  c.decode_names = 1;  // the quotes stay
  EXPECT_EQ(parse(c, "\"a\\\\b\"\n").entries, std::vector<std::string>{"|f|-1|\"a\\b\""});
  // In a single-byte encoding an octal escape is one byte of it: "\351" is
  // Latin-1's "é" (in UTF-8 it would be "X"), as "\u00e9" is.
  Recorder latin;
  c.decode_names = 2;
  ASSERT_EQ(scc::parse_listing_output(c, "\"\\351t\\u00e9\"\n", QelMbcsTool::find_encoding_by_name("ISO-8859-1"),
                                      latin),
            0);
  EXPECT_EQ(latin.entries, std::vector<std::string>{"|f|-1|\xC3\xA9t\xC3\xA9"});
}

TEST(SccOutput, FolderChangesAndPathsOfEachLine) {
  S::SCommand c;
  c.folder_change_lines = wxS("^In (.*):$");
  c.ignore_before_folder_change = true;
  EXPECT_TRUE(parse(c, "a\nb\n").entries.empty());
  EXPECT_EQ(parse(c, "before\nIn x/y:\nz\n").entries, std::vector<std::string>{"x/y|f|-1|z"});
  // Each line's path gives its folder; leading database steps are skipped.
  S::SCommand each;
  each.accepted_lines = wxS("^(D|F) (.*)$");
  each.field_order_name = 2;
  each.specific_lines = wxS("^D ");
  each.folder_each_line = true;
  each.folder_change_database_rooted = true;
  each.folder_side_effect = true;
  EXPECT_EQ(parse(each, "F db/top\nD db/dir\nF db/dir/sub/leaf\n", 1).entries,
            (std::vector<std::string>{"|f|-1|top", "|d|-1|dir", "dir/sub|f|-1|leaf"}));
  // Empty steps do not count, a folder is set only when it changes (every
  // set is an event here), in lines read as bytes and as code points alike.
  each.folder_change_database_rooted = false;
  Recorder sets;
  ASSERT_EQ(scc::parse_listing(each, wxString::FromUTF8("F top\nF a/x\nF a/y\nF a//z\nF /a/w\nF a/b/\nF a/b/c\n"
                                                        "F \xC3\xA9/x\nF \xC3\xA9/y\nF \xC3\xA9//z\nF a\n"),
                               sets),
            0);
  EXPECT_EQ(sets.entries, (std::vector<std::string>{"|f|-1|top", "a|f|-1|x", "a|f|-1|y", "a|f|-1|z", "a|f|-1|w",
                                                    "a/b|f|-1|", "a/b|f|-1|c", "\xC3\xA9|f|-1|x", "\xC3\xA9|f|-1|y",
                                                    "\xC3\xA9|f|-1|z", "|f|-1|a"}));
  EXPECT_EQ(sets.events, (std::vector<std::string>{"start", "side a", "side a/b", "side \xC3\xA9", "side "}));
  // Lines read as bytes after lines read as code points in one folder, and
  // in a folder after one with other letters: each folder is set once (the
  // readings' events agree in parse).
  EXPECT_EQ(parse(each, "F d/\xC3\xA9\nF d/x\nF d/y\nF \xC3\xA9/a\nF d/z\nF e/b\nF \xC3\xA9/c\nF \xC3\xA9/d\nF e/f\n")
                .entries,
            (std::vector<std::string>{"d|f|-1|\xC3\xA9", "d|f|-1|x", "d|f|-1|y", "\xC3\xA9|f|-1|a", "d|f|-1|z",
                                      "e|f|-1|b", "\xC3\xA9|f|-1|c", "\xC3\xA9|f|-1|d", "e|f|-1|f"}));
  // A folder a folder-change line names is taken as it is written: the
  // lines' own folders are compared with it step by step.
  each.folder_change_lines = wxS("^In (.*):$");
  each.folder_side_effect = false;
  EXPECT_EQ(parse(each, "In a/:\nF a//x\nF a/y\nIn b:\nF b/z\n").entries,
            (std::vector<std::string>{"a|f|-1|x", "a|f|-1|y", "b|f|-1|z"}));
}

// Paths whose folders share their first bytes ("a/b", "a/bc", "ab"), the
// root, empty steps, folders beyond ASCII and folder-change lines in a
// random order: each entry's folder is its path's, read as bytes or as
// code points (parse compares the readings and their folder sets).
TEST(SccOutput, FoldersOfEachLineInARandomOrder) {
  S::SCommand each;
  each.accepted_lines = wxS("^(D|F) (.*)$");
  each.field_order_name = 2;
  each.specific_lines = wxS("^D ");
  each.folder_each_line = true;
  each.folder_change_lines = wxS("^In (.*):$");
  each.folder_side_effect = true;
  const std::vector<std::string> steps = {"a", "b", "bc", "ab", "a", "", "\xC3\xA9", "\xC3\xA9x"};
  std::mt19937 random(1444);
  for (int round = 0; round < 40; ++round) {
    std::string output;
    std::vector<std::string> expected;
    for (int n = 0; n < 60; ++n) {
      if (random() % 12 == 0) {
        output += "In " + steps[random() % steps.size()] + ":\n";
        continue;
      }
      std::string path = random() % 8 == 0 ? "/" : "";
      std::string folder;
      const size_t depth = random() % 4;
      for (size_t d = 0; d < depth; ++d) {
        const std::string& step = steps[random() % steps.size()];
        path += step + "/";
        if (!step.empty()) folder += (folder.empty() ? "" : "/") + step;
      }
      const std::string name = random() % 5 == 0 ? "\xC3\xA9n" : "n" + std::to_string(n);
      path += name;
      output += "F " + path + "\n";
      expected.push_back(folder + "|f|-1|" + name);
    }
    EXPECT_EQ(parse(each, output).entries, expected) << output;
  }
}

TEST(SccOutput, IndentationNestsEntries) {
  S::SCommand c;
  c.accepted_lines = wxS("^\\t*[DF] (.*)$");
  c.specific_lines = wxS("^\\t*D ");
  c.folders_by_indentation = true;
  const Parsed p = parse(c, "D folder\n\tF child\n\tD inner\n\t\tF deep\nF back\n");
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.entries, (std::vector<std::string>{"|d|-1|folder", "folder|f|-1|child", "folder|d|-1|inner",
                                                 "folder/inner|f|-1|deep", "|f|-1|back"}));
  const Parsed deeper = parse(c, "D folder\n\t\t\tF far\n");
  EXPECT_EQ(deeper.code, QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(deeper.message, "unexpectedly indented line \t\t\tF far");
  // Below the top level's indentation a line is skipped.
  c.min_indentation_level = 1;
  EXPECT_EQ(parse(c, "F skipped\n\tF top\n").entries, std::vector<std::string>{"|f|-1|top"});
  // The indentation character is compared as its low 8 bits.
  c.min_indentation_level = 0;
  c.identation_char = 0x109;
  EXPECT_EQ(parse(c, "D folder\n\tF child\n").entries,
            (std::vector<std::string>{"|d|-1|folder", "folder|f|-1|child"}));
}

TEST(SccOutput, DecodingCapturedBytes) {
  wxString text;
  ASSERT_EQ(scc::decode_output("a\xC3\xA9\n", 65001, text), 0);
  EXPECT_EQ(text.utf8_string(), "a\xC3\xA9\n");
  ASSERT_EQ(scc::decode_output("\xE9", QelMbcsTool::find_encoding_by_name("ISO-8859-1"), text), 0);
  EXPECT_EQ(text.utf8_string(), "\xC3\xA9");
  ASSERT_EQ(scc::decode_output("", 65001, text), 0);
  EXPECT_TRUE(text.empty());
  // A listing in another encoding, or with bytes that are not UTF-8, is
  // decoded whole first, as the text form reads it.
  Recorder latin;
  ASSERT_EQ(scc::parse_listing_output(name_and_size(), "\xE9t\xE9 3\n", QelMbcsTool::find_encoding_by_name("ISO-8859-1"),
                                      latin),
            0);
  EXPECT_EQ(latin.entries, std::vector<std::string>{"|f|3|\xC3\xA9t\xC3\xA9"});
  Recorder broken, decoded;
  ASSERT_EQ(scc::parse_listing_output(name_and_size(), "a 1\n\xFF 2\n", 65001, broken), 0);
  ASSERT_EQ(scc::decode_output("a 1\n\xFF 2\n", 65001, text), 0);
  ASSERT_EQ(scc::parse_listing(name_and_size(), text, decoded), 0);
  EXPECT_EQ(broken.entries.size(), 2u);
  EXPECT_EQ(broken.entries, decoded.entries);
}

TEST(SccOutput, BytesReadAsTheyArriveStopWhereTheyAreNotPlainUtf8) {
  struct Case {
    std::string output;
    bool plain;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      // A letter of two and one of four bytes, split over the pieces; a
      // last line without its end.
      {"\xC3\xA9t\xC3\xA9 3\n\xF0\x9F\x98\x80 4", true, {"|f|3|\xC3\xA9t\xC3\xA9", "|f|4|\xF0\x9F\x98\x80"}},
      {"a 1\n\xFF 2\nb 3\n", false, {"|f|1|a"}},
      {"a 1\n\xC3 2\n", false, {"|f|1|a"}},
      {"a 1\n\xED\xA0\x80 2\n", false, {"|f|1|a"}},  // a surrogate
      {"a 1\n\xC3", false, {"|f|1|a"}},              // cut inside a letter
      {"\xEF\xBB\xBF" "a 1\n", false, {}},               // a byte-order mark leads
      {"a 1\n\xEF\xBB\xBF" "b 2\n", true, {"|f|1|a", "|f|2|\xEF\xBB\xBF" "b"}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    const auto [plain, entries] = arriving(c.output);
    EXPECT_EQ(plain, c.plain) << c.output;
    EXPECT_EQ(entries, c.entries) << c.output;
  }
}

// One reading of a listing: its answer, the thread's message, or what was
// thrown; the entries the target took.
struct Reading {
  int32_t code = 0;
  std::string message;
  bool threw = false;
  bool plain = true;
  std::vector<std::string> entries;
  bool operator==(const Reading&) const = default;
};

// How the output is read: whole on the calling thread, whole (on a thread
// of its own under QueueSettings), as it arrives in pieces of the size, or
// so with the tool pausing before each piece (the lines read so far are
// handed on at each pause).
enum class Way { direct, threaded, arriving, pausing };

// (source, when given, hands the arriving bytes instead.)
Reading read_listing(const S::SCommand& command, const std::string& output, Way way, Recorder& target,
                     size_t piece = 4093, const std::function<bool(std::string&)>& source = {}) {
  Reading reading;
  QelError::clear_thread_description();
  try {
    if (way == Way::pausing) {
      std::function<void()> before_pause;
      const auto pieces = in_pieces(output, piece);
      const std::function<bool(std::string&)> more = [&](std::string& bytes) {
        if (before_pause) before_pause();
        return pieces(bytes);
      };
      reading.code = scc::parse_listing_arriving(command, more, target, reading.plain, &before_pause);
      EXPECT_FALSE(before_pause) << "the pause's hook outlives the reading";
    } else if (way == Way::arriving) {
      const auto more = source ? source : in_pieces(output, piece);
      reading.code = scc::parse_listing_arriving(command, more, target, reading.plain);
    } else {
      reading.code = scc::parse_listing_output(command, output, QelEncoding::utf8, target);
    }
  } catch (const QelError& error) {
    reading.threw = true;
    reading.code = error.code();
  }
  reading.message = QelError::get_thread_description().text.to_wx_string().utf8_string();
  reading.entries = target.entries;
  return reading;
}

TEST(SccOutput, TheTargetsFailuresAndTheLinesErrorsComeInLineOrderOnEitherThread) {
  // 4 000 lines in folders of 25 entries; an error line ("==" matches the
  // folder change pattern, which captures nothing) at line 2 000; the
  // target refuses a folder change (the 40th at line 975, the 90th at line
  // 2 225) or throws at an entry. Read on this thread, whatever comes first
  // in the lines is the answer; on a thread of its own, in batches of any
  // size, and as the bytes arrive, the same.
  S::SCommand c = name_and_size();
  c.folder_each_line = true;
  c.folder_change_lines = wxS("^==");
  const auto lines = [](bool error_line, bool late_bad_byte) {
    std::string output;
    for (int i = 0; i < 4000; ++i) {
      if (error_line && i == 2000) output += "==\n";
      if (late_bad_byte && i == 3000) output += "\xFF 1\n";
      output += "d" + std::to_string(i / 25) + "/f" + std::to_string(i) + " " + std::to_string(i) + "\n";
    }
    return output;
  };
  struct Case {
    int refuse_folder;
    bool error_line;
    int throw_at_entry;
    int32_t code;
    std::string message;
    size_t entries;
  };
  const std::string no_values = "not enough extracted values in ^==";
  const std::vector<Case> cases = {
      {40, false, 0, QEL_ERR_FAILED, "refused d39", 975},
      {0, true, 0, QEL_ERR_FAILED, no_values, 2000},
      {40, true, 0, QEL_ERR_FAILED, "refused d39", 975},
      {90, true, 0, QEL_ERR_FAILED, no_values, 2000},
      {0, false, 1500, QEL_ERR_BAD_FORMAT, "thrown at an entry", 1499},
      {40, false, 1500, QEL_ERR_FAILED, "refused d39", 975},
      {0, true, 2500, QEL_ERR_FAILED, no_values, 2000},
      // At the first line and at the last.
      {1, false, 0, QEL_ERR_FAILED, "refused d0", 0},
      {160, false, 0, QEL_ERR_FAILED, "refused d159", 3975},
      {0, false, 1, QEL_ERR_BAD_FORMAT, "thrown at an entry", 0},
      {0, false, 4000, QEL_ERR_BAD_FORMAT, "thrown at an entry", 3999},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.refuse_folder) + " " + std::to_string(k.error_line) + " " +
                 std::to_string(k.throw_at_entry));
    const std::string output = lines(k.error_line, false);
    Recorder direct_target;
    direct_target.refuse_folder = k.refuse_folder;
    direct_target.throw_at_entry = k.throw_at_entry;
    const Reading direct = read_listing(c, output, Way::direct, direct_target);
    EXPECT_EQ(direct.code, k.code);
    EXPECT_EQ(direct.message, k.message);
    EXPECT_EQ(direct.threw, k.throw_at_entry != 0 && k.message == "thrown at an entry");
    EXPECT_EQ(direct.entries.size(), k.entries);
    // (With the last, some 400 lines arrive before the thread starts.)
    for (const auto& [batch, from] : {std::pair<size_t, size_t>(1, 0), {7, 0}, {512, 0}, {3, 5000}}) {
      const QueueSettings threaded(batch, from);
      for (const Way way : {Way::threaded, Way::arriving, Way::pausing}) {
        Recorder target;
        target.refuse_folder = k.refuse_folder;
        target.throw_at_entry = k.throw_at_entry;
        EXPECT_EQ(read_listing(c, output, way, target), direct) << batch << " " << from << " " << static_cast<int>(way);
      }
    }
  }
  // A byte that is not UTF-8 after the refused folder: the refusal is the
  // answer, and the output counts as plain (it is not read again).
  const QueueSettings threaded(3);
  Recorder target;
  target.refuse_folder = 40;
  const Reading arrived = read_listing(c, lines(false, true), Way::arriving, target);
  EXPECT_EQ(arrived.code, QEL_ERR_FAILED);
  EXPECT_EQ(arrived.message, "refused d39");
  EXPECT_TRUE(arrived.plain);
  // Without the refusal the reading stops at that line, not plain.
  Recorder whole;
  const Reading stopped = read_listing(c, lines(false, true), Way::arriving, whole);
  EXPECT_EQ(stopped.code, 0);
  EXPECT_FALSE(stopped.plain);
  EXPECT_EQ(stopped.entries.size(), 3000u);
}

// The next line of output (from handed on, which it passes) appended to
// bytes, counted in lines; false at the end.
bool hand_one_line(const std::string& output, size_t& handed, size_t& lines, std::string& bytes) {
  if (handed >= output.size()) return false;
  const size_t end = output.find('\n', handed) + 1;
  bytes.append(output, handed, end - handed);
  handed = end;
  ++lines;
  return true;
}

TEST(SccOutput, WhenTheToolPausesTheLinesReadSoFarReachTheTarget) {
  // 3 000 lines of 30 folders handed one at a time, the tool pausing before
  // each: at every pause the lines read until then go on to the target (so
  // that a tool's end leaves only its last lines to feed), however large a
  // batch may grow; the result is that of a direct reading.
  S::SCommand c = name_and_size();
  c.folder_each_line = true;
  std::string output;
  for (int i = 0; i < 3000; ++i) output += "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + " 1\n";
  Recorder direct_target;
  const Reading direct = read_listing(c, output, Way::direct, direct_target);
  ASSERT_EQ(direct.entries.size(), 3000u);
  for (const size_t from : {size_t(0), size_t(10000)}) {
    SCOPED_TRACE(from);
    const QueueSettings threaded(1024, from);
    std::atomic<size_t> fed{0};
    Recorder target;
    target.fed = &fed;
    std::function<void()> before_pause;
    size_t handed = 0;
    size_t lines = 0;
    size_t pauses_fed = 0;  // pauses at which every line read had reached the target
    size_t pauses = 0;
    const std::thread::id caller = std::this_thread::get_id();
    const std::function<bool(std::string&)> more = [&](std::string& bytes) {
      // (The first bytes are taken on the calling thread, before the lines
      // go to a thread of their own: nothing has been read into lines yet.)
      if (before_pause && std::this_thread::get_id() != caller) {
        before_pause();
        ++pauses;
        // Fed on the calling thread: waited for (a bound only against a
        // hang; once a pause has not been fed, the others are not waited for).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pauses_fed == pauses - 1 && fed.load(std::memory_order_acquire) < lines &&
               std::chrono::steady_clock::now() < give_up)
          std::this_thread::yield();
        if (fed.load(std::memory_order_acquire) == lines) ++pauses_fed;
      }
      return hand_one_line(output, handed, lines, bytes);
    };
    bool plain = false;
    QelError::clear_thread_description();
    EXPECT_EQ(scc::parse_listing_arriving(c, more, target, plain, &before_pause), 0);
    EXPECT_TRUE(plain);
    EXPECT_FALSE(before_pause);
    EXPECT_EQ(target.entries, direct.entries);
    // On the thread from the start, every pause; else every pause once the
    // lines go to the thread (about 1 000 lines come before).
    EXPECT_GT(pauses, from == 0 ? 3000u : 1500u);
    EXPECT_EQ(pauses_fed, pauses);
  }
}

TEST(SccOutput, AReadingOnItsThreadStopsSoonAfterTheTargetFails) {
  // 5 000 lines of one folder handed one at a time; the target refuses the
  // folder (the second line's call) or throws at the first entry. Nothing
  // the reader finds after that can change the answer, so it reads no
  // further than the batches it had already been given: a handful of
  // lines, not the rest of a tool's output (nor until the tool ends).
  S::SCommand c = name_and_size();
  c.folder_each_line = true;
  std::string output;
  for (int i = 0; i < 5000; ++i) output += "d/f" + std::to_string(i) + " " + std::to_string(i) + "\n";
  for (const size_t batch : {size_t(1), size_t(7)}) {
    const QueueSettings threaded(batch);
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::to_string(batch) + (throws ? " throws" : " refuses"));
      size_t handed = 0;
      size_t lines = 0;
      const auto more = [&](std::string& bytes) {
        return hand_one_line(output, handed, lines, bytes);
      };
      Recorder target;
      (throws ? target.throw_at_entry : target.refuse_folder) = 1;
      const Reading reading = read_listing(c, output, Way::arriving, target, 0, more);
      EXPECT_EQ(reading.code, throws ? QEL_ERR_BAD_FORMAT : QEL_ERR_FAILED);
      EXPECT_EQ(reading.threw, throws);
      EXPECT_TRUE(target.entries.empty());
      // The batches the reader held when the target failed, and a line.
      EXPECT_LE(lines, 4 * batch + 4);
    }
  }
}

TEST(SccOutput, WhatTheReadingThrowsComesAfterAnEarlierRefusalOnEitherThread) {
  // The bytes' source throws once 2 000 of the 4 000 lines (folders of 25)
  // have come; the target refuses the 40th folder (line 975, before the
  // throw) or the 90th (line 2 225, after it), or nothing. Read as they
  // arrive on this thread the answer is whichever comes first in the
  // lines; with the lines read on a thread of their own, the same, the
  // thrown error again on this thread with its message.
  S::SCommand c = name_and_size();
  c.folder_each_line = true;
  std::string output;
  for (int i = 0; i < 4000; ++i) output += "d" + std::to_string(i / 25) + "/f" + std::to_string(i) + " 1\n";
  const size_t throw_at = output.find("/f2000 ");
  const auto read = [&](int refuse_folder) {
    size_t handed = 0;
    const auto more = [&](std::string& bytes) {
      if (handed >= throw_at) throw QelError(QEL_ERR_TIMEOUT, QEL_STR(u"thrown by the reading"));
      const size_t n = std::min<size_t>(61, throw_at - handed);
      bytes.append(output, handed, n);
      handed += n;
      return true;
    };
    Recorder target;
    target.refuse_folder = refuse_folder;
    return read_listing(c, output, Way::arriving, target, 0, more);
  };
  for (const int refuse_folder : {0, 40, 90}) {
    SCOPED_TRACE(refuse_folder);
    Reading direct;
    {
      const QueueSettings one_thread(1024, ~size_t(0));
      direct = read(refuse_folder);
    }
    EXPECT_EQ(direct.threw, refuse_folder != 40);
    EXPECT_EQ(direct.message, refuse_folder == 40 ? "refused d39" : "thrown by the reading");
    for (const size_t batch : {size_t(1), size_t(5), size_t(1024)}) {
      const QueueSettings threaded(batch);
      const Reading threaded_reading = read(refuse_folder);
      EXPECT_EQ(threaded_reading, direct) << batch << " " << threaded_reading.code << " " << threaded_reading.threw << " "
                                          << threaded_reading.message << " " << threaded_reading.entries.size() << " / "
                                          << direct.code << " " << direct.threw << " " << direct.message << " "
                                          << direct.entries.size();
    }
  }
}

TEST(SccOutput, OutputsAroundTheThreadsThresholdAndLongNamesReadAsOnOneThread) {
  // With the queue's own batches and name rooms: outputs one byte short of
  // 64 KiB, of exactly 64 KiB and one byte more (read on this thread, then
  // on a thread of its own), an empty one, and one whose names overflow a
  // batch's room (names of 300, 20 000 and 70 000 bytes among short ones and
  // names beyond ASCII). Whole and as it arrives, the entries are those read
  // on one thread, and so are the names the target keeps once the reading
  // has ended (names may share the rooms the batches were given).
  const S::SCommand c = name_and_size();
  const auto sized = [](size_t total) {
    std::string output;
    for (int i = 0; output.size() + 40 < total; ++i) output += "n" + std::to_string(i) + " " + std::to_string(i) + "\n";
    output += std::string(total - output.size() - 3, 'z') + " 7\n";
    EXPECT_EQ(output.size(), total);
    return output;
  };
  std::string long_names;
  for (int i = 0; i < 3000; ++i) {
    const size_t length = i % 500 == 7 ? 20000 : i % 1300 == 11 ? 70000 : i % 3 == 0 ? 300 : 5;
    std::string name(length, static_cast<char>('a' + i % 26));
    if (i % 17 == 0) name += "\xC3\xA9";
    long_names += name + std::to_string(i) + " " + std::to_string(i) + "\n";
  }
  const std::vector<std::string> outputs = {sized(65535), sized(65536), sized(65537), std::string(), long_names};
  for (size_t k = 0; k < outputs.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string& output = outputs[k];
    Recorder alone;
    {
      const QueueSettings one_thread(1024, ~size_t(0));
      ASSERT_EQ(scc::parse_listing_output(c, output, QelEncoding::utf8, alone), 0);
    }
    // The empty output on a thread too. With the tool pausing before each
    // read, partly filled batches (their rooms more or less than half used)
    // go on at every pause, the empty output's at its start and end.
    const QueueSettings threaded(1024, output.empty() ? 0 : scc::ListingQueue::threaded_from());
    for (const Way way : {Way::threaded, Way::arriving, Way::pausing}) {
      Recorder target;
      const Reading reading = read_listing(c, output, way, target, 65536);
      EXPECT_EQ(reading.code, 0);
      EXPECT_EQ(target.entries, alone.entries) << static_cast<int>(way);
      ASSERT_EQ(target.names.size(), alone.names.size());
      for (size_t i = 0; i < target.names.size(); ++i) {
        ASSERT_EQ(target.names[i].to_wx_string(), alone.names[i].to_wx_string()) << i;
      }
    }
  }
}

TEST(SccOutput, PiecesOfAnySizeMayCutLinesAndLettersAnywhere) {
  // Letters of one to four bytes, CR LF and LF, blank lines, 3 000 lines:
  // read as they arrive in pieces of random sizes (a piece may end inside
  // a letter or between CR and LF) they give the entries of the whole
  // output read at once, on this thread.
  const char* const letters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z"};
  std::string output;
  for (int i = 0; i < 3000; ++i) {
    output += "n" + std::to_string(i) + letters[i % 5] + letters[(i / 5) % 5] + " " + std::to_string(i % 977);
    output += i % 3 == 0 ? "\r\n" : i % 7 == 0 ? "\n\n" : "\n";
  }
  Recorder whole;
  const Reading direct = read_listing(name_and_size(), output, Way::direct, whole);
  ASSERT_EQ(direct.code, 0);
  ASSERT_EQ(direct.entries.size(), 3000u);
  EXPECT_EQ(direct.entries[3], "|f|3|n3\xF0\x9F\x98\x80" "a");
  std::mt19937 random(144);
  for (int round = 0; round < 6; ++round) {
    const size_t most = round < 3 ? 4 : 300;
    std::string pieces;
    size_t handed = 0;
    const auto more = [&](std::string& bytes) {
      if (handed >= output.size()) return false;
      const size_t n = std::min<size_t>(1 + random() % most, output.size() - handed);
      bytes.append(output, handed, n);
      handed += n;
      return true;
    };
    // Read on the thread from the start, or once a few pieces have come.
    const QueueSettings threaded(round % 2 == 0 ? 1 : 512, round % 3 == 0 ? 0 : 777);
    Recorder target;
    bool plain = false;
    EXPECT_EQ(scc::parse_listing_arriving(name_and_size(), more, target, plain), 0);
    EXPECT_TRUE(plain);
    EXPECT_EQ(target.entries, direct.entries) << round;
  }
}

}  // namespace

namespace {

// The listing command of a project definition file.
S::SCommand project_listing(const std::string& tool) {
  std::ifstream in(BIVANE_SOURCE_DIR "/data/scc/" + tool + ".xml", std::ios::binary);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  scc::DefinitionSet set;
  EXPECT_EQ(QxFSCliSccRegExParser::load_parameters_text(QelDescStr(wxString::FromUTF8(xml)), set), 0);
  return set.behaviours.at(tool).commands.at("list-dir").commands.at(0);
}

TEST(SccOutput, TheProjectDefinitionsReadTheToolsLines) {
  // svn ls -v: the folder itself, a lock, an author svn truncates, an older date, names with blanks;
  // a folder's empty size column reads as 0.
  EXPECT_EQ(parse(project_listing("svn"),
                  "      1 root                  Dec 19 12:27 ./\n"
                  "      1 root     O          5 Dec 19 12:27 f1\n"
                  "     12 (no auth              7 Dec 19  2025 a b c\n"
                  "      3 jo                   12 Jan  1 09:05 .hidden\n"
                  "      2 root                  Dec 19 12:27 sub dir/\n")
                .entries,
            (std::vector<std::string>{"|f|5|f1", "|f|7|a b c", "|f|12|.hidden", "|d|0|sub dir"}));
  // git ls-tree -l: a name with " tree " in it stays a file; quoted names are decoded.
  EXPECT_EQ(parse(project_listing("git"),
                  "100644 blob 45b983be36b73c0788dc9cbcb76cbb80fc7bb057       3\tdir/a tree b\n"
                  "040000 tree 9ba8dbae724f5c42f335bac12ad5a722c1c3b4bb       -\tdir/sub\n"
                  "160000 commit 9ba8dbae724f5c42f335bac12ad5a722c1c3b4bb       -\tdir/module\n"
                  "100644 blob 45b983be36b73c0788dc9cbcb76cbb80fc7bb057      14\t\"dir/\\303\\251\\tt\"\n")
                .entries,
            (std::vector<std::string>{"dir|f|3|a tree b", "dir|d|-1|sub", "dir|d|-1|module",
                                      "dir|f|14|\xC3\xA9\tt"}));
  // hg files -v: sizes, flags, paths; folders come from the paths.
  EXPECT_EQ(parse(project_listing("hg"), "         5   d d/f1\n         2 x d d/sub/run\n         9 l top\n").entries,
            (std::vector<std::string>{"d d|f|5|f1", "d d/sub|f|2|run", "|f|9|top"}));
}

}  // namespace
