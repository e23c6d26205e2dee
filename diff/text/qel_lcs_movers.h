#pragma once
// Post-processing of the engine's change runs at the word and character
// levels: a mover that lets each run start right after a preferred boundary
// character (a line end, a space), and a joiner that merges changes
// separated by too little unchanged text.
#include <cstdint>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "foundation/core/qel_desc_str.h"

class QelLCSTextArrayChangeMover final : public QelLCSDiff::ChangeMover {
 public:
  struct STerminator {
    uint32_t code_point;
    int32_t value;
  };
  struct STerminatorText {
    QelDescStr text;  // its first code point is the terminator
    int32_t value;
  };

  // Fills the table in order (none or an empty list empties it) and stores
  // the flag.
  void set_terminators(const std::vector<STerminatorText>* terminators, bool keep_trailing_spaces);
  const std::vector<STerminator>& terminators() const { return m_terminators; }
  int32_t maximum_value() const { return m_maximum; }
  bool keep_trailing_spaces() const { return m_keep_trailing_spaces; }

  void move_changes(QelLCSDiff::Input& input0, QelLCSDiff::Input& input1, uint8_t* changed0, uint8_t* changed1,
                    const uint32_t* equivs0, const uint32_t* equivs1) override;

 private:
  std::vector<STerminator> m_terminators;
  int32_t m_maximum = INT32_MIN;
  bool m_keep_trailing_spaces = false;
};

class QelLCSTextArrayChangeJoiner final : public QelLCSDiff::ChangeJoiner {
 public:
  explicit QelLCSTextArrayChangeJoiner(int32_t join_if_nb_less = 3) : m_join_if_nb_less(join_if_nb_less) {}
  void set_join_if_nb_less(int32_t value) { m_join_if_nb_less = value; }
  int32_t join_if_nb_less() const { return m_join_if_nb_less; }

  void join_changes(QelLCSDiff::Input& input0, QelLCSDiff::Input& input1, uint8_t* changed0,
                    uint8_t* changed1) override;

 private:
  int32_t m_join_if_nb_less;
};
