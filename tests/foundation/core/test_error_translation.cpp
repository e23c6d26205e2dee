// Message translation: context prefixes, and code messages through a real
// gettext catalogue in the domain "quenmoor-qel".
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <wx/string.h>

#include "foundation/core/qel_error.h"

namespace {

namespace fs = std::filesystem;

// Messages arrive in more than one encoding, so each is brought to UTF-8 before it is compared
// with the literals here.
std::string utf8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// Writes a gettext catalogue (.mo, little-endian) of msgid -> msgstr pairs;
// plural entries hold "singular\0plural" -> "form0\0form1".
void write_mo(const fs::path& path, const std::map<std::string, std::string>& entries) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  // The header is seven 32-bit words, 28 bytes, and each table entry is 8 bytes, a length and an
  // offset. With the six entries written below, the translations table starts at 28 + 48 = 76 and
  // the first string at 76 + 48 = 124.
  const uint32_t originals = 28, translations = originals + 8 * n;
  uint32_t offset = translations + 8 * n;
  std::string head, table_o, table_t, data_o, data_t;
  // Shifting emits the low byte first whatever the byte order of the host.
  auto put = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Signature, revision, entry count and the two table offsets; the last two words say that there
  // is no hash table.
  for (uint32_t v : {0x950412deu, 0u, n, originals, translations, 0u, 0u}) put(head, v);
  for (const auto& [id, text] : entries) {  // std::map: sorted by msgid
    put(table_o, static_cast<uint32_t>(id.size()));
    // Offsets count from the start of the file. The length leaves out the closing NUL but includes
    // one inside a plural entry: "one file\0$0 files" has length 17 and moves the offset by 18.
    put(table_o, offset);
    data_o += id + '\0';
    offset += static_cast<uint32_t>(id.size() + 1);
  }
  // The same map order pairs entry i of both tables, and the offset runs on because the
  // translations are stored behind the originals.
  for (const auto& [id, text] : entries) {
    put(table_t, static_cast<uint32_t>(text.size()));
    put(table_t, offset);
    data_t += text + '\0';
    offset += static_cast<uint32_t>(text.size() + 1);
  }
  std::ofstream out(path, std::ios::binary);
  // This order has to match the offsets computed above.
  out << head << table_o << table_t << data_o << data_t;
}

class QelTranslation : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name into this buffer, so it must be a writable array.
    char pattern[] = "/tmp/qel_catalog_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directories(dir / "fr" / "LC_MESSAGES");
    using namespace std::string_literals;
    // The entry with the empty id is the catalogue header, giving the character set and the plural
    // rule: form 0 for 1, form 1 for any other number. The s suffix keeps the NUL inside the
    // plural entries, where a plain literal would be cut short.
    write_mo(dir / "fr" / "LC_MESSAGES" / "quenmoor-qel.mo",
             {
                 {"", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n != 1);\n"},
                 {"File system item not found", "Élément du système de fichiers introuvable"},
                 {"No message yet for this error code ($0)", "Pas encore de message pour ce code ($0)"},
                 {"{menu}Open", "Ouvrir"},
                 {"$0\nError class: $1", "$0\nClasse d'erreur : $1"},
                 {"one file"s + '\0' + "$0 files", "un fichier"s + '\0' + "$0 fichiers"},
             });
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
    QelError::cleanup();
  }
  // A French locale over the C.UTF-8 character set, reading our catalogue.
  std::unique_ptr<wxLocale> french() {
    wxLogNull quiet;
    // The search path must be known before the catalogue is added below.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(dir.c_str()));
    auto locale = std::make_unique<wxLocale>();
    locale->Init("French", "fr", "C.UTF-8", false);
    // The catalogue language, whatever the character set's locale says.
    wxTranslations::Get()->SetLanguage("fr");
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(qel_add_foundation_catalog(*locale));
    return locale;
  }
  fs::path dir;
};

}  // namespace

