#pragma once
// Helpers of the difference engine tests: an input over plain numbers, and
// runs of the engine over texts broken into lines.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_lcs_input.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/text/qel_text_array.h"

// Items are numbers; equal numbers are equal items.
class NumberInput final : public QelLCSDiff::Input {
 public:
  explicit NumberInput(std::vector<uint32_t> items) : m_items(std::move(items)) {}

  class It final : public QelLCSDiff::Input::Iterator, public Qel::RefCounted<It> {
   public:
    explicit It(const NumberInput& input) : m_input(input) {}
    void add_reference() override { ref_add(); }
    bool release() override { return ref_release(); }
    bool at_end() const override { return m_index >= m_input.m_items.size(); }
    int32_t get_index() const override { return int32_t(m_index); }
    void advance() override { ++m_index; }
    size_t m_index = 0;

   private:
    const NumberInput& m_input;
  };

  Iterator* begin() override {
    It* it = new It(*this);
    it->add_reference();
    return it;
  }
  void seek(int32_t index, Iterator& iterator) override { static_cast<It&>(iterator).m_index = size_t(index); }
  bool hash_key(Iterator& iterator, uint32_t& hash) override {
    It& it = static_cast<It&>(iterator);
    if (it.at_end()) return false;
    hash = m_items[it.m_index] * 2654435761u;
    return true;
  }
  bool get_count(uint32_t& count) override {
    count = uint32_t(m_items.size());
    return true;
  }
  bool equal(Iterator& iterator, Input& other, Iterator& other_iterator) override {
    const NumberInput& peer = static_cast<NumberInput&>(other);
    return m_items[static_cast<It&>(iterator).m_index] == peer.m_items[static_cast<It&>(other_iterator).m_index];
  }
  const std::vector<uint32_t>& items() const { return m_items; }

 private:
  std::vector<uint32_t> m_items;
};

inline std::vector<QelLCSDiff::SChange> to_vector(const QelLCSDiff::ChangeList& list) {
  std::vector<QelLCSDiff::SChange> out;
  for (uint32_t i = 0; i < list.count(); ++i) out.push_back(*list.get(i));
  return out;
}

inline QelLCSDiff::SChange change(int32_t inserted, int32_t deleted, int32_t line0, int32_t line1) {
  return QelLCSDiff::SChange{inserted, deleted, line0, line1, 0};
}

// Rebuilds side 1 from side 0 and ascending change records.
template <class T>
std::vector<T> apply_changes(const std::vector<T>& side0, const std::vector<T>& side1,
                             const std::vector<QelLCSDiff::SChange>& changes) {
  std::vector<T> out;
  size_t at0 = 0;
  for (const QelLCSDiff::SChange& c : changes) {
    while (at0 < size_t(c.line0)) out.push_back(side0[at0++]);
    for (int32_t k = 0; k < c.inserted; ++k) out.push_back(side1[size_t(c.line1 + k)]);
    at0 += size_t(c.deleted);
  }
  while (at0 < side0.size()) out.push_back(side0[at0++]);
  return out;
}

// A text of UTF-8 lines.
inline QelDescStr utf8_text(const std::string& text) {
  return QelDescStr(text.data(), int64_t(text.size()), QelEncoding::utf8);
}

inline std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// The change of a header line of diff's normal output ("3,5c3,4", "7a8,9",
// "10,12d9"); false for any other line.
inline bool parse_normal_header(const std::string& line, QelLCSDiff::SChange& out) {
  const char* s = line.c_str();
  if (!std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  int a = 0, b = 0, c = 0, d = 0, used = 0, tail = 0;
  char kind = 0;
  if (std::sscanf(s, "%d,%d%c%n", &a, &b, &kind, &used) != 3) {
    used = 0;
    if (std::sscanf(s, "%d%c%n", &a, &kind, &used) != 2) return false;
    b = a;
  }
  if (kind != 'a' && kind != 'c' && kind != 'd') return false;
  const char* rest = s + used;
  if (std::sscanf(rest, "%d,%d%n", &c, &d, &tail) != 2) {
    tail = 0;
    if (std::sscanf(rest, "%d%n", &c, &tail) != 1) return false;
    d = c;
  }
  if (rest[tail] != '\0') return false;
  if (kind == 'a')
    out = QelLCSDiff::SChange{d - c + 1, 0, a, c - 1, 0};
  else if (kind == 'd')
    out = QelLCSDiff::SChange{0, b - a + 1, a - 1, c, 0};
  else
    out = QelLCSDiff::SChange{d - c + 1, b - a + 1, a - 1, c - 1, 0};
  return true;
}
