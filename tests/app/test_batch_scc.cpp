// The batch mode on repository files: a file at two revisions of svn, git
// and hg repositories made here, compared by `bivane -q` in a fresh home
// (its tools found by the first run's detection): the exit code is what
// cmp says of the tools' own outputs of the two revisions (0 equal, 1
// different); a revision that does not exist is an error (255); the
// detected tool paths are those the shell finds.
#include <gtest/gtest.h>

#include <string>

#include "app/program_sandbox.h"

using namespace program_sandbox;

namespace {

void run_ok(const Sandbox& box, const std::string& command) {
  const ProcessRun run = box.shell(command);
  ASSERT_EQ(run.status, 0) << command << "\n" << run.out << run.err;
}

std::string first_line(std::string text) { return text.substr(0, text.find('\n')); }

TEST(BatchScc, AFileAtTwoRevisionsComparesAsCmpSaysOfTheToolsOutputs) {
  for (const char* tool : {"svn", "svnadmin", "git", "hg"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  Sandbox box;
  // Three revisions of a.txt: 1 and 2 differ, 2 and 3 are equal (the third
  // commit changes another file).
  const std::string edit_1 = "printf 'one\\ntwo\\n' > a.txt && echo b > b.txt";
  const std::string edit_2 = "printf 'one\\n2\\n' > a.txt";
  const std::string edit_3 = "echo bb > b.txt";

  struct Repo {
    std::string name;
    std::string url;  // of a.txt, without the revision
    std::string revisions[3];
    std::string cat;  // the tool's output of a revision: cat + rev
  };
  std::vector<Repo> repos;

  run_ok(box, "svnadmin create svnrepo && svn checkout -q file://$PWD/svnrepo wc && cd wc && " + edit_1 +
                  " && svn add -q a.txt b.txt && svn commit -q -m 1 && " + edit_2 + " && svn commit -q -m 2 && " +
                  edit_3 + " && svn commit -q -m 3");
  repos.push_back({"svn", "svn+file://" + box.work + "/svnrepo;type=db/a.txt", {"1", "2", "3"},
                   "svn cat file://" + box.work + "/svnrepo/a.txt@"});

  const std::string g = "git -c user.name=t -c user.email=t@example.org ";
  run_ok(box, "git init -q gitrepo && cd gitrepo && " + edit_1 + " && git add -A && " + g + "commit -q -m 1 && " +
                  edit_2 + " && " + g + "commit -q -am 2 && " + edit_3 + " && " + g + "commit -q -am 3");
  Repo git{"git", "git+file://" + box.work + "/gitrepo;type=db/a.txt", {}, "git -C gitrepo show "};
  for (int i = 0; i < 3; ++i) {
    git.revisions[i] = first_line(box.shell("git -C gitrepo rev-parse HEAD~" + std::to_string(2 - i)).out);
  }
  git.cat = "git -C gitrepo show ";
  repos.push_back(git);

  const std::string h = "HGPLAIN=1 HGRCPATH= hg ";
  run_ok(box, h + "init hgrepo && cd hgrepo && " + edit_1 + " && " + h + "commit -q -A -u t -m 1 && " + edit_2 +
                  " && " + h + "commit -q -u t -m 2 && " + edit_3 + " && " + h + "commit -q -u t -m 3");
  repos.push_back({"hg", "hg+file://" + box.work + "/hgrepo;type=db/a.txt", {"0", "1", "2"},
                   "HGPLAIN=1 HGRCPATH= hg --cwd hgrepo cat -r "});

  for (const Repo& repo : repos) {
    SCOPED_TRACE(repo.name);
    const auto cat = [&](int i) {
      return repo.cat + repo.revisions[i] + (repo.name == "git" ? ":a.txt" : repo.name == "hg" ? " a.txt" : "");
    };
    for (const auto& [from, to] : {std::pair{0, 1}, std::pair{1, 2}}) {
      run_ok(box, cat(from) + " > old.out && " + cat(to) + " > new.out");
      const int cmp = box.shell("cmp -s old.out new.out").status;
      EXPECT_EQ(cmp, from == 0 ? 1 : 0);
      const ProcessRun run = box.bivane("-q " + shell_quoted(repo.url + ";revision=" + repo.revisions[from]) + " " +
                                        shell_quoted(repo.url + ";revision=" + repo.revisions[to]));
      EXPECT_EQ(run.status, cmp) << run.out << run.err;
    }
    const ProcessRun missing = box.bivane("-q " + shell_quoted(repo.url + ";revision=" + repo.revisions[0]) + " " +
                                          shell_quoted(repo.url + ";revision=" + "999999"));
    EXPECT_EQ(missing.status, 255) << missing.out << missing.err;
  }
  // The first run's detection found each tool where the shell does, and
  // the settings keep it.
  const std::string settings = read_file(box.config + "/bivane/bivaneconfig.9.xml");
  for (const char* tool : {"git", "svn", "hg"}) {
    const std::string path = first_line(box.shell(std::string("command -v ") + tool).out);
    EXPECT_NE(settings.find("app_path=\"" + path + "\""), std::string::npos) << tool << "\n" << settings;
  }
}

}  // namespace
