// The plain providers of the text views: the binary data provider over an
// editor, the placement of an unplaced view, trivial coordinates, and the
// ordered-source mixer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/presentation/txt_binary_data_provider.h"
#include "diff/presentation/txt_ordered_sources.h"
#include "diff/presentation/txt_providers.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

using namespace Qel::Text;

namespace {

// The defaulted comparison lets a whole list of changes be checked at once, in the order they were
// heard.
struct Change {
  uint64_t start, length, new_length;
  friend bool operator==(const Change&, const Change&) = default;
};

class Recorder final : public DataProvider::DataEvents {
 public:
  // Keeps the three numbers as reported: where the change starts, how many bytes went and how many
  // came. The same recorder serves as a data listener and as a placement listener.
  void data_changed(uint64_t start, uint64_t length, uint64_t new_length) override {
    changes.push_back({start, length, new_length});
  }
  std::vector<Change> changes;
};

// Counts its registered listeners.
class CountingData final : public DataProvider {
 public:
  void add_data_listener(DataEvents* listener) override { listeners.push_back(listener); }
  // Removes the first match only and says whether there was one. Adding does not filter
  // duplicates, so a listener registered twice shows up as two entries in the list the tests
  // count.
  bool remove_data_listener(DataEvents* listener) override {
    for (size_t i = 0; i < listeners.size(); ++i)
      if (listeners[i] == listener) {
        listeners.erase(listeners.begin() + long(i));
        return true;
      }
    return false;
  }
  void read(uint64_t, uint32_t, uint8_t*) override {}
  // Tests change the public field to give each data object its own length, which shows which one a
  // provider is reading.
  uint64_t get_length() override { return length; }
  void replace(uint64_t, uint64_t, const std::vector<uint8_t>&) override {}
  std::vector<DataEvents*> listeners;
  uint64_t length = 100;
};

template <class T>
class Collect final : public ICollectionPush<T> {
 public:
  uint32_t push(const T& value) override {
    items.push_back(value);
    return uint32_t(items.size() - 1);
  }
  std::vector<T> items;
};

// Copies the editor's whole content by byte length, so zero bytes would be kept too.
std::string bytes_of(Qel::TextEditor& editor) {
  const QelDescStr all = editor.get_enumerator()->read_all();
  return std::string(reinterpret_cast<const char*>(all.get_data()), all.byte_length());
}

}  // namespace

TEST(TxtBinaryDataProvider, ReadsReplacesAndForwardsSplices) {
  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  editor->splice({0, 0}, QelDescStr(reinterpret_cast<const uint8_t*>("abcdef"), 6, QelEncoding::raw_bytes));
  BinaryDataProvider data;
  // Without an editor the provider acts as empty data instead of failing.
  EXPECT_EQ(data.get_length(), 0u);
  data.set_editor(7, editor.get());
  EXPECT_EQ(data.get_key(), 7u);
  EXPECT_EQ(data.get_length(), 6u);
  Recorder recorder;
  data.add_data_listener(&recorder);

  uint8_t buffer[4] = {};
  data.read(1, 3, buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "bcd");
  try {
    // Reading 3 bytes from 4 would need 7, and the text has 6. The provider raises an error
    // instead of filling part of the buffer.
    data.read(4, 3, buffer);
    FAIL() << "a short read must raise";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_MALFORMED);
  }

  data.replace(2, 0, {'X', 'Y'});  // length 0 inserts
  EXPECT_EQ(bytes_of(*editor), "abXYcdef");
  data.replace(0, 3, {});  // no data deletes
  EXPECT_EQ(bytes_of(*editor), "Ycdef");
  // Replaces the two bytes c and d of Ycdef by three, so the text grows by one and ef moves from 3
  // to 4.
  data.replace(1, 2, {'1', '2', '3'});
  EXPECT_EQ(bytes_of(*editor), "Y123ef");
  // Each entry is start, bytes removed, bytes inserted: the insertion has 0 in the middle, and the
  // deletion 0 at the end. Starts refer to the text as it was just before that change.
  EXPECT_EQ(recorder.changes, (std::vector<Change>{{2, 0, 2}, {0, 3, 0}, {1, 2, 3}}));

  EXPECT_TRUE(data.remove_data_listener(&recorder));
  EXPECT_FALSE(data.remove_data_listener(&recorder));
  data.replace(0, 1, {'Z'});
  // Still three: the replacement by Z happened after the recorder was removed.
  EXPECT_EQ(recorder.changes.size(), 3u);

  // Moving to another editor moves the watcher: edits of the first one are
  // no longer heard.
  data.add_data_listener(&recorder);
  QelSmartPtr<Qel::GapBufferTextEditor> other(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  // The recorder is registered while the editor changes, so this covers moving a live watcher and
  // not only a first registration.
  data.set_editor(8, other.get());
  editor->splice({0, 0}, QelDescStr(reinterpret_cast<const uint8_t*>("q"), 1, QelEncoding::raw_bytes));
  EXPECT_EQ(recorder.changes.size(), 3u);
  data.replace(0, 0, {'n'});
  // The insertion goes into the new, empty editor and is heard once, as 0 bytes replaced by 1 at
  // position 0.
  EXPECT_EQ(recorder.changes.back(), (Change{0, 0, 1}));
  data.set_editor(9, nullptr);
  EXPECT_EQ(data.get_length(), 0u);
  EXPECT_THROW(data.replace(0, 0, {'n'}), QelError) << "no editor: nothing may be reported as written";
}

