// The host globals of an interpreter: Machine, Environment, I18N, System
// with the console and Thread.sleep, the global Console. The console is
// judged through the runner's real descriptors (cmp, a pipe, env -i), the
// translations against a catalogue compiled by msgfmt.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../builtins_run_util.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_script_console.h"
#include "../script_test_util.h"

namespace {

std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

std::string write_temp(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream file(path, std::ios::binary);
  file << content;
  return path;
}

bool have(const char* program) { return std::system((std::string("command -v ") + program + " > /dev/null").c_str()) == 0; }

const std::string kRunner = BIVANE_SCRIPT_RUN;

}  // namespace

TEST(HostGlobals, ObjectsAndTheirAttributes) {
  const ScriptRow rows[] = {
      {u"print(typeof Machine, typeof Environment, typeof I18N, typeof System, typeof Console, typeof LinearRange,"
       u" typeof Registry)",
       "object object object object function function function\n"},
      {u"Machine.system_name = 'x'; Machine.system_major_version = -1; print(Machine.system_name != 'x',"
       u" Machine.system_major_version >= 0, delete Machine, delete Machine.system_name, typeof Machine)",
       "true true false false object\n"},
      {u"var seen = []; for (var k in this) seen.push(k); for (var k in Machine) seen.push(k);"
       u" for (var k in System) seen.push(k); print(seen.join())",
       "Math,seen,k\n"},
      {u"print(Console.prototype === System.Console, typeof System.Threading.Thread.sleep,"
       u" System.Console.write.length, Environment.get_value('BIVANE_SURELY_NOT_SET'))",
       "true function 1 undefined\n"},
      {u"try { Console() } catch (e) { print(e.name + ': ' + e.message) }"
       u" try { new Console() } catch (e) { print(e.name + ': ' + e.message) }",
       "TypeError: this constructor is not intended to be called directly\n"
       "TypeError: this constructor is not intended to be called directly\n"},
      {u"try { Environment() } catch (e) { print(e.name) } try { I18N() } catch (e) { print(e.name) }",
       "TypeError\nTypeError\n"},
      {u"var w = System.Console.write; try { w.call({}, 'x') } catch (e) { print(e.message) }",
       "'this' object not of expected type System.Console\n"},
      {u"var c = System.Console; print(c.output_encoding, c.input_encoding == c.error_encoding);"
       u" c.error_encoding = 'windows-1252'; print(c.error_encoding); for (var k in c) print(k);"
       u" try { c.output_encoding = 'no such' } catch (e) { print(e.name, e.message) } print(c.output_encoding)",
       "UTF-8 true\nCP1252\nSyntaxError bad encoding string 'no such'\nUTF-8\n"},
      // Without a locale every text stands for itself; the plural form
      // needs a count or a fourth argument.
      {u"print(I18N.translate('one'), I18N.translate('one', 'dom'), I18N.translate('one', 'many', 1),"
       u" I18N.translate('one', 'many', 2), I18N.translate('one', 'many', undefined),"
       u" I18N.translate('one', 'many', undefined, 'dom'))",
       "one one one many one many\n"},
      {u"var t = new Date().getTime(); System.Threading.Thread.sleep(30); System.Threading.Thread.sleep(-5);"
       u" print(new Date().getTime() - t >= 29)",
       "true\n"},
  };
  expect_script_rows(rows, std::size(rows));
}

TEST(HostGlobals, LoadCatalogWithoutALocale) {
  ASSERT_EQ(wxGetLocale(), nullptr);
  const std::string failed = run_with_builtins(u"I18N.load_catalog('anything')");
  EXPECT_EQ(failed.rfind("<2017> Error: no locale object configured", 0), 0u) << failed;
}

TEST(HostGlobals, MachineHoldsTheKernelsNameAndVersion) {
  struct utsname names;
  ASSERT_EQ(::uname(&names), 0);
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(names.release, "%d.%d", &major, &minor), 2);
  EXPECT_EQ(run_with_builtins(u"print(Machine.system_name); print(Machine.system_major_version + '.' +"
                              u" Machine.system_minor_version)"),
            std::string(names.sysname) + "\n" + std::to_string(major) + "." + std::to_string(minor) + "\n");
  // And what uname(1) prints.
  EXPECT_EQ(run_command("uname -s"), std::string(names.sysname) + "\n");
}

