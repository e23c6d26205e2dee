// Site definitions: values, XML form (judged by xmllint and by Python's
// struct for the date), comparisons and version path parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/command_output.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/scc/scc_site_definition.h"

namespace {

// Keeps TZ fixed while a test runs.
class FixedZone {
 public:
  explicit FixedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~FixedZone() {
    if (m_had) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};

QelDescStr q(const char* text) { return QelDescStr(wxString::FromUTF8(text)); }

SccSiteDefinition sample() {
  SccSiteDefinition site;
  site.uri = VqUri(wxString::FromUTF8("svn+ssh://ann:secret@example.org:2222/repo/trunk/f%20x.c?q=1#frag"));
  site.tool_id = "svn";
  site.encrypt = true;
  site.restrict_recursive = true;
  site.recursive_only_for = "src;doc";
  site.max_connections = 5;
  site.database = wxString::FromUTF8("/var/db \xc3\xa9");
  site.branch = "stable/1.x";
  site.label = "v1 \"beta\" & <more>";
  site.revision = "r42";
  site.version_date = 45356.5;
  return site;
}

std::string write_text(const SccSiteDefinition& site, bool as_text) {
  XmlSerializer s;
  s.reset(true);
  EXPECT_EQ(site.write(s, nullptr, q("site_definition"), as_text), 0);
  return std::string(s.to_text().to_wx_string().ToUTF8());
}

int32_t read_text(const std::string& xml, SccSiteDefinition& site) {
  XmlSerializer s;
  const int32_t loaded = s.load_text(QelDescStr(wxString::FromUTF8(xml)));
  if (loaded != 0) return loaded;
  return site.read(s, nullptr, q("site_definition"));
}

TEST(SccSiteDefinition, NewAndResetValues) {
  SccSiteDefinition site = sample();
  site.ignore_path_case = 1;
  site.compress = true;
  site.reset();
  const SccSiteDefinition fresh;
  EXPECT_EQ(fresh.max_connections, 2);
  EXPECT_TRUE(fresh.try_recursive);
  EXPECT_FALSE(fresh.restrict_recursive);
  EXPECT_EQ(fresh.ignore_path_case, 200);
  EXPECT_TRUE(scc::is_unset_version_date(fresh.version_date));
  EXPECT_FALSE(site.encrypt || site.compress);
  EXPECT_EQ(site.max_connections, 2);
  EXPECT_EQ(site.uri, VqUri());
  EXPECT_TRUE(site.database.empty() && site.label.empty() && site.branch.empty());
  EXPECT_TRUE(scc::is_unset_version_date(site.version_date));
  EXPECT_EQ(site.ignore_path_case, 200);
  // Kept by reset.
  EXPECT_EQ(site.tool_id, "svn");
  EXPECT_TRUE(site.restrict_recursive);
  EXPECT_EQ(site.recursive_only_for, "src;doc");
  EXPECT_EQ(site.revision, "r42");
}

TEST(SccSiteDefinition, XmlRoundTripIsEqualAndWellFormed) {
  const SccSiteDefinition site = sample();
  const std::string xml = write_text(site, false);
  SccSiteDefinition back;
  ASSERT_EQ(read_text(xml, back), 0) << xml;
  EXPECT_EQ(back, site);
  EXPECT_EQ(back.recursive_only_for, site.recursive_only_for);
  EXPECT_TRUE(back.restrict_recursive);
  EXPECT_EQ(back.uri.GetPassword(), "secret");
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "scc_site.xml";
  std::ofstream(file) << xml;
  int status = -1;
  command_output("xmllint --noout " + shell_quoted(file.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << xml;
  // The attributes in their order, every one written.
  const size_t element = xml.find("<site_definition");
  ASSERT_NE(element, std::string::npos);
  size_t last = element;
  for (const char* name : {"tool_id=", "max_connections=", "try_recursive=", "restrict_recursive=",
                           "recursive_only_for=", "encrypt=", "compress=", "database=", "revision=", "label=",
                           "branch=", "version_date="}) {
    const size_t at = xml.find(std::string(" ") + name, element);
    ASSERT_NE(at, std::string::npos) << name << " in " << xml;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  std::filesystem::remove(file);
}

TEST(SccSiteDefinition, VersionDateIsTheLittleEndianDoubleInUpperCaseHex) {
  for (const double days : {45356.5, 2.0, -1.25, 36526.000011574}) {
    SccSiteDefinition site;
    site.version_date = days;
    const std::string xml = write_text(site, false);
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", days);
    const std::string hex = command_output(
        "python3 -c 'import struct,sys; print(struct.pack(\"<d\", float(sys.argv[1])).hex().upper(), end=\"\")' " +
        std::string(number));
    EXPECT_NE(xml.find("version_date=\"" + hex + "\""), std::string::npos) << xml;
  }
  EXPECT_NE(write_text(SccSiteDefinition(), false).find("version_date=\"FFFFFFFFFFFFFFFF\""), std::string::npos);
  SccSiteDefinition back;
  ASSERT_EQ(read_text(write_text(SccSiteDefinition(), false), back), 0);
  EXPECT_TRUE(scc::is_unset_version_date(back.version_date));
}

TEST(SccSiteDefinition, MalformedElementsAreRefused) {
  const std::string good = write_text(sample(), false);
  const auto without = [&](const std::string& attribute) {
    std::string xml = good;
    const size_t at = xml.find(" " + attribute + "=\"");
    const size_t end = xml.find('"', xml.find('"', at) + 1);
    xml.erase(at, end - at + 1);
    return xml;
  };
  const auto replaced = [&](const std::string& attribute, const std::string& value) {
    std::string xml = good;
    const size_t start = xml.find(" " + attribute + "=\"") + attribute.size() + 3;
    xml.replace(start, xml.find('"', start) - start, value);
    return xml;
  };
  struct Row {
    std::string xml;
    int32_t code;
  } rows[] = {
      {without("tool_id"), QEL_ERR_XML_NODE},       {without("max_connections"), QEL_ERR_XML_NODE},
      {without("try_recursive"), QEL_ERR_XML_NODE}, {without("encrypt"), QEL_ERR_XML_NODE},
      {without("compress"), QEL_ERR_XML_NODE},      {without("database"), QEL_ERR_XML_NODE},
      {without("label"), QEL_ERR_XML_NODE},         {without("branch"), QEL_ERR_XML_NODE},
      {without("version_date"), QEL_ERR_XML_NODE},  {replaced("max_connections", "two"), QEL_ERR_BAD_FORMAT},
      {replaced("encrypt", "true"), QEL_ERR_BAD_FORMAT},
      {replaced("version_date", "0000000000C0E540"), 0},
      {replaced("version_date", "0000000000C0E54"), QEL_ERR_BAD_FORMAT},
      {replaced("version_date", "0000000000C0E54000"), QEL_ERR_BAD_FORMAT},
      {write_text(sample(), true), QEL_ERR_BAD_FORMAT},
      {"<site_definition tool_id=\"x\"/>", QEL_ERR_XML_NODE},
  };
  for (const Row& row : rows) {
    SccSiteDefinition site;
    EXPECT_EQ(read_text(row.xml, site), row.code) << row.xml;
  }
  // Optional ones fall back.
  SccSiteDefinition site;
  ASSERT_EQ(read_text(without("restrict_recursive"), site), 0);
  EXPECT_FALSE(site.restrict_recursive);
  ASSERT_EQ(read_text(without("revision"), site), 0);
  EXPECT_TRUE(site.revision.empty());
}

TEST(SccSiteDefinition, EqualityAndSameVersion) {
  const SccSiteDefinition a = sample();
  SccSiteDefinition b = a;
  b.recursive_only_for = "other";
  b.restrict_recursive = false;
  b.ignore_path_case = 0;
  EXPECT_EQ(a, b);
  for (auto change : {+[](SccSiteDefinition& s) { s.tool_id = "git"; }, +[](SccSiteDefinition& s) { s.max_connections = 1; },
                      +[](SccSiteDefinition& s) { s.try_recursive = false; }, +[](SccSiteDefinition& s) { s.compress = true; },
                      +[](SccSiteDefinition& s) { s.revision = "R42"; }, +[](SccSiteDefinition& s) { s.uri.set_path("/x"); },
                      +[](SccSiteDefinition& s) { s.version_date = scc::unset_version_date(); }}) {
    SccSiteDefinition c = a;
    change(c);
    EXPECT_NE(a, c);
  }
  SccSiteDefinition x, y;
  EXPECT_TRUE(x.same_version(y));
  y.version_date = 1.0;
  EXPECT_FALSE(x.same_version(y));
  EXPECT_FALSE(y.same_version(x));
  x.version_date = 1.0;
  EXPECT_TRUE(x.same_version(y));
}

TEST(SccSiteDefinition, VersionPathParameters) {
  FixedZone zone("Asia/Kolkata");
  SccSiteDefinition site;
  site.label = wxString::FromUTF8("rel/1 a;b=c%\xc3\xa9");
  site.revision = "12";
  QelDateTime date;
  ASSERT_EQ(date.parse_format(q("%Y-%m-%d,%H:%M:%S"), q("2024-03-05,14:07:09")), 0);
  site.version_date = date.value;
  EXPECT_EQ(site.format_version_date(), "2024-03-05,14:07:09");
  const wxString composed = site.compose_path_parameters();
  EXPECT_EQ(composed, wxString::FromUTF8(";label=rel%2f1 a%3bb%3dc%25\xc3\xa9;date=2024-03-05,14:07:09;revision=12"));
  SccSiteDefinition back;
  back.branch = "old";
  back.parse_path_parameters("/repo/dir/file.c" + composed, false);
  EXPECT_EQ(back.label, site.label);
  EXPECT_TRUE(back.branch.empty());
  EXPECT_EQ(back.revision, "12");
  EXPECT_EQ(back.version_date, site.version_date);
  EXPECT_TRUE(back.database.empty());
  EXPECT_EQ(SccSiteDefinition().compose_path_parameters(), "");

  const wxString path = "/var/db;type=db/folder/file.c;label=L1;date=2024-03-05,14:07:09";
  const wxString kept = path;
  SccSiteDefinition with_db;
  with_db.parse_path_parameters(path, false);
  EXPECT_EQ(with_db.database, "/var/db");
  EXPECT_EQ(with_db.label, "L1");
  EXPECT_EQ(with_db.version_date, site.version_date);
  EXPECT_EQ(path, kept);
  with_db.parse_path_parameters(path, true);
  EXPECT_EQ(with_db.database, "var/db");
  with_db.parse_path_parameters("db%20x;type=db", false);
  EXPECT_EQ(with_db.database, "/db x");
  with_db.parse_path_parameters("\\db;type=db\\f", true);
  EXPECT_EQ(with_db.database, "db");
  // The marker needs a separator or the end after it.
  with_db.parse_path_parameters("/var/db;type=dbx/folder/f;label=a", false);
  EXPECT_TRUE(with_db.database.empty());
  EXPECT_EQ(with_db.label, "a");
  // Unknown names, parameters without "=", unreadable dates and earlier components are skipped.
  with_db.parse_path_parameters("/a;label=no/f;junk;server=s;date=never;branch=b%2", false);
  EXPECT_TRUE(with_db.label.empty());
  EXPECT_EQ(with_db.branch, "b%2");
  EXPECT_TRUE(scc::is_unset_version_date(with_db.version_date));
  with_db.parse_path_parameters("f;date=2024-03-05 14:07:09", false);
  EXPECT_EQ(with_db.version_date, site.version_date);
}

}  // namespace

TEST(SccRepositoryPath, NormalizationKeepsOnlyThePathOfTheRepository) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/trunk/a.txt", "/trunk/a.txt"},
      {"trunk/a.txt", "/trunk/a.txt"},  // a leading "/" is ensured
      {"", "/"},
      {"/", "/"},
      {"/trunk/", "/trunk"},
      {"/trunk/a.txt;revision=2", "/trunk/a.txt"},
      {"/trunk;label=x/a.txt;branch=b;date=2020-01-01", "/trunk;label=x/a.txt"},  // only the last step
      {"/trunk/;revision=2", "/trunk"},
      {"/main;type=db/src/a.c", "/src/a.c"},
      {"/main;type=db", "/"},
      {"main;type=db\\src", "/\\src"},
      {"/main;type=dbx/a.c;revision=1", "/main;type=dbx/a.c"},  // not a database marker
      {"/a%20b/c%3Bd.txt", "/a b/c;d.txt"},  // decoded after the cut: an escaped ";" stays
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/caf%E9", "/caf\xC3\xA9"},  // not UTF-8: read as code page 1252
      {"/bad%zz%4", "/bad%zz%4"},
      {"/x%2F", "/x"},  // a trailing separator from the decoding goes too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const QelDescStr out = scc::normalize_repository_path(QelDescStr(wxString::FromUTF8(c.path)));
    EXPECT_EQ(out.to_wx_string().utf8_string(), c.expected);
  }
}
