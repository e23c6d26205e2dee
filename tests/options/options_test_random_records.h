#pragma once
// Records with random member values, walked through their member
// descriptions, and the round trip every described record must survive:
// written in a mode, judged by xmllint, read back into a fresh record and
// compared member by member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_list.h"
#include "foundation/text/qel_codecs.h"
#include "options/records/options_mru.h"
#include "vfs/local/vfs_local_url.h"
#include "xml/xml_members.h"
#include "xml/xml_serializer.h"
#include "xml/xml_test_util.h"
#include "xml/xml_tool_util.h"

namespace options_test {

// Gives every described member a random value; a member with a default
// keeps it now and then, so that the left-out path is taken too. Lists get
// up to three random items; other hand-written parts are left as they are
// unless a fill overload says otherwise.
class RandomMembers : public xml_members::MemberVisitor<RandomMembers> {
 public:
  explicit RandomMembers(uint32_t seed) : m_random(seed) {}

  template <class T>
  void scalar(const char16_t*, T& field, xml_members::Presence presence, const std::optional<T>& default_value) {
    if (default_value && below(4) == 0) {
      field = *default_value;
      return;
    }
    // An unset colour is not written, and read back as the default when
    // there is one: only colours without one are left unset now and then.
    field = value<T>(default_value ? xml_members::Presence::optional : presence);
  }
  // An enumeration: one of the numbers below 64 it accepts.
  template <class T, class Valid>
  void checked(const char16_t*, T& field, xml_members::Presence, const std::optional<T>& default_value, Valid& valid) {
    if (default_value && below(4) == 0) {
      field = *default_value;
      return;
    }
    std::vector<int32_t> accepted;
    for (int32_t number = 0; number < 64; ++number)
      if (valid(number)) accepted.push_back(number);
    if (!accepted.empty()) field = static_cast<T>(accepted[below(static_cast<uint32_t>(accepted.size()))]);
  }
  template <class R>
  void record(const char16_t*, R& sub, xml_members::Presence = xml_members::Presence::mandatory) {
    sub.visit_members(*this);
  }
  template <class Members>
  void element(const char16_t*, xml_members::Presence, Members&& members) {
    members(*this);
  }
  template <class T, class Read, class Write>
  void custom(T& field, Read&&, Write&&) {
    fill(field);
  }

  // Unstored members change too, so that copy and equality are seen to
  // carry them; encodings are ones this system knows.
  template <class T>
  void unstored(const char16_t*, T& field) {
    if constexpr (xml_members::Described<T>) {
      field.visit_members(*this);
    } else if constexpr (std::is_class_v<T> && !std::is_same_v<T, QelDescStr> && !std::is_same_v<T, QelGuid> &&
                         !std::is_same_v<T, QelColour> && !std::is_same_v<T, QelDateTime>) {
      fill(field);
    } else {
      field = value<T>(xml_members::Presence::mandatory);
    }
  }
  void encoding(const char16_t*, uint32_t& field) {
    static const uint32_t kEncodings[] = {QelEncoding::unspecified, QelEncoding::utf8, QelEncoding::utf16, 1252, 437};
    field = kEncodings[below(std::size(kEncodings))];
  }

  template <class T>
  void fill(CQELList<T>& list) {
    list.clear();
    const uint32_t count = below(4);
    for (uint32_t i = 0; i < count; ++i) {
      T item;
      if constexpr (xml_members::Described<T>) {
        item.visit_members(*this);
      } else {
        item = value<T>(xml_members::Presence::mandatory);
      }
      list.push_back(item);
    }
  }
  template <class T>
  void fill(T&) {}

  uint32_t below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(m_random); }

  // Letters, markup characters, white space and text beyond US-ASCII.
  QelDescStr text() {
    static const char* const kPieces[] = {"a", "Z", "0", " ", "<", ">", "&", "\"", "'", "é", "中", "😀", "\t", ";"};
    std::string out;
    const uint32_t length = below(12);
    for (uint32_t i = 0; i < length; ++i) out += kPieces[below(std::size(kPieces))];
    return xml_test::utf8(out);
  }

