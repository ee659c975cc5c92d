/*
 * Tests TCollection and TOwnedCollection through an item type that carries one string value. That
 * item counts its live instances, so the fixture's TearDown can check that every item created was
 * destroyed exactly once. Items are made by the factory passed to each collection, so tests cast
 * what Add and Insert return back to TValueItem; AddValue and Values wrap that cast for building
 * and reading lists. TWatchedCollection overrides ItemChanged to log each add and removal with the
 * item's value and index. That log pins down when the hook runs relative to insertion and removal.
 */
#include "Collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "StringList.h"

namespace {

// An item with one value; counts its live instances so tests see frees.
class TValueItem : public TCollectionItem {
 public:
  // The count rises here and falls in the destructor, so TearDown finds it at 0 only if each item
  // was freed exactly once.
  explicit TValueItem(TCollection* collection) : TCollectionItem(collection) { ++live; }
  ~TValueItem() override { --live; }
  // Copies the value only from another TValueItem; any other source goes to the base Assign, which
  // decides that case.
  void Assign(const TPersistent& source) override {
    if (const auto* other = dynamic_cast<const TValueItem*>(&source)) {
      value = other->value;
    } else {
      TCollectionItem::Assign(source);
    }
  }
  std::string value;
  // Shared by every test; TearDown expects it back at zero after each one.
  static inline int live = 0;
};

// Records the ItemChanged calls.
class TWatchedCollection : public TCollection {
 public:
  TWatchedCollection() : TCollection(NkItemFactory<TValueItem>()) {}
  std::vector<std::string> changes;

