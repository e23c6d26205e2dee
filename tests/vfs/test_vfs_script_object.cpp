// The global VFS of scripts over the local plug-in: its constants, the
// argument conventions (the first conversion failure raised, nothing done),
// texts with their encodings judged by iconv, listings, metadata, dates
// judged by stat, renames, copies, folders, removal, temporary names, local
// URLs rebuilt from their own properties, and a worker thread's interpreter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/command_output.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_script.h"
#include "vfs_test_interpreter.h"
#include "vfs_test_tree.h"
#include "vfs_test_util.h"

using vfs_test::utf8;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A console interpreter with URL and VFS over the local plug-in, waiting
// through the silent user interface; "T" is the temporary tree's path.
class VfsScript : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    interpreter.instance().set_user_interface_provider(
        [](void*) -> VqUserInterface* { return &vq_no_user_interface(); }, nullptr);
    ASSERT_EQ(register_vfs_script_classes(interpreter.instance()).code(), QEL_OK);
    ASSERT_EQ(js("var T = '" + tree.root() + "';"
                 "function each(list, f) { var r = []; for (var i = 0; i < list.length; ++i) r.push(f(list[i]));"
                 " return r; } 0"),
              "0");
  }
  void TearDown() override { release_file_system_plugins(); }
  std::string js(const std::string& script, QelVariant* value = nullptr) {
    return vfs_test::run_script(interpreter.instance(), script, value);
  }
  // The error a script raises, as "<name>: <message>".
  std::string raised(const std::string& statement) {
    return js("try { " + statement + "; 'no error' } catch (e) { e.name + ': ' + e.message }");
  }

  vfs_test::TempTree tree;
  vfs_test::Interpreter interpreter;
};

}  // namespace

TEST_F(VfsScript, ConstantsAndFunctions) {
  struct Constant {
    const char* name;
    double value;
  };
  const Constant constants[] = {
      {"kRead", 1},          {"kWrite", 2},          {"kReadWrite", 3},         {"kAppend", 4},
      {"kCreateAlways", 8},  {"kCreateNew", 16},     {"kOpenExisting", 32},     {"kOpenAlways", 64},
      {"kTruncateExisting", 128}, {"kTemporary", 256}, {"kShareRead", 512},     {"kShareWrite", 1024},
      {"kShareAll", 1536},   {"kShareNone", 0},      {"kAutoAbort", 2048},      {"kFileAttrReadWrite", 0x2000000},
      {"kFileAttrHidden", 2}, {"kFileAttrSystem", 4}, {"kFileAttrDirectory", 0x10}, {"kFileAttrArchive", 0x20},
      {"kFileAttrNormal", 0x80}, {"kFileAttrTemporary", 0x100}, {"kFileAttrCompressed", 0x800},
      {"kFileAttrOffline", 0x1000}, {"kFileAttrEncrypted", 0x4000}, {"kFileAttrSymLink", 0x40000000},
      {"kFileAttrUnixModesMultiplier", 0x40000},
  };
  EXPECT_EQ(std::size(constants), 27u);
  for (const Constant& c : constants)
    EXPECT_EQ(js(std::string("VFS.") + c.name), js(std::to_string(static_cast<int64_t>(c.value)))) << c.name;
  // Read-only and not listed.
  EXPECT_EQ(js("VFS.kRead = 5; var s = ''; for (var k in VFS) s += k; VFS.kRead + '[' + s + ']'"), "1[]");
  EXPECT_EQ(js("each(['load_text', 'save_text', 'dir', 'get_temporary_file_name', 'get_temporary_file_url',"
               " 'get_temporary_dir_url', 'attrib', 'set_dates', 'stat', 'rename', 'unlink', 'copy_file', 'mkdir'],"
               " function (f) { return typeof VFS[f] + VFS[f].length; }).join()"),
            "function5,function5,function2,function0,function1,function1,function3,function4,function1,function3,"
            "function2,function4,function3");
  // Once per instance: a second registration keeps the first object.
  ASSERT_EQ(js("VFS.mark = 1; 0"), "0");
  ASSERT_EQ(register_vfs_script_classes(interpreter.instance()).code(), QEL_OK);
  EXPECT_EQ(js("VFS.mark"), "1");
}