  template <class T>
  T value(xml_members::Presence presence) {
    if constexpr (std::is_same_v<T, bool>) {
      return below(2) == 1;
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(below(3));
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(std::uniform_int_distribution<int64_t>(INT32_MIN, INT32_MAX)(m_random));
    } else if constexpr (std::is_same_v<T, double>) {
      return std::uniform_real_distribution<double>(-1e6, 1e6)(m_random);
    } else if constexpr (std::is_same_v<T, QelDateTime>) {
      // Whole milliseconds, as a date's text keeps them.
      return QelDateTime(static_cast<double>(below(80000u * 86400u)) / 86400.0);
    } else if constexpr (std::is_same_v<T, QelDescStr>) {
      return text();
    } else if constexpr (std::is_same_v<T, QelGuid>) {
      QelGuid guid;
      for (uint8_t& byte : guid.bytes) byte = static_cast<uint8_t>(below(256));
      return guid;
    } else if constexpr (std::is_same_v<T, QelColour>) {
      if (presence == xml_members::Presence::lenient && below(4) == 0) return QelColour(0, 0, 0, 0);
      return QelColour(static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)),
                       static_cast<uint8_t>(below(256)));
    } else {
      static_assert(sizeof(T) == 0, "no random value for this member type");
    }
  }

 private:
  std::mt19937 m_random;
};

// Up to three local URLs (any characters in their names), each with a
// whole-millisecond date or now and then the undefined one.
inline void random_recent_urls(QxRecentUrlList& list, RandomMembers& random) {
  for (uint32_t i = random.below(4); i > 0; --i) {
    SQxBivaneRecentUrl entry;
    entry.url = make_local_url(
        xml_test::utf8("/tmp/m " + xml_test::bytes(random.text()) + std::to_string(random.below(1000))), false);
    if (random.below(4) != 0) entry.date = random.value<QelDateTime>(xml_members::Presence::mandatory);
    SQxBivaneMRU::push_back(list, entry);
  }
}

// What a round trip compares: every described member; a record whose
// equality the record itself says (a configuration object that is not
// described member by member, or whose members hold collections) gives a
// specialisation beside its test.
template <class R>
struct RoundTripEqual {
  static bool of(const R& a, const R& b) { return xml_members::equal(a, b); }
};

// One row of a record's round trip: which modes to write it in, and the
// modes whose output its reader is known to refuse until the writers are
// mended (those rows report what they read, and fail only on a crash).
struct RoundTripModes {
  std::vector<uint32_t> modes = {0, 1};
  std::vector<uint32_t> refused = {};
};

// Writes `rounds` random records with the writer in each mode under the
// element "r", checks every text with xmllint, reads each back into a
// default record and compares. Fill adjusts a random record (members the
// description leaves to hand-written parts).
template <class R, class Writer, class Reader, class Fill>
void expect_round_trips(Writer writer, Reader reader, const RoundTripModes& modes, Fill fill, int rounds = 40) {
  std::vector<std::string> documents;
  for (uint32_t mode : modes.modes) {
    const bool refused = std::find(modes.refused.begin(), modes.refused.end(), mode) != modes.refused.end();
    int refusals = 0;
    for (int round = 0; round < rounds; ++round) {
      RandomMembers random(static_cast<uint32_t>(round * 7919 + mode));
      R record;
      if constexpr (xml_members::Described<R>) record.visit_members(random);
      fill(record, random);
      XmlSerializer out;
      ASSERT_EQ(writer(out, nullptr, QEL_STR(u"r"), record, mode), QEL_OK);
      const std::string text = xml_test::bytes(out.to_text());
      documents.push_back(text);
      XmlSerializer in;
      ASSERT_EQ(in.load_text(xml_test::utf8(text)), QEL_OK) << text;
      R back;
      const int32_t read = reader(in, nullptr, QEL_STR(u"r"), back);
      if (refused && read != QEL_OK) {
        ++refusals;
        continue;
      }
      ASSERT_EQ(read, QEL_OK) << "mode " << mode << ": " << text;
      EXPECT_TRUE(RoundTripEqual<R>::of(record, back)) << "mode " << mode << ": " << text;
    }
    if (refused) ::testing::Test::RecordProperty("refused_in_mode_" + std::to_string(mode), refusals);
  }
  xml_test::expect_well_formed(documents);
}

template <class R, class Writer, class Reader>
void expect_round_trips(Writer writer, Reader reader, const RoundTripModes& modes = {}) {
  expect_round_trips<R>(writer, reader, modes, [](R&, RandomMembers&) {});
}

}  // namespace options_test
