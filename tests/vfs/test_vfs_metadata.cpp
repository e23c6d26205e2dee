// The item metadata record: the default record, equality without the path,
// merging by mask, the size comparison of the comparison documents, the XML
// form in both encodings (judged by xmllint too) and the script form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "common/command_output.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_console.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_metadata_scripter.h"
#include "vfs/vfs_object_model.h"
#include "vfs_test_util.h"
#include "xml/xml_serializable_script.h"

using vfs_test::utf8;
using Node = XmlSerializer::Node;

namespace {

using Meta = SQxFileMetaData;

// A record with every field known.
Meta full_record() {
  Meta record;
  record.path = QelDescStr(u"/a/b/f.txt");
  record.modification_date = 45000.25;
  // The .25, .5 and .125 day fractions, like the size 1234.0, are exact in binary, so later tests
  // can compare these values and their written bytes exactly.
  record.access_date = 45001.5;
  record.creation_date = 44000.125;
  record.access_rights = QxFileAttr::kFileAttrNormal | QxFileAttr::kFileAttrHidden |
                         0644u * QxFileAttr::kFileAttrUnixModesMultiplier;
  record.is_folder = false;
  record.deleted = false;
  record.size = 1234.0;
  // The mask says which fields are known, and comparing, merging and writing go by it, so it has
  // to name every field set above. kError is left out, which lets a test add it as a mask
  // difference.
  record.mask = Meta::kPath | Meta::kModificationDate | Meta::kAccessDate | Meta::kCreationDate |
                Meta::kAccessRights | Meta::kIsFolder | Meta::kDeleted | Meta::kSize;
  return record;
}

}  // namespace

TEST(VfsMetadata, DefaultRecordAndAliases) {
  const IQxDCFileSystemItem::SFileMetaData record;
  EXPECT_EQ(record.error.code(), QEL_OK);
  EXPECT_EQ(record.error.description(), nullptr);
  EXPECT_TRUE(std::isnan(record.modification_date));
  EXPECT_TRUE(std::isnan(record.access_date));
  EXPECT_TRUE(std::isnan(record.creation_date));
  EXPECT_TRUE(record.path.is_empty());
  EXPECT_EQ(record.access_rights, 0u);
  EXPECT_FALSE(record.is_folder);
  EXPECT_FALSE(record.deleted);
  // The size of -1 and the false flags are just starting values. Whether a field is known is told
  // by its mask bit, not by its value.
  EXPECT_EQ(record.size, -1.0);
  EXPECT_EQ(record.mask, 0u);
  // The two records are equal although their dates are NaN, because with mask 0 no date is
  // compared.
  EXPECT_TRUE(record.is_equal(Meta()));
}