TEST_F(VfsScript, ArgumentsAreAllConvertedAndTheFirstFailureWins) {
  const std::string target = tree.at("never.txt");
  // The encoding fails first; the open mode after it is still converted
  // (its valueOf runs), and its own failure does not replace the first.
  EXPECT_EQ(raised("var ran = false; VFS.save_text(T + '/never.txt', 'x', 'no-such-set', true,"
                   " {valueOf: function () { ran = true; throw new Error('later'); }})"),
            "SyntaxError: bad encoding string 'no-such-set'");
  EXPECT_EQ(js("ran"), "true");
  EXPECT_FALSE(exists(target));
  // A URL conversion failure comes first.
  EXPECT_EQ(raised("VFS.load_text('', 'no-such-set')"), "Error: empty url string");
  // No URL at all: 1023.
  EXPECT_EQ(raised("VFS.stat()"), "Error: Invalid parameter");
  EXPECT_EQ(raised("VFS.rename(T + '/a')"), "Error: Invalid parameter");

  // The byte limit: a whole number from 0; anything else reads nothing, so
  // info is left alone.
  std::ofstream(tree.at("t.txt")) << "text";
  for (const char* bad : {"-1", "1.5", "NaN", "Infinity", "'x'"}) {
    EXPECT_EQ(raised(std::string("var info = {}; VFS.load_text(T + '/t.txt', undefined, true, ") + bad + ", info)"),
              "RangeError: at_most can be only positive integer under 2^53")
        << bad;
    EXPECT_EQ(js("'bom_present' in info || 'encoding' in info"), "false") << bad;
  }
  EXPECT_EQ(js("VFS.load_text(T + '/t.txt', '', true, 0).length + ',' + VFS.load_text(T + '/t.txt', '', true, 2)"),
            "0,te");

  // Dates: a defined argument that is no Date.
  EXPECT_EQ(raised("VFS.set_dates(T + '/t.txt', undefined, 5)"), "TypeError: parameter 3 should be a Date object");
  EXPECT_EQ(raised("VFS.set_dates(T + '/t.txt', null)"), "TypeError: parameter 2 should be a Date object");
  EXPECT_EQ(raised("VFS.set_dates(T + '/t.txt', new Date(), new Date(), 'x')"),
            "TypeError: parameter 4 should be a Date object");
  // Copy modes by name only: the number 2 is no name; nothing is copied.
  EXPECT_EQ(raised("VFS.copy_file(T + '/t.txt', T + '/c.txt', 2)"), "Error: invalid value '2'");
  EXPECT_EQ(raised("VFS.copy_file(T + '/t.txt', T + '/c.txt', 'Open-Always')"), "Error: invalid value 'Open-Always'");
  EXPECT_FALSE(exists(tree.at("c.txt")));
}

