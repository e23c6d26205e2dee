// The context of a report made of several files, over real folders: where
// the auxiliary files go (the report's folder, "<name>_files" beside it, a
// temporary folder for a report without a file), the folder made once and
// tried again after a failure, and the unique names of the sources.
#include "documents/doc_report_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "test_doc_files.h"
#include "vfs/vfs_registry.h"

namespace fs = std::filesystem;

namespace {

using doc_files::text16;
using doc_files::utf8;

std::string path_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return utf8(path.get_path());
}

class ReportContext : public doc_files::SavingFixture {
 protected:
  ReportContext() : SavingFixture("bivane_report_context_") {}
  void SetUp() override {
    SavingFixture::SetUp();
    fs::create_directories(dir / "r");
    report = local(dir / "r" / "report.html");
  }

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
  EXPECT_EQ(utf8(beside.get_relative_name(text16("a.txt"))), "report_files/a.txt");
  QxUrlPtr file;
  ASSERT_EQ(beside.get_url_for(text16("a.txt"), file).code(), QEL_OK);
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
  EXPECT_EQ(utf8(next_to.get_relative_name(text16("a.txt"))), "a.txt");
  // The report's folder exists already: opening it is no failure.
  EXPECT_EQ(next_to.open_output(&ui).code(), QEL_OK);
}

// A failed export takes back the folder it made, files and all, and only
// that: the report's own folder, there before, stays as it was.
TEST_F(ReportContext, AWithdrawnOutputRemovesOnlyTheFolderItMade) {
  SFBvMultiFileGenerationCtxt beside;
  ASSERT_EQ(beside.begin(report.get(), true).code(), QEL_OK);
  const fs::path folder = dir / "r" / "report_files";
  beside.withdraw_output(&ui);  // nothing made yet: nothing to do
  ASSERT_EQ(beside.open_output(&ui).code(), QEL_OK);
  EXPECT_TRUE(beside.output_made);
  fs::create_directories(folder / "deeper");
  std::ofstream(folder / "a.txt.xml") << "half";
  std::ofstream(folder / "deeper" / "b") << "b";
  beside.withdraw_output(&ui);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(beside.output_created);
  EXPECT_TRUE(fs::exists(dir / "r"));
  // Made again by the next file.
  ASSERT_EQ(beside.open_output(&ui).code(), QEL_OK);
  EXPECT_TRUE(fs::is_directory(folder));

  // A folder there before is no folder made.
  SFBvMultiFileGenerationCtxt again;
  ASSERT_EQ(again.begin(report.get(), true).code(), QEL_OK);
  std::ofstream(folder / "earlier.xml") << "earlier";
  ASSERT_EQ(again.open_output(&ui).code(), QEL_OK);
  EXPECT_FALSE(again.output_made);
  again.withdraw_output(&ui);
  EXPECT_TRUE(fs::exists(folder / "earlier.xml"));

  SFBvMultiFileGenerationCtxt next_to;
  ASSERT_EQ(next_to.begin(report.get(), false).code(), QEL_OK);
  std::ofstream(dir / "r" / "own.txt") << "own";
  ASSERT_EQ(next_to.open_output(&ui).code(), QEL_OK);
  next_to.withdraw_output(&ui);
  EXPECT_TRUE(fs::exists(dir / "r" / "own.txt"));
}