TEST(VfsMetadata, EqualityComparesEverythingButThePath) {
  struct Case {
    const char* what;
    std::function<void(Meta&)> change;
    bool equal;
  };
  // Each change is applied to a fresh copy of full_record() and the copy is compared with an
  // unchanged one. The first date row adds 1/86400000 of a day, one millisecond, so it shows that
  // dates are compared without any tolerance.
  const Case cases[] = {
      {"the path only", [](Meta& m) { m.path = QelDescStr(u"/elsewhere/g.bin"); }, true},
      {"modification date", [](Meta& m) { m.modification_date += 1.0 / 86400000.0; }, false},
      {"access date", [](Meta& m) { m.access_date = 1.0; }, false},
      {"creation date", [](Meta& m) { m.creation_date = 1.0; }, false},
      {"access rights", [](Meta& m) { m.access_rights ^= QxFileAttr::kFileAttrHidden; }, false},
      {"access-rights presence", [](Meta& m) { m.mask &= ~Meta::kAccessRights; }, false},
      {"another mask bit", [](Meta& m) { m.mask |= Meta::kError; }, false},
      {"kind", [](Meta& m) { m.is_folder = true; }, false},
      {"deleted", [](Meta& m) { m.deleted = true; }, false},
      {"size", [](Meta& m) { m.size = 1235.0; }, false},
      {"error code", [](Meta& m) { m.error = QelError(QEL_ERR_NOT_FOUND, u"gone"); }, false},
      // Fields not present are not compared.
      {"absent size",
       [](Meta& m) {
         // Clearing the bit is by itself enough to make the records unequal, so the value 7.0 is
         // not what decides here. Size values outside two equal masks are tested after the loop.
         m.mask &= ~Meta::kSize;
         m.size = 7.0;
       },
       false /* the masks differ */},
      // A present NaN date equals nothing, not even itself.
      {"NaN date", [](Meta& m) { m.modification_date = std::nan(""); }, false},
  };
  for (const Case& c : cases) {
    Meta changed = full_record();
    c.change(changed);
    // Both directions are checked, since the result must not depend on which record is asked.
    EXPECT_EQ(full_record().is_equal(changed), c.equal) << c.what;
    EXPECT_EQ(changed.is_equal(full_record()), c.equal) << c.what;
  }
  // With the same mask, fields outside it do not count.
  Meta a = full_record();
  Meta b = full_record();
  // Both masks are narrowed to the same two bits, so the size, date and deleted flag changed below
  // fall outside the comparison.
  a.mask = b.mask = Meta::kAccessRights | Meta::kIsFolder;
  a.size = 1.0;
  a.modification_date = std::nan("");
  a.deleted = true;
  EXPECT_TRUE(a.is_equal(b));
  Meta nan_date = full_record();
  nan_date.modification_date = std::nan("");
  // The record is compared with itself, so a shortcut for identical addresses in is_equal() would
  // break this rule.
  EXPECT_FALSE(nan_date.is_equal(nan_date));
  // Errors: same code and equal descriptions, or the same one.
  Meta e1 = full_record();
  Meta e2 = full_record();
  // The mask of these records has no kError bit, and the differing descriptions below still make
  // them unequal. The error takes part in the comparison even when its bit is unset.
  e1.error = QelError(QEL_ERR_NOT_FOUND, u"gone");
  e2.error = QelError(QEL_ERR_NOT_FOUND, u"gone");
  EXPECT_TRUE(e1.is_equal(e2));
  e2.error = QelError(QEL_ERR_NOT_FOUND, u"went");
  EXPECT_FALSE(e1.is_equal(e2));
  e2 = e1;
  EXPECT_TRUE(e1.is_equal(e2));
}

TEST(VfsMetadata, MergeTakesTheMaskedFieldsTheOtherKnows) {
  Meta target;
  target.size = 5.0;
  target.mask = Meta::kSize;
  Meta source = full_record();
  source.mask &= ~Meta::kCreationDate;
  source.error = QelError(QEL_ERR_NOT_FOUND, u"gone");
  source.mask |= Meta::kError;
  target.merge_from(source, Meta::kModificationDate | Meta::kCreationDate | Meta::kPath | Meta::kError);
  // The fields taken are those both asked for and known to the source. Four are asked for, the
  // creation date is unknown to the source, so three bits are added to the kSize bit the target
  // already had.
  EXPECT_EQ(target.mask, Meta::kSize | Meta::kModificationDate | Meta::kPath | Meta::kError);
  EXPECT_EQ(target.modification_date, source.modification_date);
  EXPECT_TRUE(std::isnan(target.creation_date));  // not known to the source
  EXPECT_EQ(target.path.get_path(), source.path.get_path());
  EXPECT_EQ(target.size, 5.0);  // not asked for
  EXPECT_EQ(target.error, source.error);
  EXPECT_EQ(target.access_rights, 0u);
  // Everything: the records are then equal.
  target.merge_from(source, ~0u);
  // This time the size is asked for too, so 1234.0 replaces the target's 5.0. The creation date
  // stays NaN in the target while the source holds 44000.125, but its bit is unset in both records
  // and the difference does not count.
  Meta expected = source;
  expected.mask |= Meta::kSize;
  EXPECT_TRUE(target.is_equal(expected));
}

