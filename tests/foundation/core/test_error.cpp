// Errors: per-thread descriptions, saved errors, the registry of code ranges,
// code messages and the built-in message table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/object.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_module.h"

namespace {

// Going through wxString brings texts held in different encodings to the same UTF-8 bytes, so a
// comparison made with this helper says nothing about the encoding. Tests that care about it check
// get_encoding() separately.
std::string utf8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// Each test starts and ends with an empty registry and description.
class QelErrorTest : public ::testing::Test {
 protected:
  // What cleanup() clears depends on the calling thread: here, on the main thread, it drops the
  // shared registry as well as the description, while on a worker it clears just that thread's
  // description. Without it, ranges left by one test could make a later registration fail as
  // inconsistent.
  void SetUp() override { QelError::cleanup(); }
  void TearDown() override { QelError::cleanup(); }
};

// Two callbacks with different texts serve two purposes: registering both for the same codes
// provokes a conflict, and the text of a message shows which range answered.
QelDescStr message_a(int32_t) { return QEL_STR(u"message from A"); }
QelDescStr message_b(int32_t) { return QEL_STR(u"message from B"); }
QelDescStr message_empty(int32_t) { return QelDescStr(); }
QelDescStr name_n(int32_t) { return QEL_STR(u"N"); }
// The code is written only on a match, so a failed parse leaves the caller's value as it was;
// CodeMessagesNamesAndParsing relies on that.
bool parse_n(const QelDescStr& text, int32_t& code) {
  if (utf8(text) != "N") return false;
  code = 1234;
  return true;
}

// Reads the description of the calling thread, so it has to run on the thread whose text is being
// checked.
std::string thread_text() { return utf8(QelError::get_thread_description().text); }

}  // namespace