// The height is the number of items shown, shifted left by 16. For 90 to 120 over 100 bytes the
// end is cut to 100, which gives 10 items. For 150 to 160 an unsigned 100 - 150 would wrap to a
// huge number, so a first item past the length has to give height 0.
TEST(TxtNoAnnotationProvider, PresentsOneClampedRun) {
  CountingData data;
  NoAnnotationProvider provider(&data);
  EXPECT_EQ(provider.get_visual_length(), 100u);
  EXPECT_TRUE(provider.follows_data_one_to_one());
  struct Case {
    uint64_t first, end;
    int64_t height;
  } cases[] = {
      {10, 30, 20 << 16},   // inside the data
      {90, 120, 10 << 16},  // an end beyond the data presents up to its length
      {100, 110, 0},        // first item at the length
      {150, 160, 0},        // a view scrolled past data that shrank: no underflow
  };
  for (const Case& c : cases) {
    Collect<SPresentedItems> push;
    // Set to -1 so that the 0 expected after the call proves it was written.
    int32_t out = -1;
    provider.get_presented_items({c.first, c.end, c.end + 5}, push, out);
    ASSERT_EQ(push.items.size(), 1u);
    // The run keeps the first item that was asked for, even past the length; only the height is
    // clamped. The last 0 says that nothing is folded.
    EXPECT_EQ(push.items[0], (SPresentedItems{c.first, c.height, 0})) << c.first;
    EXPECT_EQ(out, 0);
  }
  Collect<Qel::Text::SAnnotationLimit> limits;
  provider.get_annotation_limits(false, limits);
  provider.get_annotation_limits(true, limits);
  EXPECT_TRUE(limits.items.empty());
}

