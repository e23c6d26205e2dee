// The context of a report made of several files, over real folders: where
// the auxiliary files go (the report's folder, "<name>_files" beside it, a
// temporary folder for a report without a file), the folder made once and
// tried again after a failure, and the unique names of the sources.
#include "documents/doc_report_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

namespace fs = std::filesystem;

namespace {

QelDescStr text(const std::string& bytes) {
  return QelDescStr(bytes.c_str(), static_cast<int64_t>(bytes.size()), QelEncoding::utf8);
}

std::string utf8(const QelDescStr& value) {
  QelDescStr copy = value;
  if (qel_is_error(copy.convert(QelEncoding::utf8, 0))) return "<unconvertible>";
  return std::string(reinterpret_cast<const char*>(copy.get_data()), copy.byte_length());
}

std::string path_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return utf8(path.get_path());
}

class ReportContext : public testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    register_special_file_system_plugin();
    dir = fs::temp_directory_path() / ("bivane_report_context_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "r");
    report = make_local_url(text((dir / "r" / "report.html").string()), false);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  QxUrlPtr report;
  VqNoUserInterface ui;
};

TEST_F(ReportContext, AuxiliaryFolderBesideTheReportOrTheReportsOwnFolder) {
  SFBvMultiFileGenerationCtxt beside;
  EXPECT_FALSE(beside.base_url);
  ASSERT_EQ(beside.begin(report.get(), true).code(), QEL_OK);
  EXPECT_FALSE(beside.in_memory_target);
  EXPECT_EQ(utf8(beside.auxiliary_name), "report_files");
  ASSERT_TRUE(beside.base_url);
  EXPECT_EQ(path_of(beside.base_url.get()), (dir / "r" / "report_files").string());
  EXPECT_EQ(utf8(beside.get_relative_name(text("a.txt"))), "report_files/a.txt");
  QxUrlPtr file;
  ASSERT_EQ(beside.get_url_for(text("a.txt"), file).code(), QEL_OK);
  EXPECT_EQ(path_of(file.get()), (dir / "r" / "report_files" / "a.txt").string());
  // Nothing is made before the first file is written.
  EXPECT_FALSE(fs::exists(dir / "r" / "report_files"));
  ASSERT_EQ(beside.open_output(&ui).code(), QEL_OK);
  EXPECT_TRUE(fs::is_directory(dir / "r" / "report_files"));
  EXPECT_TRUE(beside.output_created);

  SFBvMultiFileGenerationCtxt next_to;
  ASSERT_EQ(next_to.begin(report.get(), false).code(), QEL_OK);
  EXPECT_TRUE(next_to.auxiliary_name.is_empty());
  EXPECT_EQ(path_of(next_to.base_url.get()), (dir / "r").string());
  EXPECT_EQ(utf8(next_to.get_relative_name(text("a.txt"))), "a.txt");
  // The report's folder exists already: opening it is no failure.
  EXPECT_EQ(next_to.open_output(&ui).code(), QEL_OK);
}

