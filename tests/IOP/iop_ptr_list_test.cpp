// Cursor and insertion rules of the pointer lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop_cap_list.h"

namespace {

struct Item {
  char name;
};

using List = IopPtrList<Item>;

// Reads the order and puts the cursor back where it was.
std::string Order(List& list) {
  // The cursor is read before the walk so that GetAt can put it back. The tests call this between
  // insertions, and a moved cursor would change where the next entry lands.
  int32_t cursor = list.Cursor();
  std::string out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out += list.ItemAt(i)->name;
  list.GetAt(cursor);
  return out;
}

// Only the id varies between these entries; the 6 is what GetCapItemType later answers. The object
// is on the heap, and the test deletes it, through DeleteAll or after RemoveCap.
IopCapOneValue* Cap(uint32_t id) { return new IopCapOneValue(id, 1, 6, 0, 0, 0, 1, 1, 1, 1); }

std::vector<uint32_t> Ids(IopCapList& list) {
  std::vector<uint32_t> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(list.ItemAt(i)->id);
  return ids;
}

// Last moves the cursor to the final entry, so RemoveCurrent takes out exactly the one just
// returned. Removal only unlinks it, hence the separate delete. The loop ends when Last answers
// null on the empty list.
void DeleteAll(IopCapList& list) {
  while (IopCap* cap = list.Last()) {
    list.RemoveCurrent();
    delete cap;
  }
}

}  // namespace

TEST(IopPtrList, InsertionsFollowTheCursor) {
  Item a{'A'}, b{'B'}, c{'C'}, d{'D'}, e{'E'};
  // The 4 is a starting size and no limit, since the list ends this test with six entries.
  List list(4);
  // Each InsertAt goes in front of the current entry, becomes current itself and returns the new
  // count, so A, B, C end up as C B A.
  EXPECT_EQ(list.InsertAt(&a), 1);
  EXPECT_EQ(list.InsertAt(&b), 2);
  EXPECT_EQ(list.InsertAt(&c), 3);
  EXPECT_EQ(Order(list), "CBA");

  EXPECT_EQ(list.InsertAfter(&d), 4);  // after the current C, and D becomes current
  EXPECT_EQ(Order(list), "CDBA");
  EXPECT_EQ(list.Current(), &d);
  EXPECT_EQ(list.InsertAtIndex(&e, 3), 5);
  EXPECT_EQ(Order(list), "CDBEA");
  // The same pointer may be in the list twice. With the cursor on E, the second E goes in front of
  // the first.
  EXPECT_EQ(list.InsertAtIndex(&e, 99), 6);  // an invalid index keeps the cursor (on E)
  EXPECT_EQ(Order(list), "CDBEEA");
}

TEST(IopPtrList, WalkingMovesTheCursor) {
  Item a{'A'}, b{'B'}, c{'C'};
  List list;
  list.InsertAt(&c);
  list.InsertAt(&b);
  list.InsertAt(&a);  // A B C
  EXPECT_EQ(list.First(), &a);
  EXPECT_EQ(list.Next(), &b);
  EXPECT_EQ(list.Next(), &c);
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.Current(), &c);  // the cursor stays on the last entry
  EXPECT_EQ(list.Prev(), &b);
  EXPECT_EQ(list.Prev(), &a);
  EXPECT_EQ(list.Prev(), nullptr);
  EXPECT_EQ(list.Cursor(), 0);
  EXPECT_EQ(list.GetAt(3), nullptr);
  EXPECT_EQ(list.Cursor(), 0);
  EXPECT_EQ(list.Last(), &c);
  EXPECT_EQ(list.IndexOf(&a), 0);
  EXPECT_EQ(list.Cursor(), 2);  // IndexOf leaves the cursor
  // Find moves the cursor to its match, here from 2 to 1.
  EXPECT_EQ(list.Find(&b), &b);
  EXPECT_EQ(list.Cursor(), 1);
}

