// The comparison program reads office documents as text through cligraspel:
// the converter the start-up detection adds, as a user meets it in a quiet
// run with a settings folder of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "extractor_runs.h"

namespace {

using extractor_test::cligraspel;
using extractor_test::ProcessRun;
using extractor_test::python;
using extractor_test::Sandbox;

// a.docx and b.docx one word apart; plain.odt and plain.docx the same
// paragraphs in the two formats.
const char* const kDocuments = R"(
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
T = 'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
def docx(name, paragraphs):
    body = ''.join('<w:p><w:r><w:t>%s</w:t></w:r></w:p>' % p for p in paragraphs)
    with zipfile.ZipFile(name, 'w') as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('word/document.xml', '<?xml version="1.0"?><w:document %s><w:body>%s</w:body></w:document>' % (W, body))
def odt(name, paragraphs):
    body = ''.join('<text:p>%s</text:p>' % p for p in paragraphs)
    with zipfile.ZipFile(name, 'w') as z:
        z.writestr('mimetype', 'application/vnd.oasis.opendocument.text')
        z.writestr('content.xml', '<?xml version="1.0"?><office:document-content %s><office:body><office:text>%s</office:text></office:body></office:document-content>' % (T, body))
docx('a.docx', ['First line', 'Second line here', 'Third line'])
docx('b.docx', ['First line', 'Second word here', 'Third line'])
odt('plain.odt', ['One paragraph', 'Another one'])
docx('plain.docx', ['One paragraph', 'Another one'])
)";

// googletest builds a new fixture object for each test, so the documents are written afresh and
// settings saved by one test do not reach the next. Within one test, successive runs of bivane
// share the same box and settings, which the detection test relies on.
class OfficeConverter : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test compares documents that
  // were not written.
  void SetUp() override { ASSERT_TRUE(python(box, kDocuments)); }
  // How many converters of the settings run cligraspel, and with what
  // "active" values (the shared options and their cache both hold them).
  std::string saved_converters() const {
    // grep -o prints each match on a line of its own, so two entries give two lines. The
    // attributes must stand in exactly this order to match. With no match or no settings file the
    // result is an empty string, and grep's exit status is not looked at.
    return box
        .shell("grep -o 'active=\"[0-9]*\" name=\"[^\"]*\" application=\"[^\"]*cligraspel\"' " +
               shell_quoted(box.config) + "/bivane/bivaneconfig.9.xml")
        .out;
  }
  // bivane's patch of a and b (one word apart): headers naming the files,
  // one plain-text hunk, which GNU patch applies to a's extracted text to
  // give b's. The patch.
  std::string expect_one_hunk_text_patch(const std::string& a, const std::string& b) {
    const ProcessRun run = box.bivane("-q -u " + a + " " + b);
    // Status 1 means the files differ, as with diff; the tests below expect 0 for identical texts
    // and 255 for a failed conversion.
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string& patch = run.out;
    // The inputs are given by relative name, but the header must hold the full path in the box,
    // ended by a tab.
    EXPECT_NE(patch.find("--- " + box.file(a) + "\t"), std::string::npos) << patch;
    EXPECT_NE(patch.find("\n+++ " + box.file(b) + "\t"), std::string::npos) << patch;
    EXPECT_NE(patch.find("\n@@ -1,3 +1,3 @@\n First line\n-Second line here\n+Second word here\n Third line\n"),
              std::string::npos)
        << patch;
    // The second search starts one character past the first hunk's line end, so it finds only a
    // further hunk. Without any hunk, npos + 1 wraps to 0 and this check passes, but the one
    // before it has failed by then.
    EXPECT_EQ(patch.find("\n@@", patch.find("\n@@") + 1), std::string::npos) << "one hunk";
    box.put("p.diff", patch);

    // Signatures taken off.
    EXPECT_EQ(cligraspel(box, a + " --to a.txt").status, 0);
    EXPECT_EQ(cligraspel(box, b + " --to b.txt").status, 0);
    // tail -c +4 starts at the fourth byte and so drops the three bytes EF BB BF. The patch's
    // context line is a bare "First line", which a0.txt must match from its first byte.
    EXPECT_EQ(box.shell("tail -c +4 a.txt > a0.txt && tail -c +4 b.txt > b0.txt").status, 0);
    // Naming a0.txt makes patch ignore the paths in the headers, and -o leaves a0.txt as it was. A
    // rejected hunk already gives a nonzero status, and cmp then does not run.
    const ProcessRun patched = box.shell("patch -s -o out.txt a0.txt < p.diff && cmp out.txt b0.txt");
    EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
    return patch;
  }
  Sandbox box;
};