TEST_F(ReportContext, BeforeBeginNothingCanBeMadeOrNamedByUrl) {
  SFBvMultiFileGenerationCtxt context;
  QxUrlPtr file;
  EXPECT_EQ(context.open_output(&ui).code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(context.get_url_for(text("a.txt"), file).code(), QEL_ERR_BAD_STATE);
  EXPECT_FALSE(file);
  EXPECT_FALSE(context.output_created);
}

TEST_F(ReportContext, AFailedFolderIsTriedAgainAndAMadeOneNeverAgain) {
  SFBvMultiFileGenerationCtxt context;
  ASSERT_EQ(context.begin(report.get(), true).code(), QEL_OK);
  // A file where the folder should be.
  const fs::path folder = dir / "r" / "report_files";
  std::ofstream(folder) << "in the way";
  EXPECT_GE(context.open_output(&ui).code(), QEL_ERR_FIRST);
  EXPECT_FALSE(context.output_created);
  fs::remove(folder);
  ASSERT_EQ(context.open_output(&ui).code(), QEL_OK);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(context.output_created);
  // Made once: a later call does nothing, even when the folder went.
  fs::remove(folder);
  EXPECT_EQ(context.open_output(&ui).code(), QEL_OK);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReportContext, AReportWithoutFileGetsAPrivateTemporaryFolder) {
  for (const bool with_folder : {false, true}) {
    QxUrlPtr memory;
    create_url_from_string(memory, text("memory://report"), SQxUrlCreation());
    ASSERT_TRUE(memory);
    IQxDCVFSUrl* targets[] = {memory.get(), nullptr};
    for (IQxDCVFSUrl* target : targets) {
      std::string made;
      {
        SFBvMultiFileGenerationCtxt context;
        context.auxiliary_name = text("kept");
        ASSERT_EQ(context.begin(target, with_folder).code(), QEL_OK);
        EXPECT_TRUE(context.in_memory_target);
        EXPECT_EQ(utf8(context.auxiliary_name), "kept");
        ASSERT_TRUE(context.base_url);
        made = path_of(context.base_url.get());
        EXPECT_EQ(made.rfind(utf8(get_private_temp_directory()) + "/", 0), 0u) << made;
        EXPECT_FALSE(fs::exists(made));
        ASSERT_EQ(context.open_output(&ui).code(), QEL_OK);
        ASSERT_TRUE(fs::is_directory(made));
        QxUrlPtr file;
        ASSERT_EQ(context.get_url_for(text("picture.png"), file).code(), QEL_OK);
        EXPECT_EQ(path_of(file.get()), made + "/picture.png");
        std::ofstream(made + "/picture.png") << "png";
      }
      // The folder goes with the context's last hold on it, files and all.
      EXPECT_FALSE(fs::exists(made)) << made;
    }
  }
}

TEST_F(ReportContext, UniqueNamesPerPathWithoutRegardToCase) {
  SFBvMultiFileGenerationCtxt context;
  const struct {
    const char* path;
    const char* name;
  } kRequests[] = {
      {"/x/a.txt", "a.txt"},   {"/y/A.TXT", "A.TXT_1"}, {"/x/a.txt", "a.txt"}, {"/z/a.Txt", "a.Txt_2"},
      {"/y/A.TXT", "A.TXT_1"}, {"/x/b", "b"},           {"/w/b/", "b_1"},      {"/x/a.txt.gz", "a.txt.gz"},
  };
  for (const auto& request : kRequests)
    EXPECT_EQ(utf8(context.get_file_name_for(text(request.path), true)), request.name) << request.path;

  // Without the create flag nothing is entered.
  EXPECT_EQ(utf8(context.get_file_name_for(text("/y/A.TXT"), false)), "A.TXT_1");
  EXPECT_EQ(utf8(context.get_file_name_for(text("/q/a.txt"), false)), "");
  EXPECT_EQ(utf8(context.get_file_name_for(text("/q/a.txt"), true)), "a.txt_3");
  // An entry not numbered yet answers its plain name and keeps no number.
  *context.names.find_or_insert(QelDescStrE<QelEncoding::utf8>(text("/p/a.txt"))) = -1;
  EXPECT_EQ(utf8(context.get_file_name_for(text("/p/a.txt"), false)), "a.txt");
  EXPECT_EQ(utf8(context.get_file_name_for(text("/p/a.txt"), true)), "a.txt_4");
}

TEST_F(ReportContext, TheReportsOwnNameCountsAsTaken) {
  SFBvMultiFileGenerationCtxt context;
  ASSERT_EQ(context.begin(report.get(), false).code(), QEL_OK);
  CQELFileName target;
  report->get_path(target);
  EXPECT_EQ(utf8(context.reserve_name(target.get_path())), "report");
  EXPECT_EQ(utf8(context.get_file_name_for(text("/src/report"), true)), "report_1");
  EXPECT_EQ(utf8(context.get_file_name_for(text("/src/REPORT"), true)), "REPORT_2");
  // Another extension is another name.
  EXPECT_EQ(utf8(context.get_file_name_for(text("/src/report.html"), true)), "report.html");
}

}  // namespace