TEST(VfsMetadata, CompareSizes) {
  Meta a = full_record();
  Meta b = full_record();
  // Both sizes are 1234 and the answer is still undecided, because equal sizes do not prove equal
  // contents.
  EXPECT_EQ(a.compare_sizes(b), Meta::kSizesUndecided);
  b.size = 1.0;
  EXPECT_EQ(a.compare_sizes(b), Meta::kSizesDiffer);
  EXPECT_EQ(Meta::kSizesDiffer, 0);
  EXPECT_EQ(Meta::kSizesUndecided, 2);
  // The stored values 1234 and 1 still differ, but with one size unknown they prove nothing,
  // whichever record is asked.
  b.mask &= ~Meta::kSize;
  EXPECT_EQ(a.compare_sizes(b), Meta::kSizesUndecided);
  EXPECT_EQ(b.compare_sizes(a), Meta::kSizesUndecided);
}

// --- XML -------------------------------------------------------------------------------

namespace {

std::string xml_of(const Meta& record, bool force, bool with_filename, int32_t* result = nullptr) {
  XmlSerializer serializer;
  Node* top = nullptr;
  EXPECT_EQ(serializer.begin_element(nullptr, QEL_STR(u"items"), &top), QEL_OK);
  // Without a result pointer the code is dropped, and a failed write then shows only in the
  // returned text.
  const int32_t code = record.write(serializer, QEL_STR(u"item"), top, force, with_filename);
  if (result) *result = code;
  return utf8(serializer.to_text());
}

// Failures to parse the text or open "items" are reported here as test failures. The return value
// is the code of read() alone, so callers can expect a particular failure from it. Whatever out
// held before is passed in as it is, which the edge cases use to see what a read leaves behind.
int32_t read_from(const std::string& text, Meta& out) {
  XmlSerializer serializer;
  EXPECT_EQ(serializer.load_text(QelDescStr(text.c_str(), -1, QelEncoding::utf8)), QEL_OK) << text;
  Node* top = nullptr;
  EXPECT_EQ(serializer.open_element(nullptr, QEL_STR(u"items"), &top), QEL_OK);
  return out.read(serializer, QEL_STR(u"item"), top);
}

// Turns a count of days into whole milliseconds, so 0.25 becomes 21600000. Rounding both sides
// this way makes two dates equal when they fall on the same nearest millisecond.
double milliseconds(double days) { return std::round(days * 86400000.0); }

}  // namespace