TEST(HostGlobals, ConsoleWritesExactBytes) {
  const std::string script = write_temp("console_write.js",
                                        "System.Console.write('a', 1, true);\n"
                                        "System.Console.write_error('e', '\\u00e9', null);\n"
                                        "System.Console.write();\n");
  const std::string out = ::testing::TempDir() + "console_write.out", err = ::testing::TempDir() + "console_write.err";
  const std::string expected_out = write_temp("console_write.expected", "a1true");
  const std::string expected_err = write_temp("console_write.experr", "e\xc3\xa9null");
  ASSERT_EQ(std::system((kRunner + " " + script + " > " + out + " 2> " + err).c_str()), 0);
  EXPECT_EQ(std::system(("cmp " + out + " " + expected_out).c_str()), 0);
  EXPECT_EQ(std::system(("cmp " + err + " " + expected_err).c_str()), 0);
  // In another code page; US-ASCII takes the letter without its accent.
  const std::string latin = write_temp("console_latin.js",
                                       "System.Console.output_encoding = 'windows-1252';\n"
                                       "System.Console.write('\\u00e9\\u20ac');\n"
                                       "try { System.Console.output_encoding = 'us-ascii'; System.Console.write('\\u00e9') }\n"
                                       "catch (e) { System.Console.write_error(e.name) }\n");
  EXPECT_EQ(run_command(kRunner + " " + latin + " 2>&1"), "\xe9\x80" "e");
}

TEST(HostGlobals, ReadlineFromAPipe) {
  const std::string script = write_temp("console_read.js",
                                        "var c = System.Console;\n"
                                        "var a = c.readline(), b = c.readline(true), d = c.readline(false);\n"
                                        "var e = c.readline(1), f = c.readline();\n"
                                        "c.write(escape(a) + '|' + escape(b) + '|' + escape(d) + '|' + escape(e) + '|' +"
                                        " escape(f));\n");
  EXPECT_EQ(run_command("printf 'ab\\r\\ncd\\r\\n\\r\\n\\303\\251\\n' | " + kRunner + " " + script),
            "ab|cd%0D%0A||%E9%0A|");
  // Without a standard input the call ends the script with the code of
  // the failed duplication, past its handler.
  const std::string closed = write_temp("console_read_closed.js",
                                        "try { System.Console.readline() } catch (e) { System.Console.write('caught') }\n");
  const std::string failed = run_command(kRunner + " " + closed + " <&- 2>&1");
  EXPECT_EQ(failed.rfind("uncaught: ", 0), 0u) << failed;
  // In the input's code page.
  const std::string latin = write_temp("console_read_latin.js",
                                       "System.Console.input_encoding = 'windows-1252';\n"
                                       "System.Console.write(escape(System.Console.readline()));\n");
  EXPECT_EQ(run_command("printf '\\351\\200\\r\\n' | " + kRunner + " " + latin), "%E9%u20AC");
}

TEST(HostGlobals, EnvironmentUnderEnvI) {
  const std::string script = write_temp("environment.js",
                                        "System.Console.write(Environment.get_value('PATH'), ' ',"
                                        " Environment.get_value('BIVANE_A'), ' ', Environment.get_value(''));\n");
  EXPECT_EQ(run_command("env -i " + kRunner + " " + script + " 2>&1"), "undefined undefined undefined");
  EXPECT_EQ(run_command("env -i BIVANE_A='x y' " + kRunner + " " + script + " 2>&1"), "undefined x y undefined");
}

