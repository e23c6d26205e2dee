// URL objects in scripts: construction with and without new and options,
// the read-only members and the cached properties object, the methods, the
// conversion of script values to URLs, and the registration on each
// thread's interpreter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_script.h"
#include "vfs_test_interpreter.h"
#include "vfs_test_tree.h"
#include "vfs_test_util.h"

using vfs_test::utf8;

namespace {

// The script's value as text, or "throws <message>".
std::string run(QelInterpreterInstance& instance, const std::string& script, QelVariant* value = nullptr) {
  // The text is what nearly all checks compare; a caller that passes value also gets the resulting
  // variant, from which a C++ test can take the URL object itself.
  return vfs_test::run_script(instance, script, value);
}

// A console interpreter with the URL class, over the local and memory
// plug-ins.
class UrlScript : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    register_special_file_system_plugin();
    ASSERT_EQ(register_vfs_script_classes(interpreter.instance()).code(), QEL_OK);
  }
  // Registration goes through free functions and not through the fixture's interpreter, so the
  // plug-ins are released here to keep one test's set out of the next.
  void TearDown() override { release_file_system_plugins(); }
  // Every call runs in the fixture's one interpreter, so globals such as kept or URL.mark set by
  // one call are still there in the next.
  std::string js(const std::string& script, QelVariant* value = nullptr) {
    return run(interpreter.instance(), script, value);
  }

  vfs_test::Interpreter interpreter;
};

}  // namespace

TEST_F(UrlScript, ConstructionAndMembers) {
  vfs_test::TempTree tree;
  const std::string file = tree.at("a file.txt");
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // any script runs.
  std::ofstream(file) << "x";
  const std::string quoted = "'" + file + "'";
  // With and without new; path, editable_path, title and toString agree.
  EXPECT_EQ(js("var u = new URL(" + quoted + "); [u.path, u.editable_path, u.title, String(u)].join('|')"),
            file + "|" + file + "|" + file + "|" + file);
  EXPECT_EQ(js("URL(" + quoted + ").browser_path"), "file://" + file);
  EXPECT_EQ(js("URL(" + quoted + ") instanceof URL"), "true");
  EXPECT_EQ(js("typeof URL.edit + ':' + URL.edit(1, 2)"), "function:undefined");
  EXPECT_EQ(js("URL('memory://m').browser_path"), "memory://m");

  // The five members are neither enumerable, nor writable, nor deletable.
  EXPECT_EQ(js("var u = URL(" + quoted + "); var s = ''; for (var k in u) s += k; '[' + s + ']'"), "[]");
  // Writing to a member is ignored without an exception; a throw would make js() return "throws
  // ..." instead of "true".
  EXPECT_EQ(js("var u = URL(" + quoted + "); u.path = 'x'; u.title = 'y'; u.path == " + quoted + " && u.title == " +
               quoted),
            "true");
  EXPECT_EQ(js("var u = URL(" + quoted + "); [delete u.path, delete u.properties, typeof u.path].join()"),
            "false,false,string");
  // Other names are the prototype's: a URL has no further members of its own.
  EXPECT_EQ(js("var u = URL(" + quoted + "); u.mine = 3; typeof u.mine + ',' + typeof u.compose"),
            "undefined,function");
}

TEST_F(UrlScript, PropertiesAndOptions) {
  // Strict equality compares identity, so both reads must give the same object and not two equal
  // ones.
  EXPECT_EQ(js("var u = URL('/tmp/p'); u.properties === u.properties"), "true");
  EXPECT_EQ(js("var p = URL('/tmp/p').properties; [p.scheme, p.path, p.auto_delete, p.no_mru, p.read_only].join()"),
            "file,/tmp/p,false,false,false");
  QelVariant value;
  // The number 1 given for no_mru reads back as the boolean true. auto_delete is asked for here
  // but still reads false, so that option does not take effect from a script.
  EXPECT_EQ(js("var r = URL('/tmp/p', {read_only: true, no_mru: 1, auto_delete: true}); "
               "[r.properties.read_only, r.properties.no_mru, r.properties.auto_delete].join()"),
            "true,true,false");
  ASSERT_EQ(js("URL('/tmp/p', {read_only: true, no_mru: 1})", &value), "/tmp/p");
  auto* url = qel_object_cast<IQxDCVFSUrl>(value.object());
  ASSERT_NE(url, nullptr);
  // read_only shows in two places: the capabilities under the mask are all gone, and the flag
  // itself is set. The exact comparison of flags() also rules out any further flag.
  EXPECT_EQ(url->get_capabilities() & QxCapability::kReadOnlyMask, 0u);
  EXPECT_EQ(url->flags(), QxUrlFlag::kNoMru | QxUrlFlag::kReadOnly);
  // The cached properties object survives collections while its URL lives.
  EXPECT_EQ(js("var kept = URL('/tmp/k'); kept.properties.extra = 7; 0"), "0");
  // The script ended in 0, so its result does not hold the properties object; only the global kept
  // reaches it, through its URL. The 2000 dropped objects then give the second collection real
  // work and a chance to reuse memory freed too early.
  interpreter.stack().runtime()->collect_garbage();
  js("var junk = []; for (var i = 0; i < 2000; ++i) junk.push({a: i}); junk = null; 0");
  interpreter.stack().runtime()->collect_garbage();
  EXPECT_EQ(js("kept.properties.extra + ',' + kept.properties.path"), "7,/tmp/k");
  // The properties object keeps the flags it was made with.
  EXPECT_EQ(js("var q = URL('/tmp/q'); var p = q.properties; p.read_only"), "false");
  // Undefined options are no options.
  EXPECT_EQ(js("URL('/tmp/p', undefined).path"), "/tmp/p");
}