TEST(VfsMetadata, XmlRoundTripsInBothEncodings) {
  Meta error_record;
  // The comma operator clears the thread's description before the error is built, so a text left
  // by an earlier call cannot get into it. The XML carries just the code, and is_equal() compares
  // descriptions too, so a stray text would break the round trip.
  error_record.error = (QelError::clear_thread_description(), QelError(QEL_ERR_NOT_FOUND));
  error_record.deleted = true;
  error_record.mask = Meta::kDeleted;
  Meta folder;
  folder.path = QelDescStr(u"/a/b");
  folder.is_folder = true;
  folder.access_rights = QxFileAttr::kFileAttrDirectory;
  folder.mask = Meta::kPath | Meta::kIsFolder | Meta::kAccessRights;
  Meta error_only;
  // The mask stays 0 here. The error code alone is enough for the element to be written, and
  // reading it back restores the code without setting a mask bit.
  error_only.error = (QelError::clear_thread_description(), QelError(QEL_ERR_ACCESS_DENIED));
  Meta dates = full_record();
  // Dates with a part of a millisecond and a size with a fraction.
  dates.modification_date = 45000.123456789;
  dates.size = 4096.75;
  const Meta records[] = {full_record(), error_record, folder, error_only, dates};

  for (const Meta& record : records) {
    // Unforced: the doubles' bytes, every field back.
    const std::string unforced = xml_of(record, false, true);
    Meta back;
    ASSERT_EQ(read_from(unforced, back), QEL_OK) << unforced;
    // The unforced form keeps every bit of a double, so even the record with part of a millisecond
    // and a fractional size must come back exactly equal.
    EXPECT_TRUE(back.is_equal(record)) << unforced;
    // The path needs a check of its own because is_equal() ignores it.
    EXPECT_EQ(utf8(back.path.get_path()), utf8(record.path.get_path()));

    // Forced: text dates equal to the millisecond, the size an integer.
    const std::string forced = xml_of(record, true, false);
    Meta again;
    ASSERT_EQ(read_from(forced, again), QEL_OK) << forced;
    // The fields are checked one by one, since is_equal() would fail for the last record: the
    // forced form loses the part of a millisecond and the fraction of the size.
    EXPECT_EQ(again.mask, record.mask) << forced;
    EXPECT_EQ(again.error.code(), record.error.code());
    EXPECT_EQ(again.access_rights, record.access_rights);
    EXPECT_EQ(again.is_folder, record.is_folder);
    EXPECT_EQ(again.deleted, record.deleted);
    if (record.mask & Meta::kSize) {
      // The size is cut, not rounded: 4096.75 is written as 4096 and read back as 4096.0.
      EXPECT_EQ(again.size, std::trunc(record.size)) << forced;
    }
    // In these records the three dates are known together or not at all, so one bit guards all
    // three checks. Unknown dates are NaN, and NaN would fail an equality check even against
    // itself.
    if (record.mask & Meta::kModificationDate) {
      EXPECT_EQ(milliseconds(again.modification_date), milliseconds(record.modification_date)) << forced;
      EXPECT_EQ(milliseconds(again.access_date), milliseconds(record.access_date));
      EXPECT_EQ(milliseconds(again.creation_date), milliseconds(record.creation_date));
    }
  }

  // The forms themselves.
  const std::string unforced = xml_of(full_record(), false, true);
  // Each double is written as its eight bytes in hex, lowest byte first: 1234.0 is
  // 0x4093480000000000 and appears as 0000000000489340. The access rights are one decimal number
  // holding the attribute bits and the Unix modes together.
  EXPECT_EQ(unforced,
            "<items><item modification-date=\"0000000008F9E540\" creation-date=\"00000000047CE540\""
            " access-date=\"0000000030F9E540\" path=\"/a/b/f.txt\" filename=\"f.txt\" access-rights=\"110100610\""
            " is-folder=\"no\" deleted=\"no\" size=\"0000000000489340\" /></items>");
  const std::string forced = xml_of(dates, true, false);
  // The text date is the local time of the nearest millisecond, as date(1)
  // gives it.
  const double ms = milliseconds(dates.modification_date - QelDateTime::kUnixEpoch);
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.3f", ms / 1000.0);
  const std::string local =
      command_output(std::string("date -d @") + seconds + " '+%Y-%m-%d %H:%M:%S.%3N' | tr -d '\\n'");
  // Ten characters of date, a space and twelve of time make 23. A failed or differently formatted
  // date command is caught here, before its output is searched for in the XML.
  EXPECT_EQ(local.size(), 23u) << local;
  EXPECT_NE(forced.find(" modification-date=\"" + local + "\""), std::string::npos) << forced;
  EXPECT_NE(forced.find(" size=\"4096\""), std::string::npos) << forced;
  EXPECT_EQ(forced.find("filename"), std::string::npos);
  // Of an error only the code is written.
  EXPECT_EQ(xml_of(error_record, false, false),
            "<items><item deleted=\"yes\" ><in-error code=\"1064\" /></item></items>");
  EXPECT_EQ(xml_of(error_only, true, false), "<items><item><in-error code=\"1025\" /></item></items>");

  // Every form is well-formed XML.
  int status = -1;
  std::string files;
  // The counter gives each of the ten files, five records in two forms, its own name, so that none
  // overwrites another before xmllint reads them all in one call.
  int n = 0;
  for (const Meta& record : records)
    for (const bool force : {false, true})
      files += " " + vfs_test::write_temp("metadata" + std::to_string(n++) + ".xml", xml_of(record, force, true));
  // Standard error is joined to the output, so the checks below also fail on a warning that leaves
  // the exit status at 0.
  const std::string errors = command_output("xmllint --noout" + files + " 2>&1", &status);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(errors, "");
}