TEST_F(VfsScript, TextsAndTheirEncodings) {
  const std::string file = tree.at("u16.txt");
  // The default open mode creates new: written once, then refused.
  EXPECT_EQ(js("VFS.save_text(T + '/u16.txt', 'h\\u00e9 \\u20ac', 'UTF-16LE')"), "undefined");
  EXPECT_EQ(slurp(file).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(command_output("iconv -f UTF-16 -t UTF-8 '" + file + "'"), "h\xC3\xA9 \xE2\x82\xAC");
  EXPECT_NE(raised("VFS.save_text(T + '/u16.txt', 'other')").find("Error: "), std::string::npos);
  EXPECT_EQ(command_output("iconv -f UTF-16 -t UTF-8 '" + file + "'"), "h\xC3\xA9 \xE2\x82\xAC");
  // Read back with the mark found and the encoding named.
  EXPECT_EQ(js("var info = {}; var t = VFS.load_text(T + '/u16.txt', undefined, true, undefined, info);"
               "[t == 'h\\u00e9 \\u20ac', info.bom_present, info.encoding].join()"),
            "true,true,UTF-16LE");
  // 10 (write, create always) replaces it; without a mark, in 1252.
  EXPECT_EQ(js("VFS.save_text(T + '/u16.txt', 'caf\\u00e9', 'windows-1252', false, VFS.kWrite | VFS.kCreateAlways)"),
            "undefined");
  EXPECT_EQ(slurp(file), "caf\xE9");
  EXPECT_EQ(command_output("iconv -f CP1252 -t UTF-8 '" + file + "'"), "caf\xC3\xA9");
  EXPECT_EQ(js("var info = {}; var t = VFS.load_text(T + '/u16.txt', 'windows-1252', false, undefined, info);"
               "[t == 'caf\\u00e9', info.bom_present, info.encoding].join()"),
            "true,false,CP1252");
  // An unknown name writes nothing; a missing file is an Error, with info
  // still told what was tried.
  EXPECT_EQ(raised("VFS.save_text(T + '/bad.txt', 'x', 'klingon')"), "SyntaxError: bad encoding string 'klingon'");
  EXPECT_FALSE(exists(tree.at("bad.txt")));
  EXPECT_EQ(js("var info = {}; try { VFS.load_text(T + '/missing.txt', 'UTF-8', true, undefined, info) }"
               " catch (e) { e.name + ',' + info.bom_present + ',' + info.encoding }"),
            "Error,false,UTF-8");
}

TEST_F(VfsScript, ListingsMetadataAndChanges) {
  ASSERT_EQ(::mkdir(tree.at("d").c_str(), 0755), 0);
  std::ofstream(tree.at("d/a.txt")) << "0123456789";
  std::ofstream(tree.at("d/b.log")) << "b";
  ASSERT_EQ(::mkdir(tree.at("d/sub").c_str(), 0755), 0);
  // A RegExp keeps the names it finds anywhere; any other pattern keeps all.
  EXPECT_EQ(js("each(VFS.dir(T + '/d', /\\.t/), function (m) { return m.name; }).join()"), "a.txt");
  EXPECT_EQ(js("each(VFS.dir(URL(T + '/d'), 'a.txt'), function (m) { return m.name + (m.folder ? '/' : ''); })"
               ".sort().join()"),
            "a.txt,b.log,sub/");
  EXPECT_EQ(raised("VFS.dir(T + '/d/a.txt')"), "Error: File system item has wrong or unexpected type for operation");
  EXPECT_EQ(raised("VFS.stat(T + '/none')"), "Error: File system item not found");
  EXPECT_EQ(raised("VFS.dir(T + '/none')"), "Error: File system item not found");
  // stat: every field; the objects are read-only.
  EXPECT_EQ(js("var m = VFS.stat(T + '/d/a.txt'); [m.name, m.size, m.file, m.folder, m.present,"
               " m.unix_modes.toString(8), m.last_update instanceof Date].join()"),
            "a.txt,10,true,false,true,644,true");
  EXPECT_EQ(raised("VFS.stat(T + '/d/a.txt').size = 1"), "Error: trying to modify read-only object");

  // attrib clears the writable bit (the other bits of values are outside
  // the mask); set_dates judged by stat.
  EXPECT_EQ(js("VFS.attrib(T + '/d/a.txt', VFS.kFileAttrReadWrite, VFS.kFileAttrHidden);"
               "VFS.set_dates(T + '/d/a.txt', new Date(Date.UTC(2001, 0, 2, 3, 4, 5)),"
               " new Date(Date.UTC(2020, 5, 6, 7, 8, 9)))"),
            "undefined");
  EXPECT_EQ(command_output("stat -c '%Y %X %a' '" + tree.at("d/a.txt") + "'"), "1591427289 978404645 444\n");
  EXPECT_EQ(js("var m = VFS.stat(T + '/d/a.txt'); m.unix_modes.toString(8) + ',' + m.last_update.getTime()"),
            "444,1591427289000");
  EXPECT_EQ(js("VFS.attrib(T + '/d/a.txt', VFS.kFileAttrReadWrite, VFS.kFileAttrReadWrite)"), "undefined");
  EXPECT_EQ(command_output("stat -c '%a' '" + tree.at("d/a.txt") + "'"), "644\n");

  // rename refuses an existing target unless asked; copy "open-always"
  // into an existing and a new target.
  EXPECT_NE(raised("VFS.rename(T + '/d/b.log', T + '/d/a.txt')").find("Error: "), std::string::npos);
  EXPECT_EQ(js("VFS.rename(T + '/d/b.log', T + '/d/c.log'); VFS.copy_file(T + '/d/a.txt', T + '/d/c.log',"
               " 'open-always'); VFS.copy_file(T + '/d/a.txt', T + '/d/new.txt', 'open-always')"),
            "undefined");
  int status = -1;
  command_output("cmp '" + tree.at("d/a.txt") + "' '" + tree.at("d/c.log") + "' && cmp '" + tree.at("d/a.txt") +
                     "' '" + tree.at("d/new.txt") + "'",
                 &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(raised("VFS.copy_file(T + '/d/a.txt', T + '/d/new.txt')").find("Error: "), std::string::npos);
  EXPECT_EQ(raised("VFS.copy_file(T + '/d/a.txt', T + '/d/kept.txt', 'create-only', true)"), "no error");

  // mkdir: missing parents made; an existing folder is fine by default and
  // refused with kCreateNew.
  EXPECT_EQ(js("VFS.mkdir(T + '/d/x/y/z'); VFS.mkdir(T + '/d/x')"), "undefined");
  EXPECT_NE(raised("VFS.mkdir(T + '/d/x', VFS.kCreateNew)").find("Error: "), std::string::npos);
  EXPECT_NE(raised("VFS.mkdir(T + '/d/p/q', VFS.kOpenAlways, false)").find("Error: "), std::string::npos);
  EXPECT_FALSE(exists(tree.at("d/p")));
  // unlink: a folder with content only when recursive.
  EXPECT_NE(raised("VFS.unlink(T + '/d/x')").find("Error: "), std::string::npos);
  EXPECT_EQ(js("VFS.unlink(T + '/d/x', true); VFS.unlink(URL(T + '/d/c.log'))"), "undefined");
  EXPECT_EQ(command_output("ls -A '" + tree.at("d") + "'"), "a.txt\nkept.txt\nnew.txt\nsub\n");
}

TEST_F(VfsScript, AttribSetsUnixModes) {
  const std::string file = tree.at("m.txt");
  std::ofstream(file) << "m";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const std::string modes = "VFS.kFileAttrUnixModesMultiplier * ";
  // The mode bits of the mask take those of values, the others stay.
  EXPECT_EQ(js("VFS.attrib(T + '/m.txt', " + modes + "0777, " + modes + "0750)"), "undefined");
  EXPECT_EQ(command_output("stat -c '%a' '" + file + "'"), "750\n");
  EXPECT_EQ(js("VFS.attrib(T + '/m.txt', " + modes + "07, " + modes + "05); VFS.stat(T + '/m.txt').unix_modes.toString(8)"),
            "755");
  EXPECT_EQ(js("VFS.attrib(T + '/m.txt', " + modes + "04000, " + modes + "04000)"), "undefined");
  EXPECT_EQ(command_output("stat -c '%a' '" + file + "'"), "4755\n");
  // A bit the system cannot take fails the whole call: the modes stay.
  EXPECT_EQ(raised("VFS.attrib(T + '/m.txt', VFS.kFileAttrHidden | " + modes + "0777, VFS.kFileAttrHidden)")
                .rfind("Error: ", 0),
            0u);
  EXPECT_EQ(command_output("stat -c '%a' '" + file + "'"), "4755\n");
}

TEST_F(VfsScript, TemporaryNames) {
  const std::string name = js("VFS.get_temporary_file_name()");
  EXPECT_EQ(slurp(name), "");
  EXPECT_TRUE(exists(name));
  EXPECT_NE(name.find("/qel"), std::string::npos);
  ::unlink(name.c_str());
  std::string file, folder;
  {
    EXPECT_EQ(js("var tf = VFS.get_temporary_file_url('.txt'); var td = VFS.get_temporary_dir_url();"
                 "[tf instanceof URL, tf.properties.auto_delete, /\\.txt$/.test(tf.path), /\\.dir$/.test(td.path),"
                 " td.is_target_folder()].join()"),
              "true,true,true,true,true");
    file = js("tf.path");
    folder = js("td.path");
    EXPECT_EQ(js("VFS.save_text(tf, 'temp'); VFS.save_text(td.compose('in.txt'), 'x'); VFS.load_text(tf)"), "temp");
    EXPECT_TRUE(exists(folder + "/in.txt"));
  }
  // They go with their URLs, also a folder a composed URL wrote into (the
  // listing cache keeps its folder's URL, which is not kept by it).
  js("tf = td = null; 0");
  interpreter.stack().runtime()->collect_garbage();
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(folder));
}

TEST_F(VfsScript, LocalUrlRebuiltFromItsProperties) {
  // The properties hold the path as it is, and the local plug-in takes a
  // text literally: rebuilt from them, a URL names the same file, also one
  // whose name holds "%41" (decoded, it would be another file).
  for (const char* name : {"plain.txt", "with space %41%zz.txt"}) {
    const std::string path = tree.at(name);
    QelVariant first;
    ASSERT_EQ(js("var u = URL(T + '/" + std::string(name) + "'); var p = u.properties; 0"), "0");
    ASSERT_EQ(js("URL(T + '/" + std::string(name) + "')", &first), path);
    QelIGCVariant held(interpreter.stack(), first);
    auto* a = qel_object_cast<IQxDCVFSUrl>(first.object());
    ASSERT_TRUE(a);
    for (const char* rebuilt : {"URL(p.path, p)", "URL(p.scheme + '://' + p.path, p)", "URL(u.browser_path, p)"}) {
      QelVariant second;
      ASSERT_EQ(js(rebuilt, &second), path) << rebuilt;
      auto* b = qel_object_cast<IQxDCVFSUrl>(second.object());
      ASSERT_TRUE(b);
      EXPECT_TRUE(a->equals(b)) << name << " " << rebuilt;
      EXPECT_EQ(a->hash(), b->hash());
    }
    EXPECT_EQ(js("VFS.save_text(URL(p.path, p), 'x'); VFS.load_text(u)"), "x") << name;
    EXPECT_TRUE(exists(path));
  }
  EXPECT_EQ(command_output("ls -A '" + tree.root() + "'"), "plain.txt\nwith space %41%zz.txt\n");
  // The fallback plug-in is given no URL fields: only the text counts.
  EXPECT_EQ(js("URL('/elsewhere', p).path"), "/elsewhere");
}

TEST_F(VfsScript, WorkerThreadInterpreterReadsAFile) {
  std::ofstream(tree.at("w.txt")) << "from a worker";
  std::string answer;
  std::thread worker([&] {
    vfs_test::Interpreter own;
    own.instance().set_user_interface_provider([](void*) -> VqUserInterface* { return &vq_no_user_interface(); },
                                               nullptr);
    if (register_vfs_script_classes(own.instance()).code() != QEL_OK) return;
    answer = vfs_test::run_script(own.instance(), "VFS.load_text(new URL('" + tree.at("w.txt") + "'))");
  });
  worker.join();
  EXPECT_EQ(answer, "from a worker");
}

#ifdef BIVANE_SCRIPT_RUN
TEST(VfsScriptRun, MacroOnATemporaryTree) {
  vfs_test::TempTree tree;
  const std::string root = tree.root();
  const std::string macro = tree.at("macro.js");
  std::ofstream(macro)
      << "var T = '" << root << "';\n"
      << "VFS.save_text(T + '/in.txt', 'h\\u00e9llo \\u20ac', 'UTF-16BE');\n"
      << "var info = {};\n"
      << "var t = VFS.load_text(T + '/in.txt', undefined, true, undefined, info);\n"
      << "print(t == 'h\\u00e9llo \\u20ac', info.bom_present, info.encoding);\n"
      << "VFS.save_text(T + '/longer.txt', 'an older and longer text', 'UTF-8');\n"
      << "VFS.copy_file(T + '/in.txt', T + '/copy.txt', 'open-always');\n"
      << "VFS.copy_file(URL(T + '/in.txt'), T + '/longer.txt', 'open-always');\n"
      << "VFS.rename(T + '/longer.txt', T + '/renamed.txt');\n"
      << "VFS.mkdir(T + '/d/e');\n"
      << "VFS.save_text(T + '/d/e/deep.txt', 'x');\n"
      << "var listed = VFS.dir(T, /\\.txt$/), names = [];\n"
      << "for (var i = 0; i < listed.length; ++i) names.push(listed[i].name);\n"
      << "print(names.sort().join(), VFS.dir(T, '.txt').length);\n"
      << "VFS.unlink(T + '/d', true);\n"
      << "VFS.attrib(T + '/in.txt', VFS.kFileAttrReadWrite, 0);\n"
      << "VFS.set_dates(T + '/in.txt', new Date(Date.UTC(2003, 2, 4, 5, 6, 7)), new Date(Date.UTC(2011, 8, 7, 6, 5, "
         "4)));\n"
      << "var m = VFS.stat(T + '/in.txt');\n"
      << "print(m.size, m.file, m.unix_modes.toString(8), m.last_update.getTime() / 1000);\n"
      << "try { VFS.load_text(T + '/in.txt', undefined, true, -1, info = {}); } catch (e) {\n"
      << "  print(e.name + ': ' + e.message, 'encoding' in info); }\n";
  int status = -1;
  const std::string out = command_output(std::string(BIVANE_SCRIPT_RUN) + " --vfs '" + macro + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "true true UTF-16BE\n"
            "copy.txt,in.txt,renamed.txt 5\n"
            "16 true 444 1315375504\n"
            "RangeError: at_most can be only positive integer under 2^53 false\n");
  const std::string q = "'" + root + "/";
  // Before anything reads it (its access date would move).
  EXPECT_EQ(command_output("stat -c '%Y %X %a' " + q + "in.txt'"), "1315375504 1046754367 444\n");
  EXPECT_EQ(command_output("iconv -f UTF-16 -t UTF-8 " + q + "in.txt'"), "h\xC3\xA9llo \xE2\x82\xAC");
  EXPECT_EQ(command_output("head -c 2 " + q + "in.txt' | od -An -tx1"), " fe ff\n");
  command_output("cmp " + q + "in.txt' " + q + "copy.txt' && cmp " + q + "in.txt' " + q + "renamed.txt'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(command_output("ls -A '" + root + "'"), "copy.txt\nin.txt\nmacro.js\nrenamed.txt\n");
}
#endif
