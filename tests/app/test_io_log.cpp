// The log file of --log-to: UTF-8 with its mark (judged by head, xxd and
// iconv), one line per record with the toolkit's time stamp, and a record
// that cannot be converted losing only its own text.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "app/app_io_log.h"
#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_file.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

TEST(VqIOLog, TimeStampedUtf8LinesWithAMark) {
  const std::string path = testing::TempDir() + "/app_io_log.txt";
  auto* file = new CQELFile(QelDescStr(path.c_str(), -1, QelEncoding::utf8));
  ASSERT_EQ(file->open(QelOpenMode::write | QelOpenMode::create_always).code(), QEL_OK);
  {
    VqIOLog log(file, true);
    const wxLogRecordInfo info;
    log.LogRecord(wxLOG_Error, wxS("broken"), info);
    log.LogRecord(wxLOG_Info, wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F" "e"), info);
    wxString lone = wxS("lost ");
    lone += wxUniChar(0xD800);
    log.LogRecord(wxLOG_Info, lone, info);
    log.LogRecord(wxLOG_Warning, wxS("after"), info);
    // As the toolkit's active target.
    wxLog* before = wxLog::SetActiveTarget(&log);
    wxLogMessage("%s", "through the toolkit");
    wxLog::SetActiveTarget(before);
  }
  const std::string quoted = "'" + path + "'";
  EXPECT_EQ(command_output("head -c3 " + quoted + " | xxd -p"), "efbbbf\n");
  int status = -1;
  (void)command_output("iconv -f UTF-8 -t UTF-16 " + quoted + " > /dev/null", &status);
  EXPECT_EQ(status, 0);

  const std::string text = command_output("tail -c +4 " + quoted);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  const std::string stamp = "[0-9]{2}:[0-9]{2}:[0-9]{2}: ";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "Error: broken"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "Gr\xC3\xBC\xC3\x9F" "e"))) << lines[1];
  // The record with a lone surrogate kept only its time stamp; the next
  // line follows it.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + stamp + "Warning: after"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(stamp + "through the toolkit"))) << lines[3];
  EXPECT_EQ(text.find("lost"), std::string::npos);
}