TEST_F(UrlScript, Failures) {
  // Parameters are counted from 0 in the message: '/tmp/p' is parameter 0 and the options are
  // parameter 1.
  EXPECT_EQ(js("try { URL('/tmp/p', 5) } catch (e) { e.name + ': ' + e.message }"),
            "TypeError: parameter 1 when present, should be an Object");
  EXPECT_EQ(js("try { new URL('/tmp/p', 'text') } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(js("try { new URL('') } catch (e) { e.name + ': ' + e.message }"), "Error: empty url string");
  // A text no plug-in takes (only the memory plug-in is there).
  release_file_system_plugins();
  register_special_file_system_plugin();
  // The class was registered while both plug-ins were present, yet this fails, so the plug-in is
  // looked up when a URL is made.
  EXPECT_EQ(js("try { URL('/tmp/p') } catch (e) { e.name + ': ' + e.message }"),
            "Error: no file system plugin defined to handle url /tmp/p");
  EXPECT_EQ(js("URL('memory://still').path"), "still");
}

TEST_F(UrlScript, Methods) {
  vfs_test::TempTree tree;
  const std::string folder = tree.at("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(tree.at("folder/f.txt")) << "x";
  const std::string q = "'" + folder + "'";
  // Neither sub nor g.txt exists, so compose joins paths without needing the target.
  EXPECT_EQ(js("URL(" + q + ").compose('sub/g.txt').path"), folder + "/sub/g.txt");
  EXPECT_EQ(js("URL(" + q + ").compose('sub/../f.txt') instanceof URL"), "true");
  // This needs more steps up than the folder is deep; climbing past the root is an Error and does
  // not stop at the root.
  EXPECT_EQ(js("try { URL(" + q + ").compose('../../../../../../../../../..') } catch (e) { e.name }"), "Error");
  // contains: URL objects and texts; undefined answers false; not itself.
  EXPECT_EQ(js("var d = URL(" + q + "); [d.contains(d.compose('f.txt')), d.contains(" + q +
               " + '/x/y'), d.contains(undefined), d.contains(d), d.contains('/elsewhere')].join()"),
            "true,true,false,false,false");
  EXPECT_EQ(js("try { URL(" + q + ").contains('') } catch (e) { e.message }"), "empty url string");
  EXPECT_EQ(js("URL(" + q + ").is_target_folder() + ',' + URL(" + q + " + '/f.txt').is_target_folder()"),
            "true,false");
  // A missing target throws instead of answering false, so false means that something exists and
  // is no folder.
  EXPECT_EQ(js("try { URL(" + q + " + '/missing').is_target_folder() } catch (e) { e.name }"), "Error");
  // The method checks its receiver, and a plain object is refused with a TypeError.
  EXPECT_EQ(js("try { URL.prototype.compose.call({}, 'x') } catch (e) { e.name }"), "TypeError");
}

TEST_F(UrlScript, ScriptValuesToUrls) {
  QelVariant value;
  ASSERT_EQ(js("URL('/tmp/v')", &value), "/tmp/v");
  QxUrlPtr out;
  QelIGCVariant held(interpreter.stack(), value);
  ASSERT_EQ(url_from_script_value(interpreter.stack(), held, out).code(), QEL_OK);
  EXPECT_EQ(out.get(), qel_object_cast<IQxDCVFSUrl>(value.object()));  // the object itself, no copy
  QelVariant undefined;
  // out still holds the URL of the call before, so the next check shows that undefined empties it
  // and still counts as success.
  ASSERT_EQ(url_from_script_value(interpreter.stack(), undefined, out).code(), QEL_OK);
  EXPECT_FALSE(out);
  QelIGCVariant text(interpreter.stack());
  text.assign_string(QEL_STR(u"memory://t"));
  ASSERT_EQ(url_from_script_value(interpreter.stack(), text, out).code(), QEL_OK);
  ASSERT_TRUE(out);
  EXPECT_TRUE(dynamic_cast<QxSpecialFsUrl*>(out.get()));
  text.assign_string(QelDescStr());
  // Here too out starts with a URL, the memory one, and must be empty after the failure.
  EXPECT_EQ(url_from_script_value(interpreter.stack(), text, out).code(), QEL_SCRIPT_EXCEPTION);
  EXPECT_FALSE(out) << (out ? vfs_test::utf8(out->get_class_name()) : "");
  js("0");  // clears the pending exception

  // The member type of records with a URL member.
  QxUrlPtr member;
  text.assign_string(QEL_STR(u"memory://h"));
  ASSERT_EQ(qx_type_url.setter(interpreter.stack(), &member, text, nullptr, QelDescStr()), 0);
  ASSERT_TRUE(member);
  // The two URLs are separate objects, so their hashes are compared; the factory takes the bare
  // name h without its scheme.
  EXPECT_EQ(member->hash(), qx_make_memory_url(QxSpecialKind::kMemory, QEL_STR(u"h"), false)->hash());
  QelIGCVariant read(interpreter.stack());
  ASSERT_EQ(qx_type_url.getter(interpreter.stack(), &member, read, nullptr, QelDescStr()), 0);
  // The cast brings the URL pointer to the base class that the variant holds, so that the same
  // object compares equal.
  EXPECT_EQ(read.object(), static_cast<QelScriptableObject*>(member.get()));
  ASSERT_EQ(qx_type_url.setter(interpreter.stack(), &member, held, nullptr, QelDescStr()), 0);
  EXPECT_EQ(member.get(), qel_object_cast<IQxDCVFSUrl>(value.object()));
  undefined.reset();
  ASSERT_EQ(qx_type_url.setter(interpreter.stack(), &member, undefined, nullptr, QelDescStr()), 0);
  EXPECT_FALSE(member);
}

TEST_F(UrlScript, RegisteredOncePerInstanceAndOnEveryThread) {
  // A second registration leaves the first one's class in place.
  EXPECT_EQ(js("URL.mark = 1; 0"), "0");
  ASSERT_EQ(register_vfs_script_classes(interpreter.instance()).code(), QEL_OK);
  EXPECT_EQ(js("URL.mark"), "1");
  // A worker thread's interpreter gets its own class.
  vfs_test::TempTree tree;
  const std::string file = tree.at("w.txt");
  std::ofstream(file) << "abc";
  std::string answer;
  // The worker registers no plug-ins and uses those from SetUp. If its class registration fails it
  // returns early, answer stays empty and the comparison after the join fails.
  std::thread worker([&] {
    vfs_test::Interpreter own;
    if (register_vfs_script_classes(own.instance()).code() != QEL_OK) return;
    answer = run(own.instance(), "var u = new URL('" + file + "'); typeof URL.mark + ',' + u.path");
  });
  worker.join();
  EXPECT_EQ(answer, "undefined," + file);
}

#ifdef BIVANE_SCRIPT_RUN
// The runner is a separate process, so this test needs no fixture: --vfs has to provide the class
// and the plug-ins there.
TEST(UrlScriptRun, MacrosSeeUrlsThroughTheRunner) {
  vfs_test::TempTree tree;
  const std::string folder = tree.at("macro");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string macro = tree.at("macro.js");
  std::ofstream(macro) << "var d = URL('" << folder << "');\n"
                       << "print(d.path, d.properties.scheme, d.is_target_folder(), d.compose('x.txt').path,\n"
                       << "      URL('memory://m').browser_path, URL('MEMORY://m').browser_path.indexOf('file://'));\n"
                       << "try { URL(''); } catch (e) { print(e.message); }\n";
  int status = -1;
  const std::string out = command_output(std::string(BIVANE_SCRIPT_RUN) + " --vfs '" + macro + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.substr(0, out.find('\n')), folder + " file true " + folder + "/x.txt memory://m 0");
  EXPECT_NE(out.find("empty url string\n"), std::string::npos) << out;
  // Without --vfs there is no URL class.
  EXPECT_NE(command_output(std::string(BIVANE_SCRIPT_RUN) + " '" + macro + "' 2>&1", &status).find("URL"),
            std::string::npos);
  // Nothing in the macro catches the failure of its first line, so the runner ends with status 1.
  EXPECT_EQ(status, 1);
}
#endif
