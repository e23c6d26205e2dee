/*
 * Covers a doubly linked list and two reference-counting smart pointers. Most list checks go
 * through values, which walks the links in both directions, so an edit that sets only one of two
 * links shows up at the next call. Counted and BudgetAllocator report to ints owned by the test,
 * which lets it observe deletions and force allocation failures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/qel_list.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "platform/compiler_warnings.h"

namespace {

template <class T, class A>
std::vector<T> values(const CQELList<T, A>& list) {
  std::vector<T> out;
  for (const T& v : list) out.push_back(v);
  // Walk back from the tail as well: the links must agree.
  std::vector<T> back;
  for (auto* n = list.tail(); n; n = n->previous) back.insert(back.begin(), n->value);
  EXPECT_EQ(out, back);
  EXPECT_EQ(out.size(), list.count());
  return out;
}

TEST(CQELList, EraseMiddleAndTail) {
  CQELList<std::string> list;
  list.push_back("a");
  auto* b = list.push_back("b");
  list.push_back("c");
  // The returned iterator stands on the node after the removed one and has to stay usable for the
  // insert_before further down.
  auto next = list.erase(b);
  ASSERT_FALSE(next.is_end());
  EXPECT_EQ(*next, "c");
  EXPECT_EQ(values(list), (std::vector<std::string>{"a", "c"}));

  list.insert_before(next, "b");
  EXPECT_EQ(list.erase(list.last()), list.end());  // the tail moves back
  EXPECT_EQ(*list.last(), "b");
  EXPECT_EQ(values(list), (std::vector<std::string>{"a", "b"}));
  list.erase(list.begin());
  list.erase(list.begin());
  EXPECT_TRUE(list.is_empty());
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
}

TEST(CQELList, FrontNodesCopiesAndClear) {
  CQELList<int> list;
  for (int i = 1; i <= 3; ++i) list.push_back(i);
  list.push_front(0);
  list.append_node(list.new_node(4));
  list.insert_before(list.end(), 5);
  EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  CQELList<int> copy;
  copy.push_back(99);
  copy = list;
  EXPECT_EQ(values(copy), values(list));
  CQELList<int> moved(std::move(copy));
  EXPECT_TRUE(copy.is_empty());
  EXPECT_EQ(moved.count(), 6u);

  // unlink takes the node out without freeing it: the caller owns it, may still read its value,
  // and has to hand it to delete_node.
  auto* node = list.unlink(list.begin());
  EXPECT_EQ(node->value, 0);
  list.delete_node(node);
  list.clear();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.begin(), list.end());
  list.push_back(7);
  EXPECT_EQ(values(list), (std::vector<int>{7}));
}

// Allocator that fails when its budget is spent.
template <class T>
struct BudgetAllocator {
  using value_type = T;
  // Copies of the allocator, also those for another element type, point to the same int and so
  // spend one common budget.
  int* budget;
  explicit BudgetAllocator(int* b) : budget(b) {}
  template <class U>
  BudgetAllocator(const BudgetAllocator<U>& o) : budget(o.budget) {}
  T* allocate(size_t n) {
    // The budget counts calls, not elements, and drops on a failed call too, so it can go below
    // zero.
    if ((*budget)-- <= 0) throw std::bad_alloc();
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
};

TEST(CQELList, AllocationFailureLeavesTheListUnchanged) {
  int budget = 2;
  using List = CQELList<std::string, BudgetAllocator<CQELListNode<std::string>>>;
  List list{BudgetAllocator<CQELListNode<std::string>>(&budget)};
  list.push_back("one");
  list.push_back("two");
  EXPECT_THROW(list.push_back("three"), std::bad_alloc);
  EXPECT_THROW(list.push_front("zero"), std::bad_alloc);
  EXPECT_EQ(values(list), (std::vector<std::string>{"one", "two"}));
  List other{BudgetAllocator<CQELListNode<std::string>>(&budget)};
  budget = 1;
  other.push_back("kept");
  // Pays for one of the two nodes the copy needs, so the assignment fails halfway. The old content
  // must survive, which means it may be dropped only after the whole copy exists.
  budget = 1;
  EXPECT_THROW(other = list, std::bad_alloc);
  EXPECT_EQ(values(other), (std::vector<std::string>{"kept"}));
}

// A counted object in the manner of runnables: the pointer holds counter 0.
struct Counted : Qel::RefCounted<Counted, Qel::RefForm::plain> {
  // Starts at -1 so that a later 0 shows that a counting call was made.
  int last_index = -1;
  int* deleted;
  explicit Counted(int* d) : deleted(d) {}
  virtual ~Counted() { ++*deleted; }
  int count() const { return ref_load(); }
  virtual void add_reference(int index) {
    last_index = index;
    ref_add();
  }
  virtual bool release(int index) {
    last_index = index;
    return ref_release();
  }
  // What the pointer calls: counter 0.
  void add_reference() { add_reference(0); }
  bool release() { return release(0); }
};

// A counted object without counter indexes.
struct Plain {
  int count = 0;
  void add_reference() { ++count; }
  // Counts without deleting, since the object lives on the test's stack.
  void release() { --count; }
};

// At -O2 GCC 12 takes the self-assignments below for uses of the object
// after a delete it only imagines.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wuse-after-free")
TEST(QelSmartPtr, CountsReferences) {
  int deleted = 0;
  Counted* raw = new Counted(&deleted);
  {
    QelSmartPtr<Counted> a(raw);
    EXPECT_EQ(raw->count(), 1);
    EXPECT_EQ(raw->last_index, 0);
    QelSmartPtr<Counted> b(a);
    EXPECT_EQ(raw->count(), 2);
    QelSmartPtr<Counted>& same = b;
    b = same;  // self-assignment keeps the object
    // Assigning the raw pointer already held is a self-assignment as well, and the count must stay
    // at 2.
    a = a.get();
    EXPECT_EQ(raw->count(), 2);
    QelSmartPtr<Counted> c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(raw->count(), 2);
    c.reset();
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(raw->count(), 1);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);

  // Assignment takes the new reference before it drops the old one.
  Counted* other = new Counted(&deleted);
  // other has no reference yet. The assignment below gives it its first and releases the only one
  // of this second object, which deletes it.
  QelSmartPtr<Counted> p(new Counted(&deleted));
  p = other;
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(p.get(), other);
  p = QelSmartPtr<Counted>();
  EXPECT_EQ(deleted, 3);

  Plain plain;
  {
    QelSerializableSmartPtr<Plain> s(&plain), t(s);
    EXPECT_EQ(plain.count, 2);
    EXPECT_EQ(QelSerializableSmartPtr<Plain>::Hash()(s), QelSerializableSmartPtr<Plain>::Hash()(t));
  }
  EXPECT_EQ(plain.count, 0);
}
BIVANE_GCC12_FALSE_WARNING_END

TEST(CQELList, ClearingReleasesCountedValues) {
  // Declared before the pointers so that it outlives them: kept deletes the last object at the end
  // of the scope, and the destructor still writes here.
  int deleted = 0;
  CQELList<QelSmartPtr<Counted>> list;
  for (int i = 0; i < 3; ++i) list.push_back(QelSmartPtr<Counted>(new Counted(&deleted)));
  QelSmartPtr<Counted> kept = *list.begin();
  list.clear();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(kept->count(), 1);
}

}  // namespace
