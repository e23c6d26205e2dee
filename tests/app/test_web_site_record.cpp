// A site record whose base URL is a web URL: the settings text passes
// xmllint, holds no clear password (none at all with save-password off)
// and reads back to an equal site definition on a file system of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/command_output.h"
#include "options/sites/options_site.h"
#include "vfs/web/web_file_system.h"
#include "xml/xml_serializer.h"

namespace {

std::string utf8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// A failed save is recorded without ending the test, so the caller still gets whatever text was
// written.
std::string saved(SQxBivaneSite& site) {
  XmlSerializer out;
  EXPECT_EQ(site.save(out, QEL_STR(u"site"), nullptr, false), QEL_OK);
  return utf8(out.to_text());
}

// Gives xmllint's exit code, 0 for well-formed text. The result is -1 when no temporary file could
// be made or the command did not exit normally. Without xmllint the shell answers 127, so the test
// fails instead of being skipped.
int xmllint_status(const std::string& xml) {
  char name[] = "/tmp/bivane-site-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return -1;
  // The negation makes a plain bool of the result; GCC still warns about an ignored write() under
  // a bare cast to void.
  static_cast<void>(!write(fd, xml.data(), xml.size()));
  close(fd);
  int status = -1;
  command_output("xmllint --noout " + std::string(name) + " 2>&1", &status);
  std::remove(name);
  return status;
}

}  // namespace

TEST(WebSiteRecord, SavedWithoutClearPasswordAndReadBack) {
  const std::string password = "S3cret-pw";
  for (bool save_password : {true, false}) {
    SQxBivaneSite site;
    site.site_name = QEL_STR(u"build server");
    QelSerializableSmartPtr<QxFSCUrlUrl> url(new QxFSCUrlUrl(
        QelDescStr(wxString::FromUTF8("ftp://alice:" + password + "@127.0.0.1:2121")), SQxUrlCreation(), nullptr));
    // Must come before the save, as the flag decides whether the text gets a password attribute.
    url->file_system()->site()->definition.set_save_password(save_password);
    site.base_url = QxUrlPtr(url.get());

    const std::string xml = saved(site);
    EXPECT_EQ(xmllint_status(xml), 0) << xml;
    EXPECT_EQ(xml.find(password), std::string::npos) << xml;
    EXPECT_NE(xml.find("QxFSCUrlUrl"), std::string::npos) << xml;
    // With saving on, the attribute is there but, by the check above, not as typed.
    EXPECT_EQ(xml.find("password=") != std::string::npos, save_password) << xml;

    XmlSerializer in;
    ASSERT_EQ(in.load_text(QelDescStr(wxString::FromUTF8(xml.c_str()))), QEL_OK);
    SQxBivaneSite read;
    ASSERT_EQ(read.load(in, QEL_STR(u"site"), nullptr), QEL_OK) << xml;
    auto* back = dynamic_cast<QxFSCUrlUrl*>(read.base_url.get());
    ASSERT_NE(back, nullptr) << xml;
    // With a shared file system the checks below would compare the definition with itself and
    // prove nothing about the text read.
    EXPECT_NE(back->file_system(), url->file_system());
    const QxFSCUrlSiteDefinition& again = back->file_system()->site()->definition;
    if (save_password) {
      EXPECT_TRUE(again.equals(url->file_system()->site()->definition, false)) << xml;
      EXPECT_EQ(std::string(again.GetPassword().utf8_str()), password);
    } else {
      EXPECT_TRUE(std::string(again.GetPassword().utf8_str()).empty()) << xml;
    }
  }
}