TEST(VfsMetadata, XmlEdgeCases) {
  // Mask 0 and error 0: nothing at all, not even the element.
  int32_t result = -1;
  EXPECT_EQ(xml_of(Meta(), true, true, &result), "<items/>");
  // The variable starts at -1, so QEL_OK here must have been stored by the write.
  EXPECT_EQ(result, QEL_OK);
  // A missing element: mask 0 and success; no known member: 1090.
  Meta record = full_record();
  EXPECT_EQ(read_from("<items/>", record), QEL_OK);
  // The record was full before the read, so a mask of 0 shows that the read cleared it.
  EXPECT_EQ(record.mask, 0u);
  record = full_record();
  // The "filename" attribute is written for other readers of the XML and does not count as a known
  // member here, so an element with nothing else to offer is refused.
  EXPECT_EQ(read_from("<items><item filename=\"f.txt\" other=\"1\"/></items>", record), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(record.mask, full_record().mask);  // left as it was
  // A NaN date (hex form, or the empty text of a forced write) sets no bit.
  Meta nan_date;
  EXPECT_EQ(read_from("<items><item modification-date=\"000000000000F87F\" creation-date=\"\" size=\"12\"/></items>",
                      nan_date),
            QEL_OK);
  // The size bit shows that the read went on past both undefined dates instead of failing at them.
  EXPECT_EQ(nan_date.mask, Meta::kSize);
  // Plain decimal text is accepted next to the sixteen hex digits of the unforced form.
  EXPECT_EQ(nan_date.size, 12.0);
  // A value neither form reads fails with 1090 and changes nothing.
  struct Bad {
    const char* text;
  };
  // In the first row a valid path accompanies the bad size. The read must therefore not store any
  // field until all of them have been understood.
  const Bad bad[] = {{"<items><item path=\"/x\" size=\"twelve\"/></items>"},
                     {"<items><item modification-date=\"not a date\"/></items>"},
                     {"<items><item is-folder=\"maybe\"/></items>"},
                     {"<items><item access-rights=\"-1\"/></items>"},
                     {"<items><item><in-error/></item></items>"}};
  for (const Bad& b : bad) {
    Meta kept = full_record();
    EXPECT_EQ(read_from(b.text, kept), QEL_ERR_BAD_FORMAT) << b.text;
    EXPECT_TRUE(kept.is_equal(full_record())) << b.text;
    EXPECT_EQ(utf8(kept.path.get_path()), "/a/b/f.txt");
  }
  // A date in a form of the foundation's parser other than the forced one.
  Meta parsed;
  ASSERT_EQ(read_from("<items><item creation-date=\"2024-02-29 13:14:15\"/></items>", parsed), QEL_OK);
  EXPECT_EQ(parsed.mask, Meta::kCreationDate);
  QelDateTime expected;
  ASSERT_EQ(expected.parse(QEL_STR(u"2024-02-29 13:14:15")), QEL_OK);
  // Exact equality is right here, as the expected value comes from parsing the same text with
  // QelDateTime.
  EXPECT_EQ(parsed.creation_date, expected.value);
}

// --- the script form ---------------------------------------------------------------------

namespace {

using Scripter = IQxDCFileSystemItem::MetadataScripter;

// The calling thread's console interpreter with the configuration classes;
// run() gives the printed lines of a script, or "error <code>: <message>".
class ScriptHost {
 public:
  ScriptHost() {
    // The collector is given the address of m_output and appends to it whenever a script prints.
    m_instance = qel_set_up_console_interpreter(&collect, &m_output);
    if (m_instance) {
      EXPECT_EQ(install_serialization_classes(*m_instance, nullptr), 0);
    }
  }
  ~ScriptHost() { qel_destroy_thread_interpreter(); }
  // A copy would destroy the thread's interpreter a second time, and printed lines would still go
  // to the m_output of the first host.
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  QelInterpretStack& stack() { return m_instance->stack(); }

  // The global "m" holds the scripter.
  void bind(Scripter* scripter) {
    QelIGCVariant value(stack());
    m_instance->runtime().store_object(value, scripter);
    int32_t code = 0;
    // Binding again replaces the former "m", which lets one host show several scripters in turn.
    m_instance->get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"m")), stack(), value);
    EXPECT_EQ(code, 0);
  }

  std::string run(const std::u16string& source) {
    // Clearing first means the result holds the lines of this script alone. Lines printed before a
    // failure are kept and stand in front of the error text.
    m_output.clear();
    QelVariant this_value;
    this_value.set_object(m_instance->get_global_object());
    const QelScriptFailure failure =
        run_script_text(QelDescStr(source.data(), static_cast<int64_t>(source.size())), m_instance->scope_chain(),
                        *m_instance, this_value);
    if (failure.code) return m_output + "error " + std::to_string(failure.code) + ": " + utf8(failure.message);
    return m_output;
  }

  // The code of a direct member read.
  int32_t get_code(Scripter& scripter, const char16_t* name) {
    // The member is asked for directly because a script would just see undefined for an unknown
    // member, while the code returned here tells the reason.
    QelIGCVariant out(stack());
    int32_t code = 0;
    scripter.get_own_member(code, SQelMemberName::from_text(QelDescStr(name)), stack(), out);
    return code;
  }

 private:
  // The data pointer is the m_output address passed in the constructor. The newline added to each
  // line is the one seen in the expected texts.
  static void collect(void* data, const QelDescStr& line) {
    *static_cast<std::string*>(data) += utf8(line) + "\n";
  }

  QelInterpreterInstance* m_instance = nullptr;
  std::string m_output;
};

}  // namespace