TEST_F(OfficeConverter, DocumentsOneWordApartGiveATextPatchThatGnuPatchApplies) {
  // Python's zipfile stores entries uncompressed by default, so the markup is readable in the raw
  // packages. Its absence shows that neither the package nor the XML was compared as lines.
  EXPECT_EQ(expect_one_hunk_text_patch("a.docx", "b.docx").find("<w:"), std::string::npos);
}

TEST_F(OfficeConverter, TheSameParagraphsInOdtAndDocxAreIdentical) {
  const ProcessRun run = box.bivane("-q -u plain.odt plain.docx");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(OfficeConverter, AFileThatIsNoDocumentFailsTheConversion) {
  box.put("bad.docx", "plain text\n");
  // b.docx is a good document, so the failure comes from bad.docx alone. The message is looked for
  // in the log file, not in the output of the quiet run.
  const ProcessRun run = box.bivane("-q -u --log-to log.txt bad.docx b.docx");
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  EXPECT_NE(box.get("log.txt").find("Error while applying converter"), std::string::npos) << box.get("log.txt");
}

TEST_F(OfficeConverter, DetectionAddsOneConverterAndKeepsTheUsersChoice) {
  // The first run in a new settings folder has to detect the converter and save it; the second run
  // below finds it saved and must leave the entries unchanged.
  EXPECT_EQ(box.bivane("-q -u plain.odt plain.docx").status, 0);
  const std::string once = saved_converters();
  const std::string entry = "active=\"2\" name=\"Office documents as text\" application=\"" +
                            std::string(BIVANE_PROGRAM_DIR) + "/cligraspel\"\n";
  EXPECT_EQ(once, entry + entry);
  EXPECT_EQ(box.bivane("-q -u plain.odt plain.docx").status, 0);
  EXPECT_EQ(saved_converters(), once);

  // Switched off in the settings: not added again, and not used.
  const std::string settings = box.config + "/bivane/bivaneconfig.9.xml";
  // The g flag changes both copies even if they share a line. This is an assertion because the
  // checks below mean nothing while the converter is still active.
  ASSERT_EQ(box.shell("sed -i 's/active=\"2\" name=\"Office documents as text\"/active=\"0\" name=\"Office documents "
                      "as text\"/g' " +
                      shell_quoted(settings))
                .status,
            0);
  const ProcessRun off = box.bivane("-q -u a.docx b.docx");
  EXPECT_EQ(off.out.find("Second word here"), std::string::npos) << off.out;
  const std::string inactive = "active=\"0\" name=\"Office documents as text\" application=\"" +
                               std::string(BIVANE_PROGRAM_DIR) + "/cligraspel\"\n";
  // Both copies still hold 0 after another run, so detection neither switched the entry back on
  // nor added an active one beside it.
  EXPECT_EQ(saved_converters(), inactive + inactive);
}

// Names compare case-sensitively: the pattern lists the lower and upper
// cases, a mixed case is not converted.
TEST_F(OfficeConverter, TheNamePatternTakesBothCasesOnly) {
  ASSERT_EQ(box.shell("cp a.docx A.DOCX && cp a.docx Mixed.Docx").status, 0);
  const ProcessRun upper = box.bivane("-q -u A.DOCX b.docx");
  EXPECT_EQ(upper.status, 1);
  EXPECT_NE(upper.out.find("+Second word here"), std::string::npos) << upper.out;
  const ProcessRun mixed = box.bivane("-q -u Mixed.Docx b.docx");
  // b.docx still matches the pattern; one side left unconverted is enough to keep this line out of
  // the patch.
  EXPECT_EQ(mixed.out.find("+Second word here"), std::string::npos) << mixed.out;
}

// Word binary documents LibreOffice wrote from flat OpenDocument sources,
// made once for the suite: a.doc and b.doc one word apart, plain.doc the
// paragraphs of plain.docx.
class WordConverter : public OfficeConverter {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves made null, which SetUp turns into a skip of each test.
    if (!program_sandbox::have("soffice")) return;
    made = new Sandbox;
    // The quoted EOF keeps the shell from expanding anything in the script. The script must end
    // with a line end, or the closing EOF would not stand on its own line.
    const ProcessRun written = made->shell("python3 - <<'EOF'\n" + std::string(kFlatSources) + "EOF\n");
    // With a profile of its own, soffice does not hand the work to an instance already running
    // under the user's profile.
    const std::string profile = "-env:UserInstallation=file://" + made->root + "/lo-profile";
    const ProcessRun converted =
        made->shell("soffice --headless " + profile + " --convert-to doc --outdir . a.fodt b.fodt plain.fodt");
    // A failure is only printed here and made stays set, so each test then fails in SetUp when it
    // copies a file that was not written.
    if (written.status != 0 || converted.status != 0) std::fprintf(stderr, "%s%s", written.err.c_str(), converted.err.c_str());
  }
  static void TearDownTestSuite() {
    delete made;
    made = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so made is not dereferenced below when it is null.
    if (!made) GTEST_SKIP() << "soffice is not installed (scripts/install-deps)";
    OfficeConverter::SetUp();
    // Each test works on copies in its own box, so the converted files can serve the whole suite
    // unchanged.
    for (const char* name : {"a.doc", "b.doc", "plain.doc"})
      ASSERT_EQ(box.shell("cp " + shell_quoted(made->file(name)) + " .").status, 0) << name;
  }
  static inline Sandbox* made = nullptr;
  static const char* const kFlatSources;
};

