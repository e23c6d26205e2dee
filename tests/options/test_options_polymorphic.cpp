// Cloning configuration objects by class, and configuration-object files.
#include "options/records/options_polymorphic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "options/options_error_display.h"
#include "options/sites/options_site.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"

namespace {

// A configuration record with one attribute "value" (default empty) that
// says whether it was last assigned or transferred.
class ProbeOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Stops at the first failure: when the element can't be begun, its error code is returned and no
  // attribute is written. The empty string passed last is the attribute's default.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override {
    XmlSerializer::Node* element = nullptr;
    int32_t result = serializer.begin_element(parent, element_name, &element);
    if (result == QEL_OK) result = serializer.write_string(element, QEL_STR(u"value"), value, force, QelDescStr());
    return result;
  }
  // No default is given for "value", so an element without that attribute ends in an error instead
  // of an empty value. The member-missing case below relies on this and expects QEL_ERR_XML_NODE.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override {
    XmlSerializer::Node* element = nullptr;
    int32_t result = serializer.open_element(parent, element_name, &element);
    if (result == QEL_OK) result = serializer.read_string(element, QEL_STR(u"value"), value);
    return result;
  }
  // Compares the value alone; how it got there, as kept in last, makes no difference to equality.
  bool is_equal(const IQxConfigurationObject& other) const override {
    return value.compare(require_class<ProbeOptions>(other).value) == 0;
  }
  void assign(const IQxConfigurationObject& source) override {
    value = require_class<ProbeOptions>(source).value;
    // The only trace that tells assign from transfer, since both copy the value in the same way.
    // The cloning test reads it to see which of the two was called.
    last = 'a';
  }
  void transfer(const IQxConfigurationObject& source) override {
    value = require_class<ProbeOptions>(source).value;
    last = 't';
  }
  QelDescStr value;
  // 'a' after assign, 't' after transfer, 0 as long as neither has run. It is neither saved nor
  // loaded.
  char last = 0;
  wxDECLARE_DYNAMIC_CLASS(ProbeOptions);
};
// Gives the class its run-time class information, with which an object can be created from the
// class name in a file. IsKindOf follows the base named here.
wxIMPLEMENT_DYNAMIC_CLASS(ProbeOptions, IQxConfigurationObject);

// A class derived from the probe: it is of the expected class too.
class DerivedProbeOptions : public ProbeOptions {
  wxDECLARE_DYNAMIC_CLASS(DerivedProbeOptions);
};
// With ProbeOptions as the base, IsKindOf(ProbeOptions) holds for this class too, so the "marked"
// file is accepted where a ProbeOptions is expected.
wxIMPLEMENT_DYNAMIC_CLASS(DerivedProbeOptions, ProbeOptions);

std::string utf8_of(const QelDescStr& text) { return text.to_wx_string().utf8_string(); }

struct Shown {
  int32_t code;
  std::string text;
};
// Global because the hook is a plain function and has no fixture to write to. It has to be emptied
// before each reading whose errors are counted.
std::vector<Shown> g_shown;

// Copies the code and the text, so the tests can look at them after the hook has returned. An
// error without a description is kept with an empty text.
void record(const QelSavedError& error) noexcept {
  g_shown.push_back({error.code(), error.description() ? utf8_of(error.description()->text) : std::string()});
}

class ConfigurationObjectFile : public ::testing::Test {
 protected:
  void SetUp() override {
    register_local_file_system_plugin();
    g_shown.clear();
    // The replaced hook is kept so that TearDown can put it back and later tests don't record into
    // g_shown.
    previous = set_options_error_display_hook(&record);
    folder = ::testing::TempDir() + "configuration_object_file";
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    set_options_error_display_hook(previous);
    std::filesystem::remove_all(folder);
    release_file_system_plugins();
  }
  QxUrlPtr write(const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    // The temporary stream is closed at the end of this statement, so the whole content is on disk
    // before the URL is handed out. Binary mode keeps the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return make_local_url(QelDescStr(wxString::FromUTF8(path)), false);
  }