TEST_F(QelErrorTest, RegistryRangesAndOverlaps) {
  // The arguments are the first code and a count: 2000 with 18 covers 2000..2017.
  EXPECT_EQ(QelError::register_codes(2000, 18, message_a, name_n), 0);
  EXPECT_EQ(QelError::register_codes(2000, 18, message_a, name_n), 0);  // again: accepted
  EXPECT_EQ(QelErrorModule::range_count(), 1u);                         // ... and kept once
  // 2010..2014 lies wholly within 2000..2017, so nothing needs adding; the count of 2 further down
  // includes only this outer range and the adjacent one.
  EXPECT_EQ(QelError::register_codes(2010, 5, message_a, name_n), 0);   // inside, same callbacks
  // For codes already covered, one differing callback is enough for a refusal: here the message
  // callback differs, on the next line the name callback is null instead of name_n.
  EXPECT_EQ(QelError::register_codes(2010, 5, message_b, name_n), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(QelError::register_codes(2010, 5, message_a, nullptr), QEL_ERR_INCONSISTENT);
  // 1990..2009 shares 2000..2009 with the first range but adds 1990..1999, so even identical
  // callbacks do not make it acceptable.
  EXPECT_EQ(QelError::register_codes(1990, 20, message_a, name_n), QEL_ERR_INCONSISTENT);  // sticks out below
  EXPECT_EQ(QelError::register_codes(1990, 20, message_b, nullptr), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(QelError::register_codes(2018, 18, message_b), 0);  // adjacent: no overlap
  EXPECT_EQ(QelErrorModule::range_count(), 2u);

  // A refused registration leaves the registry unchanged and clears the text.
  QelError e(1003, QEL_STR(u"stale"));
  // 2017..2018 takes the last code of one range and the first of the next. The error constructed
  // just before has put "stale" in the thread's description, so the empty text below shows that
  // the refusal cleared it.
  EXPECT_EQ(QelError::register_codes(2017, 2, message_a, name_n), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thread_text(), "");
  EXPECT_EQ(QelErrorModule::range_count(), 2u);
  // The two codes on either side of the border still reach their own callbacks, which would show
  // an off-by-one in either range.
  EXPECT_EQ(utf8(QelError::get_code_message(2017)), "message from A");
  EXPECT_EQ(utf8(QelError::get_code_message(2018)), "message from B");

  // Many runtimes registering the same two ranges do not grow the registry.
  std::vector<std::thread> runtimes;
  for (int i = 0; i < 4; ++i)
    runtimes.emplace_back([] {
      for (int k = 0; k < 100; ++k) {
        EXPECT_EQ(QelError::register_codes(2000, 18, message_a, name_n), 0);
        EXPECT_EQ(QelError::register_codes(2018, 18, message_b), 0);
      }
      // Runs while other workers may still be registering. It must not touch the shared registry,
      // or the count after the joins would no longer be 2.
      QelError::cleanup();
    });
  // The count is read only after every worker has finished, so no registration can still be under
  // way.
  for (auto& t : runtimes) t.join();
  EXPECT_EQ(QelErrorModule::range_count(), 2u);
}

TEST_F(QelErrorTest, NegativeCountEndsTheRangeAtItsFirstCode) {
  // With a negative count the given code is the exclusive upper end: 3000 and -10 give 3000 - 10 =
  // 2990 up to 2999, and 3000 itself stays free.
  EXPECT_EQ(QelError::register_codes(3000, -10, message_a), 0);  // 2990..2999
  EXPECT_EQ(utf8(QelError::get_code_message(2990)), "message from A");
  EXPECT_EQ(utf8(QelError::get_code_message(2999)), "message from A");
  EXPECT_EQ(utf8(QelError::get_code_message(3000)), "No message yet for this error code (3000)");
  EXPECT_EQ(QelError::register_codes(2995, 1, message_b), QEL_ERR_INCONSISTENT);
  // 2985..2990 overlaps in the single code 2990 and has the same message callback, but it reaches
  // below the range and is refused.
  EXPECT_EQ(QelError::register_codes(2985, 6, message_a), QEL_ERR_INCONSISTENT);
  // 3000..3004 here and 2980..2989 on the next line touch the range from above and below. They use
  // the other callback, so a bound wrong by one would turn them into conflicts.
  EXPECT_EQ(QelError::register_codes(3000, 5, message_b), 0);
  EXPECT_EQ(QelError::register_codes(2980, 10, message_b), 0);
}

TEST_F(QelErrorTest, CodeMessagesNamesAndParsing) {
  // Nobody knows 1234.
  EXPECT_EQ(utf8(QelError::get_code_message(1234)), "No message yet for this error code (1234)");
  EXPECT_EQ(QelError::get_code_message(1234).get_encoding(), QelEncoding::utf16);
  EXPECT_TRUE(QelError::get_code_name(1234).is_empty());

  // A range with an empty message callback and a name: the built-in table
  // still answers its codes, the others show the name.
  ASSERT_EQ(QelError::register_codes(1000, 300, message_empty, name_n, parse_n), 0);
  EXPECT_EQ(utf8(QelError::get_code_message(1234)), "No message yet for this error code (1234=N)");
  EXPECT_EQ(utf8(QelError::get_code_message(QEL_ERR_NOT_FOUND)), "File system item not found");
  EXPECT_EQ(utf8(QelError::get_code_name(1234)), "N");

  // The code argument works both ways: on entry it picks the range whose parser is asked, on
  // success it receives the parsed code. 1100 lies in 1000..1299, so parse_n is called and stores
  // 1234.
  int32_t code = 1100;
  EXPECT_TRUE(QelError::parse_code_name(QEL_STR(u"N"), code));
  EXPECT_EQ(code, 1234);
  code = 1100;
  // The range is found but parse_n rejects "M", so the value stays 1100, which is the number of
  // QEL_ERR_TRUNCATED_CHAR.
  EXPECT_FALSE(QelError::parse_code_name(QEL_STR(u"M"), code));
  EXPECT_EQ(code, QEL_ERR_TRUNCATED_CHAR);
  code = 5000;  // no range contains it
  EXPECT_FALSE(QelError::parse_code_name(QEL_STR(u"N"), code));
  // 1200..1209 lies inside the registered range, but its callbacks differ from those given there.
  EXPECT_EQ(QelError::register_codes(1200, 10, message_a), QEL_ERR_INCONSISTENT);
}

TEST_F(QelErrorTest, BuiltInMessageTable) {
  // The wording is compared exactly, so a changed message text has to be changed here as well.
  const std::pair<int32_t, const char*> table[] = {
      {0, "Success"},
      {1002, "Function not implemented"},
      {1003, "Inconsistency found"},
      {1004, "Operation canceled by the user"},
      {1006, "Insufficient access rights"},
      {1007, "Current state of the object prevents user from doing that"},
      {1008, "User need to confirm (or force) this action, some non-obvious information will be lost"},
      {1009, "User need to confirm this action, because he wants to act on an object he does not own"},
      {1010, "User need to confirm this action, because the move operation has some non-obvious effects"},
      {1011, "User need to confirm this action, because the action needs to remove a checkout entry before proceeding"},
      {1012, "User acts on an object owned by another user"},
      {1013, "Operation did not work, but may if you retry"},
      {1014, "Source and destination of an operation are equal whereas it is not authorized"},
      {1023, "Invalid parameter"},
      {1024, "Insufficient memory"},
      {1025, "Access rights prevents this action"},
      {1037, "The network file system cannot be found"},
      {1040, "File system item has wrong or unexpected type for operation"},
      {1041, "Sharing violation"},
      {1042, "The composition of two paths gave an invalid result"},
      {1049, "File or folder already exists"},
      {1060, "The connection with the server was lost"},
      {1063, "Type of link differs on client and server"},
      {1064, "File system item not found"},
      {1068, "Incomplete path"},
      {1071, "Item is not checked-out for given user/context: cannot operate"},
      {1074, "Item needs to be merged"},
      {1079, "The data used as the base of current work changed unexpectedly"},
      {1083, "Could not commit"},
      {1085, "Same identifier already used for another object"},
      {1086, "A reference to another object prevents this action"},
      {1088, "Conflict detected"},
      {1090, "The data format was not recognized"},
      {1091, "The functionality is not supported"},
      {1095, "Authentication failed"},
      {1096, "String conversion failed because some character would be lost"},
      {1097, "String conversion failed because no known mapping exists between the two encodings"},
      {1098, "The character code encountered is invalid in given encoding"},
      {1099, "The conversion does not fit into target buffer"},
      {1100, "The code point is truncated, its end is not in current buffer"},
      {1102, "Not Connected"},
      {1109, "Error during Report generation"},
      {1111, "Could not determine item MIME type"},
      {1112, "Failed to compute comparison summary"},
      {1113, "Failed to compute detailed comparison"},
      {1114, "Failed to write output"},
      {1115, "Failed to list the content of a folder"},
      {1116, "XML node not found"},
      {1117, "XML document badly formatted"},
  };
  for (const auto& [code, text] : table) {
    QelDescStr m = QelError::get_code_message(code);
    EXPECT_EQ(utf8(m), text) << code;
    EXPECT_EQ(m.get_encoding(), QelEncoding::utf16) << code;
    // Asks the built-in table directly. The registry is empty in this test, so both ways must give
    // the same text.
    EXPECT_EQ(utf8(QelErrorModule::get_code_message(code)), text) << code;
  }
  // Codes without a row in the table. Having a constant does not imply having a text: 1001 is
  // QEL_ERR_FAILED and 1118 is QEL_ERR_DEAD_LOCK. The module answers with an empty string, and
  // QelError turns that into the fallback text; -1 checks that the sign is printed.
  for (int32_t code : {1, 999, 1000, 1001, 1005, 1028, 1044, 1120, 1121, 1123, 1118, -1}) {
    EXPECT_TRUE(QelErrorModule::get_code_message(code).is_empty()) << code;
    EXPECT_EQ(utf8(QelError::get_code_message(code)),
              "No message yet for this error code (" + std::to_string(code) + ")");
  }
}

TEST_F(QelErrorTest, ThrowingStoresTheThreadDescription) {
  try {
    // The constructor stores the text in the thread's description; the thrown object itself
    // carries just the code.
    throw QelError(QEL_ERR_BAD_FORMAT, u"bad header");
  } catch (const QelError& e) {
    // A new data member or a virtual function would enlarge the object and stop the build here.
    // The text therefore has to be fetched on the throwing thread, before another error replaces
    // it.
    static_assert(sizeof(QelError) == sizeof(int32_t));
    EXPECT_EQ(e.code(), QEL_ERR_BAD_FORMAT);
    EXPECT_EQ(thread_text(), "bad header");
  }
  // A bare code thrown through raise leaves no stale text behind.
  try {
    // "bad header" is still in the thread's description at this point, so the empty text below
    // proves that raise clears it.
    QelError::raise(QEL_ERR_CANCELED);
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_CANCELED);
    EXPECT_EQ(thread_text(), "");
  }
  // Called for its effect on the thread's description. The record holds the code, the secondary
  // code and the item, and the text is a separate argument.
  static_cast<void>(QelError::from_item_record({1116, 1, QEL_STR(u"/root/node")}, QEL_STR(u"missing")));
  QelError::Description d = QelError::get_thread_description();
  EXPECT_EQ(utf8(d.text), "missing");
  EXPECT_EQ(d.secondary_code, 1);
  EXPECT_EQ(utf8(d.item), "/root/node");
  // Without a text argument the earlier "missing" must not survive: the text becomes empty while
  // the secondary code changes from 1 to 100.
  EXPECT_EQ(QelError::from_item_record({QEL_ERR_AUTHENTICATION, 100, QEL_STR(u"user")}).code(), QEL_ERR_AUTHENTICATION);
  d = QelError::get_thread_description();
  EXPECT_TRUE(d.text.is_empty());
  EXPECT_EQ(d.secondary_code, 100);

  // The temporary is built only to fill the thread's description. $0 and $1 are replaced by the
  // first and second argument, and the empty arguments have no placeholder in this pattern.
  QelError(QEL_ERR_FAILED, QEL_STR(u"File $0 not found ($1)"), QEL_STR(u"a.txt"), QEL_STR(u"2"), {}, {}, {});
  EXPECT_EQ(thread_text(), "File a.txt not found (2)");
  // A doubled dollar sign stands for a literal one, so "$$0" becomes "$0" and is not replaced,
  // while the later "$0" becomes "x".
  QelError(QEL_ERR_FAILED, QEL_STR(u"$$0 and $0"), QEL_STR(u"x"));
  EXPECT_EQ(thread_text(), "$0 and x");
}

TEST_F(QelErrorTest, DescriptionsCopyCompareEmptyAndMove) {
  QelError::Description a;
  a.text = QEL_STR(u"text");
  a.secondary_code = 7;
  a.item = QEL_STR(u"item");
  // Gives a count of 1, so that the 0 in its copy shows the count was not taken over.
  a.add_reference();
  QelError::Description b(a);
  EXPECT_EQ(b.ref_count(), 0);  // the count is not copied
  // Equality ignores the reference count, which is 1 in a and 0 in b.
  EXPECT_EQ(a, b);
  b.secondary_code = 8;
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(a, b);
  // The contents travel from a by copy to b, then by move through c into moved, and must still
  // equal a at the end.
  QelError::Description c(std::move(b));
  QelError::Description moved;
  moved = std::move(c);
  EXPECT_EQ(moved, a);
  // Reading c after the move is deliberate: a description that was moved from must be left with
  // empty text, empty item and secondary code 0.
  EXPECT_TRUE(c.text.is_empty());
  EXPECT_TRUE(c.item.is_empty());
  EXPECT_EQ(c.secondary_code, 0);
  moved.empty();
  EXPECT_EQ(moved, QelError::Description());

  // It must come from new, because release() deletes the object when the count reaches zero. With
  // two references the first release returns false; the second returns true, and the pointer is
  // dead from then on.
  auto* shared = new QelError::Description(a);
  shared->add_reference();
  shared->add_reference();
  EXPECT_FALSE(shared->release());
  EXPECT_TRUE(shared->release());  // deleted
}

TEST_F(QelErrorTest, DescriptionsOfTwoThreadsStayApart) {
  std::atomic<int> ready{0};
  auto worker = [&](const char16_t* mine, std::string expected, int32_t code) {
    // Acts as a starting gate: neither worker enters its loop until both have counted themselves,
    // so their throws can overlap. Starting only one worker would leave it waiting forever.
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int i = 0; i < 500; ++i) {
      try {
        throw QelError(code, QelDescStr(mine));
      } catch (const QelError& e) {
        // Saving takes the text out of this thread's description. A text from the other worker
        // here would mean that the two threads share storage.
        QelSavedError saved(e);
        // A failed ASSERT returns from the lambda only, so the worker ends while the rest of the
        // test goes on.
        ASSERT_EQ(utf8(saved.description()->text), expected);
        ASSERT_EQ(saved.code(), code);
      }
    }
    // The last save in the loop emptied the description, so a new error is needed to give
    // cleanup() something to clear.
    QelError(code, QelDescStr(mine));
    EXPECT_EQ(thread_text(), expected);
    QelError::cleanup();  // a worker's clean-up leaves the registry alone
    EXPECT_EQ(thread_text(), "");
  };
  // Registered on the main thread so that the final count can show it outlived the clean-up of
  // both workers.
  ASSERT_EQ(QelError::register_codes(1500, 10, message_a), 0);
  QelError(QEL_ERR_FAILED, u"main thread text");
  std::thread t1(worker, u"first thread", "first thread", 1501);
  std::thread t2(worker, u"second thread", "second thread", 1502);
  t1.join();
  t2.join();
  EXPECT_EQ(thread_text(), "main thread text");
  EXPECT_EQ(QelErrorModule::range_count(), 1u);
}