TEST(TxtNoAnnotationProvider, ListensToItsDataOnlyWhileListened) {
  CountingData data;
  NoAnnotationProvider provider(&data);
  Recorder a, b;
  EXPECT_TRUE(data.listeners.empty());
  provider.add_placement_listener(&a);
  ASSERT_EQ(data.listeners.size(), 1u) << "the first listener makes it listen to its data";
  provider.add_placement_listener(&b);
  EXPECT_EQ(data.listeners.size(), 1u);
  // Fires the event through the single registration the provider made on its data; the provider
  // has to pass it on to both of its listeners.
  data.listeners[0]->data_changed(4, 2, 9);
  EXPECT_EQ(a.changes, (std::vector<Change>{{4, 2, 9}}));
  EXPECT_EQ(b.changes, (std::vector<Change>{{4, 2, 9}}));
  EXPECT_TRUE(provider.remove_placement_listener(&a));
  // One listener is left, so the provider must stay registered with its data. It leaves only after
  // b is removed too.
  EXPECT_EQ(data.listeners.size(), 1u);
  EXPECT_FALSE(provider.remove_placement_listener(&a));
  EXPECT_TRUE(provider.remove_placement_listener(&b));
  EXPECT_TRUE(data.listeners.empty()) << "removing the last one stops it";

  // Pointed at other data while listened to, it moves its registration.
  provider.add_placement_listener(&a);
  CountingData other;
  other.length = 7;
  provider.set_data_provider(&other);
  EXPECT_TRUE(data.listeners.empty());
  ASSERT_EQ(other.listeners.size(), 1u);
  // The length is read from the new data at once: 7 here, against 100 before.
  EXPECT_EQ(provider.get_visual_length(), 7u);
  provider.set_data_provider(nullptr);
  EXPECT_TRUE(other.listeners.empty());
  EXPECT_EQ(provider.get_visual_length(), 0u) << "null shows empty data";
  // Null is replaced by a provider object that stands for empty data, so callers can use the
  // result without a null check.
  EXPECT_NE(provider.get_data_provider(), nullptr);
}

TEST(TxtNoAnnotationProvider, TrivialCoordinates) {
  NoDataProvider none;
  NoAnnotationProvider provider(&none);
  EXPECT_EQ(provider.get_visual_length(), 0u);
  Collect<SPresentedItems> push;
  int32_t out = -1;
  provider.get_presented_items({0, 0, 40}, push, out);
  // Even empty data gives one run, with height 0, so reading the first item is valid.
  EXPECT_EQ(push.items[0].height, 0);

  bool inexact = true;
  VisualCoordinatePtr at = provider.create_coordinate_at_visual(SVisualPosition::of_item(42), 0, &inexact);
  // Starts as true, so the check shows that an exact position resets the flag.
  EXPECT_FALSE(inexact);
  EXPECT_EQ(at->get_position(), 42u);
  EXPECT_EQ(provider.get_visual_position(*at), SVisualPosition::of_item(42)) << "the units it accepts";
  VisualCoordinatePtr data = provider.create_coordinate_at_data(40, 1, 0, nullptr);
  // Compared in both directions, 40 against 42 and back, since the sign must turn around. The null
  // passed above shows that the exactness flag is optional.
  EXPECT_LT(data->compare(*at), 0);
  EXPECT_GT(at->compare(*data), 0);
  VisualCoordinatePtr files =
      provider.create_coordinate(std::make_shared<const std::vector<uint64_t>>(std::vector<uint64_t>{42, 7}));
  // Equal to the coordinate at 42, so the first of the two file positions counts; the second, 7,
  // would have compared as smaller.
  EXPECT_EQ(files->compare(*at), 0);

  EXPECT_STREQ(at->GetClassInfo()->GetClassName(), L"Qel::Text::TrivialVisualCoordinate");
  EXPECT_STREQ(at->GetClassInfo()->GetBaseClassName1(), L"Qel::Text::PermanentVisualCoordinate");
  EXPECT_TRUE(at->IsKindOf(wxCLASSINFO(PermanentVisualCoordinate)));
  EXPECT_STREQ(wxCLASSINFO(PermanentVisualCoordinate)->GetBaseClassName1(), L"wxObject");

  // The empty data ignores everything.
  Recorder r;
  none.add_data_listener(&r);
  EXPECT_FALSE(none.remove_data_listener(&r));
  uint8_t byte = 0x5a;
  none.read(0, 1, &byte);
  none.replace(0, 0, {1, 2});
  // The byte holds a marker value before the read. Finding it unchanged shows that empty data does
  // not touch the caller's buffer.
  EXPECT_EQ(byte, 0x5a);
  EXPECT_EQ(none.get_length(), 0u);
}

