// The language menu: the client configuration's syntax-colouring languages
// at the top from 6000 with a separator, the previous build replaced, and
// the base's update disabling them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "options/settings/options_client_configuration.h"
#include "test_doc_fixture.h"

namespace {

class Menu final : public IQxMenu {
 public:
  struct Item {
    int32_t id;
    std::u16string text;
    bool separator;
    bool enabled;
  };
  uint32_t item_count() const override { return static_cast<uint32_t>(items.size()); }
  bool is_separator(uint32_t position) const override { return items[position].separator; }
  void delete_item(uint32_t position) override { items.erase(items.begin() + position); }
  void insert_check_item(uint32_t position, int32_t id, const QelDescStr& text, const QelDescStr&) override {
    const QelDescStr wide = text.to_wide();
    items.insert(items.begin() + position,
                 {id, std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2),
                  false, true});
  }
  void insert_separator(uint32_t position) override { items.insert(items.begin() + position, {0, u"", true, true}); }
  void enable(int32_t id, bool on) override {
    for (Item& item : items)
      if (item.id == id) item.enabled = on;
  }
  // "text/id/enabled" per item, "-" for a separator.
  std::string layout() const {
    std::string out;
    for (const Item& item : items) {
      if (!out.empty()) out += ' ';
      if (item.separator) {
        out += '-';
        continue;
      }
      out += std::string(item.text.begin(), item.text.end()) + "/" + std::to_string(item.id) +
             (item.enabled ? "" : "/off");
    }
    return out;
  }
  std::vector<Item> items;
};

class LanguageMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/doc_language_menuXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    const std::string file = folder + "/syntaxcolouring.xml";
    std::ofstream(file) << "<syntax-colouring><lexer name=\"cpp\">"
                           "<association extensions=\"*.c\" language=\"C\"/>"
                           "<association language=\"Notes\"/></lexer></syntax-colouring>";
    configuration.syntax_colouring_options().set_default_file(QelDescStr(file.c_str(), static_cast<int64_t>(file.size()), QelEncoding::utf8));
    app.client_configuration = &configuration;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The languages in the order the configuration lists them, as the menu
  // shows them: "name/6000/off name/6001/off -".
  std::string languages() {
    EXPECT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), 0);
    CQELList<QelDescStr> names;
    configuration.syntax_colouring()->get_languages(names);
    EXPECT_EQ(names.count(), 2u);
    std::string out;
    int32_t id = 6000;
    for (const QelDescStr& name : names) {
      const QelDescStr utf8 = name.get_converted(QelEncoding::utf8, 0);
      out += std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length()) + "/" +
             std::to_string(id++) + "/off ";
    }
    return out + "-";
  }

  std::string folder;
  QxClientConfiguration configuration;
  QxHeadlessApp app;
};

TEST_F(LanguageMenu, InsertsAtTheTopAndReplacesThePreviousBuild) {
  TestDocument document(&app, 3);
  Menu menu;
  menu.items.push_back({100, u"Other", false, true});
  document.build_language_menu(&menu);
  // One item: nothing deleted. Four items: 6000 to 6001 disabled by the base.
  EXPECT_EQ(menu.layout(), languages() + " Other/100");
  document.build_language_menu(&menu);
  EXPECT_EQ(menu.layout(), languages() + " Other/100");
  document.build_language_menu(nullptr);
}

TEST_F(LanguageMenu, WithoutSeparatorOrLanguages) {
  TestDocument document(&app, 3);
  // Several items and no separator: every item stays.
  Menu menu;
  menu.items.push_back({100, u"One", false, true});
  menu.items.push_back({101, u"Two", false, true});
  document.build_language_menu(&menu);
  EXPECT_EQ(menu.layout(), languages() + " One/100 Two/101");
  // Without languages nothing is inserted, and a menu of two items keeps
  // its items enabled.
  app.client_configuration = nullptr;
  Menu plain;
  plain.items.push_back({6000, u"A", false, true});
  plain.items.push_back({6001, u"B", false, true});
  document.build_language_menu(&plain);
  EXPECT_EQ(plain.layout(), "A/6000 B/6001");
}

}  // namespace