TEST_F(QelErrorTest, CaptureInOneThreadPublishInAnother) {
  // Allocated with new and never released here, because publish_description takes ownership and
  // deletes it.
  auto* carried = new QelError::Description;
  std::thread worker([&] {
    QelError(QEL_ERR_DETAIL, QEL_STR(u"worker failed"));
    // Has to be called on the thread that raised the error, since it reads the calling thread's
    // description. The join below makes the result visible to the main thread.
    QelError::capture_description(*carried);
  });
  worker.join();
  // Ending the worker does not carry its text over; the main thread has none until it publishes
  // the captured description.
  EXPECT_EQ(thread_text(), "");
  QelError::publish_description(carried);  // deletes it
  EXPECT_EQ(thread_text(), "worker failed");
}

TEST_F(QelErrorTest, SavedErrors) {
  // Saving moves the text out of the thread; saving again gives none.
  QelError e(1064, QEL_STR(u"no such file"));
  // The error e holds only the code 1064, so the first save finds the text in the thread and the
  // second finds none. The second still gets a description object, but an empty one.
  QelSavedError first(e);
  EXPECT_EQ(thread_text(), "");
  QelSavedError second(e);
  ASSERT_NE(first.description(), nullptr);
  EXPECT_EQ(utf8(first.description()->text), "no such file");
  EXPECT_TRUE(second.description()->text.is_empty());
  EXPECT_EQ(first.description()->ref_count(), 1);
  // The codes are equal, so the difference comes from the descriptions.
  EXPECT_NE(first, second);

  // Display texts.
  EXPECT_EQ(utf8(first.get_message()), "no such file");
  // Passing true appends the error class to a text that is already there. Without it the class
  // appears only when the description has no text, as for second, where the leading line break
  // remains.
  EXPECT_EQ(utf8(first.get_message(true)), "no such file\nError class: File system item not found");
  EXPECT_EQ(utf8(second.get_message()), "\nError class: File system item not found");
  // Code 0 is a success: it has a message of its own and gets no description object, so callers
  // must allow for a null description().
  EXPECT_EQ(utf8(QelSavedError(QelError(0)).get_message()), "Success");
  EXPECT_EQ(QelSavedError(QelError(0)).description(), nullptr);
  QelSavedError bare;
  try {
    QelError::raise(QEL_ERR_CONFLICT);
  } catch (const QelError& caught) {
    // Assigning a caught error saves it like the constructor does, taking over the description of
    // this thread.
    bare = caught;
  }
  EXPECT_EQ(utf8(bare.get_message()), "\nError class: Conflict detected");
  // A description text in another encoding is shown in UTF-16.
  QelDescStr shown = QelSavedError(QelError(QEL_ERR_FAILED, QelDescStr("r\xC3\xA9sum\xC3\xA9", -1, QelEncoding::utf8))).get_message();
  EXPECT_EQ(shown.get_encoding(), QelEncoding::utf16);
  // The text has 6 characters, which take 8 bytes in UTF-8 and 6 * 2 = 12 bytes in UTF-16.
  EXPECT_EQ(shown.byte_length(), 12u);
  EXPECT_EQ(utf8(shown), "r\xC3\xA9sum\xC3\xA9");
  // So is one with bytes that are not valid UTF-8 (a path of raw bytes), with
  // and without the error class.
  QelSavedError raw(QelError(QEL_ERR_NOT_FOUND, QelDescStr("/tmp/a\xFF" "b", -1, QelEncoding::utf8)));
  for (bool with_class : {false, true}) {
    QelDescStr text = raw.get_message(with_class);
    EXPECT_EQ(text.get_encoding(), QelEncoding::utf16) << with_class;
    // Only the part before the invalid byte is compared, so the test does not fix what that byte
    // is turned into.
    EXPECT_EQ(utf8(text).rfind("/tmp/a", 0), 0u) << with_class;
  }
  // The "b" after the invalid byte must survive too, so the conversion may not stop at the first
  // bad byte.
  EXPECT_NE(utf8(raw.get_message(true)).find("b\nError class: File system item not found"), std::string::npos);

  // Rethrowing re-installs the text.
  try {
    first.rethrow();
  } catch (const QelError& again) {
    EXPECT_EQ(again.code(), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(thread_text(), "no such file");
  }
  // Empties the thread again, so that the text expected after the assignment below can only come
  // from that assignment.
  QelError::clear_thread_description();

  // Copies share the description; assignment re-installs it.
  QelSavedError copy(first);
  EXPECT_EQ(copy.description(), first.description());
  EXPECT_EQ(first.description()->ref_count(), 2);
  EXPECT_EQ(copy, first);
  // second gives up its own empty description and becomes the third holder of the shared one,
  // after first and copy.
  second = first;
  EXPECT_EQ(thread_text(), "no such file");
  EXPECT_EQ(first.description()->ref_count(), 3);
  const QelSavedError& same = second;  // assigning a value to itself, through an alias
  // Self-assignment must neither lose nor add a reference, so the count stays at 3.
  second = same;
  EXPECT_EQ(first.description()->ref_count(), 3);
  QelError::clear_thread_description();
  QelSavedError none;
  // Assigning an empty value gives back the reference of second, and the count falls from 3 to 2.
  second = none;  // code 0 and no description
  EXPECT_EQ(second.description(), nullptr);
  EXPECT_EQ(first.description()->ref_count(), 2);

  // A saved error released on another thread.
  QelSavedError* travelling = new QelSavedError(first);
  std::thread([travelling] { delete travelling; }).join();
  EXPECT_EQ(first.description()->ref_count(), 2);  // first and copy remain
}

TEST_F(QelErrorTest, ErrorsForItems) {
  // Provides a text that code 0 must leave alone and that a real code must replace or clear.
  QelError(QEL_ERR_FAILED, QEL_STR(u"earlier"));
  EXPECT_EQ(QelError::for_item(0, QEL_STR(u"f")).code(), 0);
  EXPECT_EQ(thread_text(), "earlier");
  // For code 5 the earlier text is cleared and no new one is written, so the item is not
  // mentioned; the code still comes back unchanged.
  EXPECT_EQ(QelError::for_item(5, QEL_STR(u"f")).code(), 5);
  EXPECT_EQ(thread_text(), "");
  EXPECT_EQ(QelError::for_item(QEL_ERR_NOT_FOUND, QEL_STR(u"/tmp/x.txt")).code(), QEL_ERR_NOT_FOUND);
  // The text is composed of the message for the code and the item. The item appears only there:
  // the item field of the description stays empty.
  EXPECT_EQ(thread_text(), "System error (File system item not found) for item /tmp/x.txt");
  QelError::Description d = QelError::get_thread_description();
  EXPECT_EQ(d.secondary_code, 0);
  EXPECT_TRUE(d.item.is_empty());
}

TEST_F(QelErrorTest, CodeTables) {
  // The returned text points at these characters without copying them, so they need static storage
  // to outlive it.
  static const char16_t m0[] = u"first message", m1[] = u"second message";
  static const QelErrorCodeRow rows[] = {
      {2100, qel_lit(m0), qel_lit("FIRST")},
      {2101, qel_lit(m1), qel_lit("SECOND")},
  };
  // The row is found by position: 2101 minus the first code 2100 gives index 1. Rows must
  // therefore follow each other without gaps, in the order of their codes.
  QelDescStr t = qel_code_table_text(2101, rows, 2, 2100, QelCodeTableField::message);
  EXPECT_EQ(utf8(t), "second message");
  EXPECT_EQ(t.get_data(), reinterpret_cast<const uint8_t*>(m1));  // attached, not copied
  EXPECT_EQ(utf8(qel_code_table_text(2100, rows, 2, 2100, QelCodeTableField::name)), "FIRST");
  // 2102 would be index 2, just past the two rows, and 2099 on the next line lies before the
  // first; both give an empty string.
  EXPECT_TRUE(qel_code_table_text(2102, rows, 2, 2100, QelCodeTableField::name).is_empty());
  EXPECT_TRUE(qel_code_table_text(2099, rows, 2, 2100, QelCodeTableField::message).is_empty());
  int32_t code = 0;
  EXPECT_TRUE(qel_code_table_find(QEL_STR(u"SECOND"), rows, 2, code));  // other encoding than the row
  EXPECT_EQ(code, 2101);
  EXPECT_TRUE(qel_code_table_find(QEL_STR("FIRST"), rows, 2, code));
  EXPECT_EQ(code, 2100);
  code = 7;
  // When no row has the name, the output keeps the value it had, here 7.
  EXPECT_FALSE(qel_code_table_find(QEL_STR("THIRD"), rows, 2, code));
  EXPECT_EQ(code, 7);
}

TEST_F(QelErrorTest, MainThreadCleanupDeletesTheRegistry) {
  // Looks the class up by name in wxWidgets' run-time class information, which works only if the
  // module class is declared there.
  ASSERT_NE(wxClassInfo::FindClass("QelErrorModule"), nullptr);  // a registered wx module
  // The effect of cleanup() depends on the thread, so the expectations below mean something only
  // if the test runs on the main thread.
  ASSERT_TRUE(wxThread::IsMain());
  ASSERT_EQ(QelError::register_codes(4000, 10, message_a), 0);
  // A clean-up on another thread must keep the range; the same call on the main thread then
  // removes it.
  std::thread([] { QelError::cleanup(); }).join();
  EXPECT_EQ(QelErrorModule::range_count(), 1u);
  QelError::cleanup();
  EXPECT_EQ(QelErrorModule::range_count(), 0u);
  // With the old range still present, the different callback for 4000..4009 would be refused as
  // inconsistent.
  EXPECT_EQ(QelError::register_codes(4000, 10, message_b), 0);  // a new registry
}

// The names stand for fixed numbers: stored files, scripts and peers see the
// numbers, so a name never changes its value.
TEST(ErrorCodes, NamesKeepTheirNumbers) {
  const std::pair<int32_t, int32_t> table[] = {
      {QEL_OK, 0}, {QEL_ERR_FIRST, 1000}, {QEL_ERR_FAILED, 1001}, {QEL_ERR_NOT_IMPLEMENTED, 1002},
      {QEL_ERR_INCONSISTENT, 1003}, {QEL_ERR_CANCELED, 1004}, {QEL_ERR_MALFORMED, 1005},
      {QEL_ERR_ACCESS_RIGHTS, 1006}, {QEL_ERR_BAD_STATE, 1007}, {QEL_ERR_CONFIRM_LOSS, 1008},
      {QEL_ERR_CONFIRM_NOT_OWNER, 1009}, {QEL_ERR_CONFIRM_MOVE, 1010}, {QEL_ERR_CONFIRM_CHECKOUT, 1011},
      {QEL_ERR_OWNED_BY_OTHER, 1012}, {QEL_ERR_RETRY, 1013}, {QEL_ERR_SAME_SOURCE_TARGET, 1014},
      {QEL_ERR_NO_SOCKET, 1020}, {QEL_ERR_INVALID_PARAMETER, 1023}, {QEL_ERR_NO_MEMORY, 1024},
      {QEL_ERR_ACCESS_DENIED, 1025}, {QEL_ERR_NOT_READY, 1028}, {QEL_ERR_TYPE, 1029}, {QEL_ERR_TIMEOUT, 1030},
      {QEL_ERR_BUSY, 1032}, {QEL_ERR_NOT_LOCKED, 1034}, {QEL_ERR_ATTRIBUTE_NOT_LAST, 1035}, {QEL_ERR_NOT_A_DIRECTORY, 1036}, {QEL_ERR_NETPATH, 1037},
      {QEL_ERR_NOT_HANDLED, 1038}, {QEL_ERR_NEED_MORE, 1039}, {QEL_ERR_WRONG_TYPE, 1040}, {QEL_ERR_SHARING, 1041},
      {QEL_ERR_BAD_PATH_JOIN, 1042}, {QEL_ERR_BROKEN_PIPE, 1044}, {QEL_ERR_ALREADY, 1048}, {QEL_ERR_EXISTS, 1049},
      {QEL_ERR_BAD_ADDRESS, 1059}, {QEL_ERR_CONNECTION_LOST, 1060}, {QEL_ERR_LINK_TYPE, 1063},
      {QEL_ERR_NOT_FOUND, 1064}, {QEL_ERR_INCOMPLETE_PATH, 1068}, {QEL_ERR_NOT_CHECKED_OUT, 1071},
      {QEL_ERR_NEEDS_MERGE, 1074}, {QEL_ERR_BASE_CHANGED, 1079}, {QEL_ERR_COMMIT, 1083}, {QEL_ERR_DUPLICATE_ID, 1085},
      {QEL_ERR_REFERENCED, 1086}, {QEL_ERR_CONFLICT, 1088}, {QEL_ERR_BAD_FORMAT, 1090}, {QEL_ERR_NOT_SUPPORTED, 1091},
      {QEL_ERR_SECURE_CHANNEL, 1092}, {QEL_ERR_BAD_NAME, 1093}, {QEL_ERR_NO_PACKAGE, 1094},
      {QEL_ERR_AUTHENTICATION, 1095}, {QEL_ERR_CHAR_LOST, 1096}, {QEL_ERR_NO_MAPPING, 1097},
      {QEL_ERR_INVALID_CHAR, 1098}, {QEL_ERR_BUFFER_TOO_SMALL, 1099}, {QEL_ERR_TRUNCATED_CHAR, 1100},
      {QEL_ERR_BAD_ENCODING_BACK, 1101}, {QEL_ERR_NOT_CONNECTED, 1102}, {QEL_ERR_REPORT, 1109},
      {QEL_ERR_NO_RESOURCE, 1110}, {QEL_ERR_MIME_TYPE, 1111}, {QEL_ERR_SUMMARY, 1112}, {QEL_ERR_DETAIL, 1113},
      {QEL_ERR_WRITE_OUTPUT, 1114}, {QEL_ERR_LIST_FOLDER, 1115}, {QEL_ERR_XML_NODE, 1116}, {QEL_ERR_XML_FORMAT, 1117},
      {QEL_ERR_DEAD_LOCK, 1118}, {QEL_ERR_ALREADY_RUNNING, 1119}, {QEL_ERR_NOT_HELD, 1120}, {QEL_ERR_EMPTY, 1121},
      {QEL_ERR_NO_MORE_FILES, 1123}, {QEL_ERR_NOT_CACHED, 1124}, {QEL_ERR_NO_ROOM, 1125}, {QEL_ERR_BLOCK_HELD, 1126},
      {QEL_ERR_NOT_A_POSITION, 1128},
  };
  for (const auto& [name, number] : table) EXPECT_EQ(name, number);
  // The lowest error code is 1000, so 999 does not count as an error.
  EXPECT_TRUE(qel_is_error(QEL_ERR_FIRST));
  EXPECT_FALSE(qel_is_error(QEL_ERR_FIRST - 1));
}

namespace {

// What a library's boundary makes of each way its inside ends: the status
// always carries the description raised with it (never a stale one), and
// the thread keeps it too, save for a status passed as it is.
TEST(QelErrorBoundary, EveryAnswerBecomesAStatusWithItsOwnDescription) {
  // There is no fixture here to clear the thread's description, so the test does it itself.
  QelError::clear_thread_description();
  const QelSavedError thrown = qel_status_of([] { throw QelError(QEL_ERR_NOT_FOUND, u"thrown deep"); });
  EXPECT_EQ(thrown.code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(utf8(thrown.get_message()), "thrown deep");
  // Unlike a plain QelSavedError, which moves the text out of the thread, the boundary leaves it
  // in place as well.
  EXPECT_EQ(thread_text(), "thrown deep");

  // A code whose text is in the thread's description: taken at once, so
  // that clearing the thread afterwards loses nothing.
  const QelSavedError coded = qel_status_of([] { return QelError(QEL_ERR_BAD_FORMAT, u"answered").code(); });
  QelError::clear_thread_description();
  EXPECT_EQ(coded.code(), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(utf8(coded.get_message()), "answered");

  // Allocation failure: no earlier error's text goes with it.
  (void)QelError(QEL_ERR_FAILED, u"stale");
  // The return type is spelled out because a body that only throws would be deduced as void; this
  // way the step is one that answers with a code.
  const QelSavedError memory = qel_status_of([]() -> int32_t { throw std::bad_alloc(); });
  QelError::clear_thread_description();
  // The description is cleared first so that this value has nothing to pick up from the thread.
  // Equality then shows that memory did not take "stale" either. The braces keep the line from
  // being read as a function declaration.
  const QelSavedError bare{QelError(QEL_ERR_NO_MEMORY)};
  EXPECT_EQ(memory, bare);

  // A status passes as it is; a step that ends well is QEL_OK.
  const QelSavedError kept(QelError(QEL_ERR_CANCELED, u"kept"));
  const QelSavedError passed = qel_status_of([&] { return kept; });
  EXPECT_EQ(passed, kept);
  // A step that returns nothing and does not throw counts as a success.
  EXPECT_EQ(qel_status_of([] {}).code(), QEL_OK);
}

}  // namespace
