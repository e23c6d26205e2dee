#pragma once
// Helpers of the sequence engine tests: building changes and lists, and the
// calling thread's last error text.
#include <string>
#include <vector>

#include "diff/seq/seq_change_list.h"
#include "foundation/core/qel_error.h"

namespace seqtest {

using namespace Qel::Differentiation::Seq;

inline SChange ch(uint64_t s0, uint64_t s1, uint64_t e0, uint64_t e1, uint32_t flags = 0) {
  SChange c;
  c.start = {{s0, s1}};
  c.end = {{e0, e1}};
  c.flags = flags;
  return c;
}

inline SRange2 r2(uint64_t s0, uint64_t s1, uint64_t e0, uint64_t e1) { return {{{s0, s1}}, {{e0, e1}}}; }

// A new counted list holding the changes, referenced once.
inline TChangeList* make_list(const std::vector<SChange>& changes) {
  auto* list = new TChangeList();
  list->reference();
  for (const SChange& c : changes) list->append(c);
  return list;
}

inline std::vector<SChange> read_all(const IChangeListConst& list) {
  std::vector<SChange> v;
  for (uint32_t i = 0; i < list.count(); ++i) v.push_back(list.item(i));
  return v;
}

inline void fill(CombStorage<SChange>& comb, const std::vector<SChange>& changes) {
  for (const SChange& c : changes) comb.push_back(c);
}

inline std::string last_error_text() {
  const QelDescStr& t = QelError::get_thread_description().text;
  const uint8_t* d = t.get_data();
  std::string out;
  if (!d) return out;
  const char16_t* u = reinterpret_cast<const char16_t*>(d);
  for (uint32_t i = 0; i < t.byte_length() / 2; ++i) out.push_back(char(u[i]));
  return out;
}

// Code and text of the QelError a call throws; {0, ""} when none.
template <class F>
std::pair<int32_t, std::string> thrown(F&& f) {
  try {
    f();
  } catch (const QelError& e) {
    return {e.code(), last_error_text()};
  }
  return {0, std::string()};
}

}  // namespace seqtest

namespace Qel::Differentiation::Seq {
inline std::ostream& operator<<(std::ostream& os, const SChange& c) {
  return os << "[(" << c.start[0] << "," << c.start[1] << ")-(" << c.end[0] << "," << c.end[1] << ") f=" << std::hex
            << c.flags << std::dec << "]";
}
}  // namespace Qel::Differentiation::Seq