  QxOptionsErrorDisplay previous = nullptr;
  std::string folder;
};

}  // namespace

TEST(CreateSameClassObject, ShallowOrDeepIntoTheTarget) {
  QelSerializableSmartPtr<DerivedProbeOptions> source(new DerivedProbeOptions);
  source->value = QEL_STR(u"v");
  QelSerializableSmartPtr<IQxConfigurationObject> old_target(new ProbeOptions);
  for (const bool shallow : {true, false}) {
    // Both pointers now share the old object, whose count is 2. The call has to replace what
    // target points to, not write into the shared object.
    QelSerializableSmartPtr<IQxConfigurationObject> target = old_target;
    create_same_class_object(*source, target, shallow);
    ASSERT_TRUE(target);
    EXPECT_NE(target.get(), source.get());
    // The copy takes the class of the source, not ProbeOptions, the class of the object it
    // replaces.
    EXPECT_EQ(target->GetClassInfo(), wxCLASSINFO(DerivedProbeOptions));
    auto* copy = static_cast<DerivedProbeOptions*>(target.get());
    EXPECT_EQ(utf8_of(copy->value), "v");
    EXPECT_EQ(copy->last, shallow ? 't' : 'a');
    EXPECT_EQ(target->reference_count(), 1);
  }
  // Back from 2 to 1 after each round: the replaced target gave up its reference exactly once.
  EXPECT_EQ(old_target->reference_count(), 1);
}

TEST_F(ConfigurationObjectFile, ReadsTheObjectOrShowsWhyNot) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string content;
    int32_t shown_code;  // 0: read
    const char* shown_text;
    // "(site)" means an object of the wrong class was left there, "(empty)" a ProbeOptions without
    // a value.
    const char* value;  // of the object left in the target, "" none
  };
  // A failed reading can still leave an object behind. In other-class and member-missing the
  // object had already been created when the error arose, so the target holds it; the other
  // failures leave the target empty.
  const std::vector<Case> cases = {
      {"plain", "<configuration-object version=\"2\" class=\"ProbeOptions\" value=\"caf\xC3\xA9\" />", 0, "", "caf\xC3\xA9"},
      {"marked", bom + "<?xml version=\"1.0\" ?><configuration-object version=\"-1\" class=\"DerivedProbeOptions\" "
                       "value=\"d\"></configuration-object>", 0, "", "d"},
      {"other-class", "<configuration-object version=\"2\" class=\"SQxBivaneSite\" site_name=\"s\" />",
       QEL_ERR_BAD_FORMAT, "unexpected object type SQxBivaneSite", "(site)"},
      {"no-class", "<configuration-object version=\"2\" value=\"x\" />", QEL_ERR_BAD_FORMAT, "no object to load", ""},
      {"no-version", "<configuration-object class=\"ProbeOptions\" value=\"x\" />", QEL_ERR_XML_NODE, "", ""},
      {"bad-version", "<configuration-object version=\"two\" class=\"ProbeOptions\" />", QEL_ERR_BAD_FORMAT, "", ""},
      {"other-root", "<configuration version=\"2\" class=\"ProbeOptions\" />", QEL_ERR_XML_NODE, "", ""},
      {"unparsable", "<configuration-object version=\"2\" class=\"ProbeOptions\"", QEL_ERR_XML_FORMAT, "", ""},
      {"unknown-class", "<configuration-object version=\"2\" class=\"NoSuchOptions\" />", QEL_ERR_BAD_FORMAT, "", ""},
      {"window-class", "<configuration-object version=\"2\" class=\"wxWindow\" />", QEL_ERR_BAD_FORMAT, "", ""},
      {"member-missing", "<configuration-object version=\"2\" class=\"ProbeOptions\" />", QEL_ERR_XML_NODE, "", "(empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_shown.clear();
    // New for each case, so an object left by the case before can't pass for a result of this one.
    QelSerializableSmartPtr<IQxConfigurationObject> target;
    // The temporary URL pointer lives until the end of the full expression, so the raw pointer
    // from get() stays valid during the call.
    const bool read = read_configuration_object_file(write(c.name, c.content).get(), wxCLASSINFO(ProbeOptions), target);
    EXPECT_EQ(read, c.shown_code == 0);
    if (c.shown_code == 0) {
      EXPECT_TRUE(g_shown.empty());
    } else {
      ASSERT_EQ(g_shown.size(), 1u);
      EXPECT_EQ(g_shown[0].code, c.shown_code);
      // An empty expected text leaves the shown text unchecked; only the code counts then.
      if (*c.shown_text) {
        EXPECT_EQ(g_shown[0].text, c.shown_text);
      }
    }
    const std::string value = c.value;
    if (value.empty()) {
      EXPECT_FALSE(target);
    } else if (value == "(site)") {
      EXPECT_TRUE(target && target->IsKindOf(wxCLASSINFO(SQxBivaneSite)));
    } else if (value == "(empty)") {
      ASSERT_TRUE(target);
      EXPECT_TRUE(static_cast<ProbeOptions*>(target.get())->value.is_empty());
    } else {
      ASSERT_TRUE(target && target->IsKindOf(wxCLASSINFO(ProbeOptions)));
      EXPECT_EQ(utf8_of(static_cast<ProbeOptions*>(target.get())->value), value);
    }
  }
  // A file that is not there is shown too.
  g_shown.clear();
  QelSerializableSmartPtr<IQxConfigurationObject> target;
  EXPECT_FALSE(read_configuration_object_file(make_local_url(QelDescStr(wxString::FromUTF8(folder + "/absent")), false).get(),
                                              wxCLASSINFO(ProbeOptions), target));
  ASSERT_EQ(g_shown.size(), 1u);
  // Any error code will do here; just the fact that one was shown is tested.
  EXPECT_TRUE(qel_is_error(g_shown[0].code));
}