namespace {

// A source of limits at the given items; counts its deletions.
class CountingSource final : public Qel::OrderedSource<SAnnotationLimit> {
 public:
  CountingSource(std::vector<int64_t> items, uint32_t kind, int* deleted)
      : m_items(std::move(items)), m_kind(kind), m_deleted(deleted) {}
  // Adds to a counter owned by the test, so a deletion can still be seen when the object is gone,
  // and a second one would show as 2.
  ~CountingSource() override { ++*m_deleted; }
  bool next(SAnnotationLimit& out) override {
    if (m_index >= m_items.size()) return false;
    // Resets the whole limit before setting position and kind, so nothing of an earlier limit
    // remains. The kind tells the test which source a merged limit came from.
    out = SAnnotationLimit();
    out.at = SVisualPosition{m_items[m_index++]};
    out.info.kind = m_kind;
    return true;
  }
  size_t index() const { return m_index; }

 private:
  std::vector<int64_t> m_items;
  uint32_t m_kind;
  int* m_deleted;
  size_t m_index = 0;
};

}  // namespace

TEST(TxtOrderedSourceMixer, MergesInOrderAndOwnsWhenAsked) {
  int deleted[3] = {0, 0, 0};
  // Allocated with new because the mixer is told to own its sources and deletes them itself.
  auto* a = new CountingSource({0x10000, 0x30000, 0x30000}, 0, &deleted[0]);
  auto* b = new CountingSource({0x20000}, 1, &deleted[1]);
  auto* c = new CountingSource({0x10000, 0x30001, 0x50000, 0x60000}, 2, &deleted[2]);
  {
    Qel::OrderedSourceMixer<> mixer({a, b, c}, true);
    std::vector<std::pair<int64_t, uint32_t>> got;
    SAnnotationLimit limit;
    while (got.size() < 5 && mixer.next(limit)) got.push_back({limit.at.value, limit.info.kind});
    // Ties go in source order; the fraction orders within an item.
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, uint32_t>>{
                       {0x10000, 0}, {0x10000, 2}, {0x20000, 1}, {0x30000, 0}, {0x30000, 0}}));
    EXPECT_EQ(deleted[1], 1) << "b ended after its one limit";
    // The fifth limit was the last of a, and a is deleted before the next call. The mixer
    // therefore looks ahead as it hands a limit out, instead of finding the end on the following
    // call.
    EXPECT_EQ(deleted[0], 1) << "a ended with its last one";
    EXPECT_EQ(deleted[2], 0);
    ASSERT_TRUE(mixer.next(limit));
    // 0x30001 is the next larger position after 0x30000: it lies in the same item 3, one fraction
    // unit further on.
    EXPECT_EQ(limit.at.value, 0x30001);
  }
  EXPECT_EQ(deleted[2], 1) << "the rest go with the mixer";
  EXPECT_EQ(deleted[0] + deleted[1], 2) << "each source is deleted once";

  int kept[2] = {0, 0};
  // These sources live on the stack, so the mixer must be told not to own them, or they would be
  // destroyed twice. y is empty from the start, which checks that such a source does not hold up
  // the others.
  CountingSource x({5, 1 << 16}, 0, &kept[0]), y({}, 1, &kept[1]);
  {
    Qel::OrderedSourceMixer<> mixer({&x, &y}, false);
    SAnnotationLimit limit;
    int n = 0;
    while (mixer.next(limit)) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(mixer.next(limit));
  }
  EXPECT_EQ(kept[0] + kept[1], 0) << "a mixer that does not own deletes nothing";

  // With no sources at all the mixer is simply at its end, also when it is asked to own them.
  Qel::OrderedSourceMixer<> empty(std::vector<Qel::OrderedSource<SAnnotationLimit>*>{}, true);
  SAnnotationLimit limit;
  EXPECT_FALSE(empty.next(limit));
}

TEST(TxtOrderedSourceOverIterator, YieldsTheArray) {
  SAnnotationLimit limits[3];
  for (int i = 0; i < 3; ++i) limits[i].at = SVisualPosition::of_item(i);
  // The source is given the array and its count, and the array stays alive for the whole test.
  Qel::OrderedSourceOverIterator<> source(limits, 3);
  SAnnotationLimit out;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(source.next(out));
    EXPECT_EQ(out, limits[i]);
  }
  EXPECT_FALSE(source.next(out));
  // Asked a second time past the end: the answer must stay false and not start over.
  EXPECT_FALSE(source.next(out));
}