// In a folder there before, the files an export writes are noted first:
// withdrawn, the replaced ones get their old contents back and the added
// ones go; kept (taken by the caller), the new contents stay. Either way no
// backup is left, and the user's other files are not touched.
TEST_F(ReportContext, FilesWrittenIntoAFolderThereBeforeAreTakenBackOrKept) {
  const fs::path folder = dir / "r" / "report_files";
  fs::create_directories(folder);
  const auto put = [](const fs::path& path, const char* text) { std::ofstream(path, std::ios::trunc) << text; };
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string() +
                   (entry.is_directory() ? std::string("/") : "=" + doc_files::read(entry.path())));
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
  };
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "withdrawn");
    put(folder / "old.xml", "earlier");
    put(folder / "mine", "mine");
    fs::remove(folder / "new.xml");
    SFBvMultiFileGenerationCtxt context;
    ASSERT_EQ(context.begin(report.get(), true).code(), QEL_OK);
    ASSERT_EQ(context.open_output(&ui).code(), QEL_OK);
    for (const char* name : {"old.xml", "new.xml"}) {
      QxUrlPtr url;
      ASSERT_EQ(context.get_url_for(text16(name), url).code(), QEL_OK);
      ASSERT_EQ(context.before_writing(url, &ui).code(), QEL_OK);
      EXPECT_EQ(context.before_writing(url, &ui).code(), QEL_OK);  // once per file
      put(folder / name, "written");
    }
    // A folder in the way is none of the export's: neither moved nor removed.
    fs::create_directories(folder / "in-the-way");
    QxUrlPtr in_the_way;
    ASSERT_EQ(context.get_url_for(text16("in-the-way"), in_the_way).code(), QEL_OK);
    ASSERT_EQ(context.before_writing(in_the_way, &ui).code(), QEL_OK);
    if (keep) {
      context.take_written()->keep();
      EXPECT_EQ(listing(), "in-the-way/ mine=mine new.xml=written old.xml=written ");
    } else {
      context.withdraw_output(&ui);
      EXPECT_EQ(listing(), "in-the-way/ mine=mine old.xml=earlier ");
    }
  }
  // In a folder the export made, nothing is noted: the folder goes whole.
  fs::remove_all(folder);
  SFBvMultiFileGenerationCtxt made;
  ASSERT_EQ(made.begin(report.get(), true).code(), QEL_OK);
  ASSERT_EQ(made.open_output(&ui).code(), QEL_OK);
  QxUrlPtr url;
  ASSERT_EQ(made.get_url_for(text16("a.xml"), url).code(), QEL_OK);
  ASSERT_EQ(made.before_writing(url, &ui).code(), QEL_OK);
  put(folder / "a.xml", "a");
  std::unique_ptr<QxAuxiliaryFiles> taken = made.take_written();
  ASSERT_TRUE(taken);
  taken.reset();  // let go unkept: withdrawn
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReportContext, BeforeBeginNothingCanBeMadeOrNamedByUrl) {
  SFBvMultiFileGenerationCtxt context;
  QxUrlPtr file;
  EXPECT_EQ(context.open_output(&ui).code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(context.get_url_for(text16("a.txt"), file).code(), QEL_ERR_BAD_STATE);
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
    create_url_from_string(memory, text16("memory://report"), SQxUrlCreation());
    ASSERT_TRUE(memory);
    IQxDCVFSUrl* targets[] = {memory.get(), nullptr};
    for (IQxDCVFSUrl* target : targets) {
      std::string made;
      {
        SFBvMultiFileGenerationCtxt context;
        context.auxiliary_name = text16("kept");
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
        ASSERT_EQ(context.get_url_for(text16("picture.png"), file).code(), QEL_OK);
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
    EXPECT_EQ(utf8(context.get_file_name_for(text16(request.path), true)), request.name) << request.path;

  // Without the create flag nothing is entered.
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/y/A.TXT"), false)), "A.TXT_1");
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/q/a.txt"), false)), "");
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/q/a.txt"), true)), "a.txt_3");
  // An entry not numbered yet answers its plain name and keeps no number.
  *context.names.find_or_insert(QelDescStrE<QelEncoding::utf8>(text16("/p/a.txt"))) = -1;
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/p/a.txt"), false)), "a.txt");
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/p/a.txt"), true)), "a.txt_4");
}

// Names on disk that are no UTF-8 (a lone surrogate for each byte that is
// not): named with U+FFFD, as the reports show them, and still told apart
// by their paths, from each other and from a name that holds U+FFFD itself.
TEST_F(ReportContext, NamesThatAreNoValidTextAreNamedReadablyAndApart) {
  SFBvMultiFileGenerationCtxt context;
  const QelDescStr first(u"/x/n\xDCFFme"), second(u"/y/n\xDCFEme"), plain(u"/z/n\uFFFDme");
  EXPECT_EQ(utf8(context.get_file_name_for(first, true)), "n\xEF\xBF\xBDme");
  EXPECT_EQ(utf8(context.get_file_name_for(second, true)), "n\xEF\xBF\xBDme_1");
  EXPECT_EQ(utf8(context.get_file_name_for(plain, true)), "n\xEF\xBF\xBDme_2");
  EXPECT_EQ(utf8(context.get_file_name_for(first, false)), "n\xEF\xBF\xBDme");
  EXPECT_EQ(utf8(context.get_file_name_for(second, false)), "n\xEF\xBF\xBDme_1");
  EXPECT_EQ(utf8(context.get_file_name_for(QelDescStr(u"/w/\xDCFF"), false)), "");
  // A high surrogate alone at the end, and a pair, which is valid.
  EXPECT_EQ(utf8(context.get_file_name_for(QelDescStr(u"/v/e\xD800"), true)), "e\xEF\xBF\xBD");
  EXPECT_EQ(utf8(context.get_file_name_for(QelDescStr(u"/v/\U0001F600"), true)), "\xF0\x9F\x98\x80");
}

TEST_F(ReportContext, TheReportsOwnNameCountsAsTaken) {
  SFBvMultiFileGenerationCtxt context;
  ASSERT_EQ(context.begin(report.get(), false).code(), QEL_OK);
  CQELFileName target;
  report->get_path(target);
  EXPECT_EQ(utf8(context.reserve_name(target.get_path())), "report");
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/src/report"), true)), "report_1");
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/src/REPORT"), true)), "REPORT_2");
  // Another extension is another name.
  EXPECT_EQ(utf8(context.get_file_name_for(text16("/src/report.html"), true)), "report.html");
}

}  // namespace