TEST(VfsMetadata, ScriptsReadTheScripter) {
  ScriptHost host;
  QelSerializableSmartPtr<Scripter> full(new Scripter(full_record()));
  // Changing the record through the scripter is visible to scripts: to_archive and encrypted read
  // true below, while compressed, whose bit is not set, reads false.
  full->record().access_rights |= QxFileAttr::kFileAttrArchive | QxFileAttr::kFileAttrEncrypted;
  full->set_read_only(true, false);
  // The dates reach the script as milliseconds since 1970. For the last update, 45000.25 less the
  // 25569 days up to 1970 is 19431.25 days, and times 86400000 that gives 1678860000000.
  host.bind(full.get());
  // Every member there, with its value; a Date for each date.
  EXPECT_EQ(host.run(u"var names = []; for (var k in m) names.push(k); print(names.sort().join());"
                     u"print(m.unix_modes.toString(8), m.size, m.present, m.name, m.folder, m.file, m.hidden,"
                     u"      m.to_archive, m.compressed, m.encrypted);"
                     u"print(m.last_update instanceof Date, m.last_update.getTime(), m.last_access.getTime(),"
                     u"      m.creation.getTime());"
                     u"print(typeof m.error_state, 'size' in m, 'error_state' in m);"),
            "compressed,creation,encrypted,error_state,file,folder,hidden,last_access,last_update,name,present,size,"
            "to_archive,unix_modes\n"
            "644 1234 true f.txt false true true true false true\n"
            "true 1678860000000 1678968000000 1592449200000\n"
            "undefined true true\n");
  // A write on a read-only scripter raises Error 224; otherwise it is
  // ignored.
  EXPECT_EQ(host.run(u"try { m.size = 5; } catch (e) { print(e.name + ': ' + e.message, m.size); }"),
            "Error: trying to modify read-only object 1234\n");
  full->set_read_only(false, false);
  EXPECT_EQ(host.run(u"m.size = 5; m.other = 1; print(m.size, m.other);"), "1234 undefined\n");
  // The record itself is checked as well, to show that the ignored write did not reach it.
  EXPECT_EQ(full->record().size, 1234.0);

  // Only the access rights known: the attribute tests answer, "size" and
  // "name" do not (2001); "unix_modes" with 0x4 or 0x400.
  Meta rights;
  // The normal attribute is left out, and "file" reads false below, whereas it read true for the
  // full record, which has it. "folder" depends on the kind bit and is therefore undefined.
  rights.access_rights = QxFileAttr::kFileAttrHidden | 0755u * QxFileAttr::kFileAttrUnixModesMultiplier;
  rights.mask = Meta::kAccessRights;
  QelSerializableSmartPtr<Scripter> only_rights(new Scripter(rights));
  host.bind(only_rights.get());
  EXPECT_EQ(host.run(u"print(m.hidden, m.file, m.unix_modes.toString(8), typeof m.size);"),
            "true false 755 undefined\n");
  // Every member is listed, enumerable and writable, known or not; an
  // unknown one reads as missing.
  EXPECT_EQ(host.run(u"var seen = []; for (var k in m) seen.push(k + '=' + typeof m[k]); print(seen.sort().join());"
                     u"print('size' in m, m.propertyIsEnumerable('size'), 'other' in m, delete m.size);"),
            "compressed=boolean,creation=undefined,encrypted=boolean,error_state=undefined,file=boolean,"
            "folder=undefined,hidden=boolean,last_access=undefined,last_update=undefined,name=undefined,"
            "present=undefined,size=undefined,to_archive=boolean,unix_modes=number\n"
            "true true false false\n");
  struct Case {
    uint32_t mask;
    const char16_t* member;
    int32_t code;
  };
  // The bits do not stand in for each other both ways: kAccessRights also answers for
  // "unix_modes", but kUnixModes does not answer for "hidden".
  const Case cases[] = {
      {Meta::kAccessRights, u"size", QEL_SCRIPT_GET_VALUE_FAILED},
      {Meta::kAccessRights, u"name", QEL_SCRIPT_GET_VALUE_FAILED},
      {Meta::kAccessRights, u"hidden", 0},
      {Meta::kAccessRights, u"unix_modes", 0},
      {Meta::kUnixModes, u"unix_modes", 0},
      {Meta::kUnixModes, u"hidden", QEL_SCRIPT_GET_VALUE_FAILED},
      {Meta::kSize, u"size", 0},
      {Meta::kSize, u"no_such_member", QEL_SCRIPT_GET_VALUE_FAILED},
      // An error without presence bit 0x200 is not there for scripts.
      {Meta::kDeleted, u"error_state", QEL_SCRIPT_GET_VALUE_FAILED},
      {Meta::kDeleted | Meta::kError, u"error_state", 0},
      {Meta::kDeleted, u"present", 0},
      {0, u"present", QEL_SCRIPT_GET_VALUE_FAILED},
  };
  for (const Case& c : cases) {
    Scripter scripter;
    // Only the mask is set, all values keep their defaults. "size" therefore succeeds although its
    // value is -1, which shows that the mask alone decides whether a member can be read.
    scripter.record().mask = c.mask;
    EXPECT_EQ(host.get_code(scripter, c.member), c.code) << c.mask << " " << utf8(QelDescStr(c.member));
  }

  // "present" negates deleted; "error_state" is the error's display text.
  Meta gone;
  gone.deleted = true;
  gone.error = QelError(QEL_ERR_NOT_FOUND, u"no such file");
  gone.mask = Meta::kDeleted | Meta::kError;
  QelSerializableSmartPtr<Scripter> gone_scripter(new Scripter(gone));
  host.bind(gone_scripter.get());
  EXPECT_EQ(host.run(u"print(m.present, m.error_state);"), "false no such file\n");
}