TEST(IopPtrList, Removals) {
  Item a{'A'}, b{'B'}, c{'C'}, x{'X'};
  List list;
  EXPECT_EQ(list.RemoveCurrent(), IOP_LIST_NO_CURSOR);
  EXPECT_EQ(list.RemoveAll(), 0);
  EXPECT_EQ(list.First(), nullptr);

  list.InsertAt(&a);
  EXPECT_EQ(list.RemoveCurrent(), 0);
  EXPECT_EQ(list.Cursor(), -1);
  EXPECT_EQ(list.InsertAt(&b), 1);  // an empty list takes the entry at 0
  EXPECT_EQ(Order(list), "B");

  list.InsertAt(&a);
  // The cursor is on A after the insertion, so without this step C would land between A and B.
  list.Last();
  list.InsertAfter(&c);  // A B C
  EXPECT_EQ(list.Remove(&x), IOP_LIST_NOT_FOUND);
  // With the cursor on C at index 2, removing A shifts C to index 1 and the cursor follows it.
  // Remove returns the index the entry had.
  list.GetAt(2);
  EXPECT_EQ(list.Remove(&a), 0);  // the cursor comes back, one lower
  EXPECT_EQ(Order(list), "BC");
  EXPECT_EQ(list.Current(), &c);
  EXPECT_EQ(list.Remove(&c), 1);  // removed where the cursor was
  EXPECT_EQ(list.Cursor(), 0);
  EXPECT_EQ(list.RemoveAt(5), IOP_LIST_NOT_FOUND);
  EXPECT_EQ(list.RemoveAt(0), 0);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(IopPtrList, GrowsAndStopsAtTheLimit) {
  Item item{'I'};
  List list(1);
  // Starting from a size of 1 forces the list to grow. The limit is inclusive: the insertion that
  // makes the count kMaxEntries still succeeds.
  for (int32_t i = 0; i < List::kMaxEntries; ++i) ASSERT_EQ(list.InsertAt(&item), i + 1);
  EXPECT_EQ(list.InsertAt(&item), IOP_LIST_FULL);
  EXPECT_EQ(list.InsertAfter(&item), IOP_LIST_FULL);
  EXPECT_EQ(list.GetCount(), List::kMaxEntries);
}

TEST(IopCapList, FailedLookupPutsTheNextInsertBeforeTheLastEntry) {
  IopCapList list;
  list.InsertCap(Cap(3));
  list.InsertCap(Cap(2));
  list.InsertCap(Cap(1));  // 1 2 3
  // The failed search leaves the cursor on 3, the last entry, so 4 goes in front of it.
  EXPECT_EQ(list.FindCap(9), nullptr);
  list.InsertCap(Cap(4));
  EXPECT_EQ(Ids(list), (std::vector<uint32_t>{1, 2, 4, 3}));

  // Removing and inserting at once keeps the place.
  delete list.RemoveCap(2);
  // Removing 2 made 4 the current entry, so 5 lands in front of 4.
  list.InsertCap(Cap(5));
  EXPECT_EQ(Ids(list), (std::vector<uint32_t>{1, 5, 4, 3}));
  EXPECT_EQ(list.GetCapItemType(5), 6);
  EXPECT_EQ(list.GetCapFlags(77), 0);
  EXPECT_EQ(list.SetCapFlags(5, 2), 0);
  EXPECT_EQ(list.GetCapFlags(5), 2);
  EXPECT_EQ(list.SetCapContainer(77, 2), -1);
  DeleteAll(list);
}

TEST(IopPaperList, CopiesAndLookups) {
  IopPaperList list;
  IopPaperSize a4(1);
  a4.flag = 7;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.AddCopy(a4), 0);
  EXPECT_EQ(list.AddCopy(IopPaperSize(3)), 0);
  // The newer copy stands in front, so size 3 is at index 0 and A4 at index 1.
  EXPECT_EQ(list.ItemAt(0)->id, 3u);
  EXPECT_EQ(list.ItemAt(1)->flag, 0);  // the copy's flag stays 0
  EXPECT_STREQ(list.ItemAt(1)->name, "A4");
  // Lookups compare ids, so a fresh object with the same id matches.
  EXPECT_TRUE(list.ContainsId(IopPaperSize(1)));
  EXPECT_FALSE(list.ContainsId(IopPaperSize(4)));
  EXPECT_EQ(list.FindPaper(3)->id, 3u);
  EXPECT_EQ(list.RemovePaper(IopPaperSize(4)), -1);
  EXPECT_EQ(list.RemovePaper(IopPaperSize(3)), 0);
  EXPECT_EQ(list.GetCount(), 1);
  list.DeleteAll();
  EXPECT_TRUE(list.IsEmpty());
}