const char* const WordConverter::kFlatSources = R"(
ns = 'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
def fodt(name, paragraphs):
    body = ''.join('<text:p>%s</text:p>' % p for p in paragraphs)
    open(name, 'w').write('<?xml version="1.0" encoding="UTF-8"?><office:document %s office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>%s</office:text></office:body></office:document>' % (ns, body))
fodt('a.fodt', ['First line', 'Second line here', 'Third line'])
fodt('b.fodt', ['First line', 'Second word here', 'Third line'])
fodt('plain.fodt', ['One paragraph', 'Another one'])
)";

TEST_F(WordConverter, DocumentsOneWordApartGiveATextPatchThatGnuPatchApplies) {
  (void)expect_one_hunk_text_patch("a.doc", "b.doc");
}

TEST_F(WordConverter, TheSameParagraphsInDocAndDocxAreIdenticalAndUpperCaseNamesAreConverted) {
  const ProcessRun same = box.bivane("-q -u plain.doc plain.docx");
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");
  ASSERT_EQ(box.shell("cp a.doc REPORT.DOC").status, 0);
  const ProcessRun upper = box.bivane("-q -u REPORT.DOC b.doc");
  EXPECT_EQ(upper.status, 1);
  EXPECT_NE(upper.out.find("\n-Second line here\n+Second word here\n"), std::string::npos) << upper.out;
}

TEST_F(OfficeConverter, WithoutMacrosThereIsNoConverter) {
  const ProcessRun run = box.bivane("-q --no-macros -u a.docx b.docx");
  EXPECT_EQ(run.out.find("Second word here"), std::string::npos) << run.out;
  // The run must not save the converter either, or a later run with macros would find an entry
  // that this one had added.
  EXPECT_EQ(saved_converters(), "");
}

}  // namespace