TEST(VfsMetadata, ScripterAsConfigurationObject) {
  // Made by its class name.
  wxObject* made = wxCreateDynamicObject(wxT("IQxDCFileSystemItem::MetadataScripter"));
  // The cast in the next line does not check the type, so the class has to be confirmed first.
  ASSERT_NE(qel_object_cast<Scripter>(made), nullptr);
  QelSerializableSmartPtr<Scripter> scripter(static_cast<Scripter*>(made));
  EXPECT_EQ(scripter->record().mask, 0u);

  // save and load go through the record (without "filename").
  Scripter source(full_record());
  XmlSerializer serializer;
  ASSERT_EQ(source.save(serializer, QEL_STR(u"metadata"), nullptr, false), QEL_OK);
  EXPECT_EQ(utf8(serializer.to_text()).find("filename"), std::string::npos);
  // The load reads from the same serializer that was just written, under the same element name and
  // with no parent element.
  ASSERT_EQ(scripter->load(serializer, QEL_STR(u"metadata"), nullptr), QEL_OK);
  EXPECT_TRUE(scripter->is_equal(source));
  // Read-only: load refuses with 1007 and keeps the record.
  Scripter locked;
  locked.set_read_only(true, false);
  EXPECT_EQ(locked.load(serializer, QEL_STR(u"metadata"), nullptr), QEL_ERR_BAD_STATE);
  // The returned code gives just the kind of failure; the reason is left in the thread's
  // description.
  EXPECT_EQ(utf8(QelError::get_thread_description().text), "trying to modify read-only object");
  // The serializer holds a full record, so a mask still at 0 proves that nothing was loaded.
  EXPECT_EQ(locked.record().mask, 0u);

  // assign, transfer, is_equal and clone with scripters; another class 1029.
  Scripter target;
  target.assign(source);
  EXPECT_TRUE(target.is_equal(source));
  Scripter transferred;
  // The source must keep its contents, as it is compared with the result in the next line and
  // cloned after that.
  transferred.transfer(source);
  EXPECT_TRUE(transferred.record().is_equal(source.record()));
  QelSerializableSmartPtr<IQxConfigurationObject> copy = IQxConfigurationObject::clone(source);
  EXPECT_TRUE(copy->is_equal(source));
  // A configuration object of an unrelated class whose methods do nothing, so the errors below can
  // come only from the scripter refusing its argument.
  class Other final : public QxCountedObject<IQxConfigurationObject> {
   public:
    int32_t save(XmlSerializer&, const QelDescStr&, Node*, bool) override { return QEL_OK; }
    int32_t load(XmlSerializer&, const QelDescStr&, Node*) override { return QEL_OK; }
    bool is_equal(const IQxConfigurationObject&) const override { return false; }
    void assign(const IQxConfigurationObject&) override {}
  };
  Other other;
  // These methods report a wrong class by throwing, unlike save and load, which return a code. The
  // helper turns the exception into its code and gives 0 when nothing is thrown, so a call that
  // accepted the object would fail the check.
  const auto code_of = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const QelError& e) {
      return e.code();
    }
    return 0;
  };
  EXPECT_EQ(code_of([&] { target.assign(other); }), QEL_ERR_TYPE);
  EXPECT_EQ(code_of([&] { target.transfer(other); }), QEL_ERR_TYPE);
  // Comparing with another class is an error, not simply a false result, so the return value is of
  // no interest here.
  EXPECT_EQ(code_of([&] { (void)target.is_equal(other); }), QEL_ERR_TYPE);
  // Equal contents do not make scripters equivalent: target was assigned from source above, and
  // the answer is still false.
  EXPECT_FALSE(target.is_equivalent(source, 0));
}