TEST_F(ConfigurationObjectFile, TheVersionHookRunsBeforeTheObjectIsRead) {
  // The file has no "value", so loading would fail as in member-missing unless the hook had
  // renamed "old_value" first.
  const QxUrlPtr url = write("old", "<configuration-object version=\"1\" class=\"ProbeOptions\" old_value=\"kept\" />");
  int32_t seen = 0;
  // An older layout named the member differently: the hook moves it.
  const QxConfigurationFileVersionHook rename = [&](int32_t version, XmlSerializer& serializer,
                                                    XmlSerializer::Node* element) {
    seen = version;
    return serializer.move_attribute(element, QEL_STR(u"@old_value"), QEL_STR(u"@value"));
  };
  QelSerializableSmartPtr<IQxConfigurationObject> target;
  ASSERT_TRUE(read_configuration_object_file(url.get(), wxCLASSINFO(ProbeOptions), target, rename));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(utf8_of(static_cast<ProbeOptions*>(target.get())->value), "kept");

  // A hook's failure ends the reading before any object is made.
  const QxConfigurationFileVersionHook refuse = [](int32_t, XmlSerializer&, XmlSerializer::Node*) {
    QelError::clear_thread_description();
    return QEL_ERR_NOT_SUPPORTED;
  };
  // Drops the object of the first reading; otherwise the check for an empty target below would say
  // nothing about the refused one.
  target.reset();
  EXPECT_FALSE(read_configuration_object_file(url.get(), wxCLASSINFO(ProbeOptions), target, refuse));
  EXPECT_FALSE(target);
  // The list was last cleared in SetUp, so a single entry also shows that the first, successful
  // reading reported nothing.
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].code, QEL_ERR_NOT_SUPPORTED);
}