// A prefix counts only at the very start and ends at the first closing brace, so "{a}b}c" keeps
// "b}c". Without a closing brace the text stays whole.
TEST(QelContextPrefix, Stripping) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"{menu}Open", u"Open"},  {u"{menu Open", u"{menu Open"}, {u"Open", u"Open"},
      {u"x{menu}Open", u"x{menu}Open"}, {u"{a}b}c", u"b}c"}, {u"{ctx}", u""}, {u"", u""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(std::u16string(qel_strip_context_prefix(text)), std::u16string(expected));
}

TEST(QelContextPrefix, WithoutLocaleTheLiteralIsAttached) {
  ASSERT_EQ(wxGetLocale(), nullptr);
  static const char16_t text[] = u"{button}Close";
  QelDescStr s = qel_translate(text);
  EXPECT_EQ(utf8(s), "Close");
  EXPECT_EQ(s.get_encoding(), QelEncoding::utf16);
  // "{button}" takes 8 characters, so the result points at the "C" of the array itself, which
  // therefore has to outlive it.
  EXPECT_EQ(s.get_data(), reinterpret_cast<const uint8_t*>(text + 8));  // not copied
  EXPECT_EQ(qel_translate_wide(text), text + 8);
  EXPECT_EQ(utf8(qel_translate_plural(u"{n}one file", u"{n}$0 files", 1)), "one file");
  EXPECT_EQ(utf8(qel_translate_plural(u"{n}one file", u"{n}$0 files", 3)), "$0 files");
  EXPECT_EQ(utf8(qel_translate_plural(u"{n}one file", u"{n}$0 files", 0)), "$0 files");
}

TEST_F(QelTranslation, CatalogueTranslatesMessages) {
  auto locale = french();
  ASSERT_EQ(wxGetLocale(), locale.get());

  QelDescStr m = QelError::get_code_message(1064);
  EXPECT_EQ(utf8(m), "Élément du système de fichiers introuvable");
  EXPECT_EQ(m.get_encoding(), QelEncoding::utf16);
  // 1234 has no message of its own: the fallback text is what gets translated, and then $0 is
  // filled in.
  EXPECT_EQ(utf8(QelError::get_code_message(1234)), "Pas encore de message pour ce code (1234)");
  EXPECT_EQ(utf8(QelError::get_code_message(QEL_ERR_CANCELED)), "Operation canceled by the user");  // not in the catalogue

  EXPECT_EQ(utf8(qel_translate(u"{menu}Open")), "Ouvrir");
  // A text the catalogue lacks loses its prefix too.
  EXPECT_EQ(utf8(qel_translate(u"{menu}Close")), "Close");
  EXPECT_EQ(std::u16string(qel_translate_wide(u"{menu}Open")), u"Ouvrir");
  // The catalogue belongs to one domain; asking in another finds nothing and only strips the
  // prefix.
  EXPECT_EQ(utf8(qel_translate(u"{menu}Open", u"other-domain")), "Open");

  EXPECT_EQ(utf8(qel_translate_plural(u"one file", u"$0 files", 1)), "un fichier");
  EXPECT_EQ(utf8(qel_translate_plural(u"one file", u"$0 files", 4)), "$0 fichiers");

  // Two lookups meet here: the frame with $0 and $1 is translated, and so is the code's message
  // put in for $1.
  QelSavedError saved(QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"x.txt")));
  EXPECT_EQ(utf8(saved.get_message(true)),
            "x.txt\nClasse d'erreur : Élément du système de fichiers introuvable");

  // The translations handed out outlive the locale.
  const char16_t* kept = qel_translate_wide(u"{menu}Open");
  // The locale is destroyed before the pointer is read, so the check would catch text owned by the
  // locale.
  locale.reset();
  EXPECT_EQ(wxGetLocale(), nullptr);
  EXPECT_EQ(std::u16string(kept), u"Ouvrir");
  EXPECT_EQ(utf8(QelError::get_code_message(QEL_ERR_NOT_FOUND)), "File system item not found");
}