 protected:
  // Each record is + or -, the item's value, then its index at call time; e.g. an empty item added
  // at 0 gives "+0", and item "x" removed from 0 gives "-x0".
  void ItemChanged(TCollectionItem* item, bool added) override {
    changes.push_back((added ? "+" : "-") + static_cast<TValueItem*>(item)->value +
                      std::to_string(item->Index()));
  }
};

TValueItem* AddValue(TCollection& collection, const std::string& value) {
  // Add returns the base item type; the cast holds only because every collection here is built
  // with NkItemFactory<TValueItem>.
  auto* item = static_cast<TValueItem*>(collection.Add());
  item->value = value;
  return item;
}

std::vector<std::string> Values(const TCollection& collection) {
  std::vector<std::string> values;
  for (int i = 0; i < collection.Count(); ++i) {
    values.push_back(static_cast<TValueItem*>(collection.Items(i))->value);
  }
  return values;
}

class CollectionTest : public ::testing::Test {
 protected:
  // Runs after the test body and its local collections are gone, so items left in a collection on
  // purpose must have been freed by then.
  void TearDown() override { EXPECT_EQ(TValueItem::live, 0) << "items leaked or freed twice"; }
};

TEST_F(CollectionTest, ItemsAreMadeByTheFactoryAndKnowTheirPlace) {
  TCollection collection(NkItemFactory<TValueItem>());
  TValueItem* a = AddValue(collection, "a");
  TValueItem* c = AddValue(collection, "c");
  // Inserting at 1, between a and c, shifts c to index 2, which the Index check below confirms.
  auto* b = static_cast<TValueItem*>(collection.Insert(1));
  b->value = "b";
  EXPECT_EQ(Values(collection), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(a->Collection(), &collection);
  EXPECT_EQ(c->Index(), 2);
  EXPECT_EQ(collection.IndexOf(b), 1);
  EXPECT_EQ(b->DisplayName(), "TValueItem");
  EXPECT_EQ(TValueItem::live, 3);
}

TEST_F(CollectionTest, DeleteAndClearFreeItems) {
  TCollection collection(NkItemFactory<TValueItem>());
  for (const char* value : {"a", "b", "c", "d"}) {
    AddValue(collection, value);
  }
  // Deleting index 1 frees b at once, dropping the live count from 4 to 3.
  collection.Delete(1);
  EXPECT_EQ(Values(collection), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(TValueItem::live, 3);
  collection.Clear();
  EXPECT_EQ(collection.Count(), 0);
  EXPECT_EQ(TValueItem::live, 0);
  // Left in the collection so its destructor must free it; TearDown then sees live back at 0.
  AddValue(collection, "left for the destructor");
}

TEST_F(CollectionTest, IndexOutsideRaisesListError) {
  TCollection collection(NkItemFactory<TValueItem>());
  AddValue(collection, "a");
  // With one item, Items and Delete accept only index 0, while Insert also accepts 1 (the end), so
  // Insert(2) is its first refused index.
  struct Case {
    const char* what;
    std::function<void()> call;
    int index;
  } cases[] = {
      {"Items(1)", [&] { collection.Items(1); }, 1},
      {"Items(-1)", [&] { collection.Items(-1); }, -1},
      {"Delete(1)", [&] { collection.Delete(1); }, 1},
      {"Insert(2)", [&] { collection.Insert(2); }, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    try {
      test.call();
      FAIL() << "no exception";
    } catch (const EListError& error) {
      EXPECT_EQ(error.Message(), "List index out of bounds (" + std::to_string(test.index) + ")");
    }
  }
  // None of the refused calls may change the collection.
  EXPECT_EQ(collection.Count(), 1);
}

TEST_F(CollectionTest, ExtractHandsTheItemOver) {
  TCollection collection(NkItemFactory<TValueItem>());
  AddValue(collection, "a");
  TValueItem* b = AddValue(collection, "b");
  // Extract removes b without freeing it; the returned unique_ptr now owns it and destroys it at
  // the end of the test.
  std::unique_ptr<TCollectionItem> taken = collection.Extract(b);
  ASSERT_EQ(taken.get(), b);
  EXPECT_EQ(b->Collection(), nullptr);
  EXPECT_EQ(b->Index(), -1);
  EXPECT_EQ(collection.Count(), 1);
  // An item no longer in the collection yields nullptr instead of raising.
  EXPECT_EQ(collection.Extract(b), nullptr);
}

TEST_F(CollectionTest, ItemChangedAfterAddAndBeforeRemove) {
  TWatchedCollection collection;
  // The hook fires inside Add, before any value could be set, hence "+0".
  collection.Add();  // value still empty when announced
  collection.Delete(0);
  TValueItem* kept = AddValue(collection, "x");
  // The removal notice comes while the item is still in place, so it reports value x at index 0;
  // reset then frees it.
  collection.Extract(kept).reset();
  EXPECT_EQ(collection.changes, (std::vector<std::string>{"+0", "-0", "+0", "-x0"}));
}

TEST_F(CollectionTest, AssignCopiesItemByItem) {
  TCollection source(NkItemFactory<TValueItem>());
  AddValue(source, "a");
  AddValue(source, "b");
  TCollection target(NkItemFactory<TValueItem>());
  AddValue(target, "old");
  // The old item is dropped and new items are made for a and b, not shared with the source.
  target.Assign(source);
  EXPECT_EQ(Values(target), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(target.Items(0), source.Items(0));
  // Assigning a collection to itself leaves its contents unchanged.
  target.Assign(target);
  EXPECT_EQ(Values(target), (std::vector<std::string>{"a", "b"}));
}

TEST_F(CollectionTest, AssignFromAnUnrelatedClassRaisesConvertError) {
  TCollection collection(NkItemFactory<TValueItem>());
  TStringList list;
  try {
    collection.Assign(list);
    FAIL() << "no exception";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "Cannot assign a TStringList to a TCollection");
  }
}

TEST_F(CollectionTest, OwnedCollectionKnowsItsOwner) {
  TStringList owner;
  TOwnedCollection collection(&owner, NkItemFactory<TValueItem>());
  EXPECT_EQ(collection.Owner(), &owner);
  EXPECT_EQ(collection.Add()->Collection(), &collection);
}

}  // namespace