TEST(HostGlobals, TranslateThroughACatalogueBuiltByMsgfmt) {
  if (!have("msgfmt")) GTEST_SKIP() << "msgfmt is not installed";
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "locale_root";
  std::filesystem::create_directories(root / "fr" / "LC_MESSAGES");
  const std::string po = write_temp("bivtest.po",
                                    "msgid \"\"\nmsgstr \"\"\n"
                                    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                                    "\"Plural-Forms: nplurals=2; plural=(n > 1);\\n\"\n\n"
                                    "msgid \"Open\"\nmsgstr \"Ouvrir\"\n\n"
                                    "msgid \"one file\"\nmsgid_plural \"files\"\n"
                                    "msgstr[0] \"un fichier\"\nmsgstr[1] \"fichiers\"\n");
  ASSERT_EQ(std::system(("msgfmt -o " + (root / "fr" / "LC_MESSAGES" / "bivtest.mo").string() + " " + po).c_str()), 0);
  wxLocale::AddCatalogLookupPathPrefix(root.string());
  {
    wxLocale locale;
    locale.Init("French", "fr", "C.UTF-8", false);
    ASSERT_EQ(wxGetLocale(), &locale);
    // No French locale need be installed: the catalogues' language is set.
    ASSERT_NE(wxTranslations::Get(), nullptr);
    wxTranslations::Get()->SetLanguage("fr");
    // An undefined count keeps the singular form, whose domain is the
    // second argument ("files", which has no catalogue); a fourth argument
    // makes it plural with the count 0.
    EXPECT_EQ(run_with_builtins(u"print(I18N.translate('Open'));"
                                u"I18N.load_catalog('bivtest'); I18N.load_catalog('bivtest');"
                                u"print(I18N.translate('Open'), '/', I18N.translate('Open', 'bivtest'), '/',"
                                u" I18N.translate('one file', 'files', 1), '/', I18N.translate('one file', 'files', 0),"
                                u" '/', I18N.translate('one file', 'files', 5), '/',"
                                u" I18N.translate('one file', 'files', undefined), '/',"
                                u" I18N.translate('one file', 'files', undefined, 'bivtest'), '/',"
                                u" I18N.translate('Close'));"
                                u"try { I18N.load_catalog('bivtest_missing') } catch (e) { print(e.name, e.message) }"),
              "Open\nOuvrir / Ouvrir / un fichier / un fichier / fichiers / one file / un fichier / Close\n"
              "Error message catalog \"bivtest_missing\" not found\n");
  }
  EXPECT_EQ(wxGetLocale(), nullptr);
}

namespace {

// Says stop once its time, counted from the first poll, is up (never for
// a negative time) and counts the polls.
class CancellingInterface final : public VqUserInterface {
 public:
  explicit CancellingInterface(int64_t milliseconds) : limit(milliseconds) {}
  bool keep_going() override {
    if (polls++ == 0) start = std::chrono::steady_clock::now();
    return limit < 0 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limit);
  }
  void begin_work(int32_t) override {}
  void end_work() override {}
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  int64_t limit;
  int64_t polls = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

VqUserInterface* give_back(void* data) { return static_cast<VqUserInterface*>(data); }

CancellingInterface* g_interface = nullptr;

void with_interface(QelInterpreterInstance& instance) { instance.set_user_interface_provider(&give_back, g_interface); }

}  // namespace

TEST(HostGlobals, SleepWaitsThroughTheInterfaceAndCancels) {
  // A long sleep polls the interface; its stop ends the script past its
  // handlers with QEL_ERR_CANCELED, long before the 500 ms.
  CancellingInterface cancelling(60);
  g_interface = &cancelling;
  const std::string cancelled =
      run_with_builtins(u"try { System.Threading.Thread.sleep(500) } catch (e) { print('caught') } print('after')",
                        &with_interface);
  const auto took = std::chrono::steady_clock::now() - cancelling.start;
  EXPECT_EQ(cancelled.substr(0, 7), "<1004> ") << cancelled;
  EXPECT_LT(took, std::chrono::milliseconds(400));
  EXPECT_GT(cancelling.polls, 10);
  // Short sleeps do not ask; a sleep over 100 ms asks every millisecond.
  CancellingInterface patient(-1);
  g_interface = &patient;
  EXPECT_EQ(run_with_builtins(u"System.Threading.Thread.sleep(50); print('slept')", &with_interface), "slept\n");
  const int64_t short_polls = patient.polls;
  EXPECT_LT(short_polls, 30);
  EXPECT_EQ(run_with_builtins(u"var t = new Date().getTime(); System.Threading.Thread.sleep(150);"
                              u" print(new Date().getTime() - t >= 149)",
                              &with_interface),
            "true\n");
  EXPECT_GT(patient.polls - short_polls, 20);
  g_interface = nullptr;
}
