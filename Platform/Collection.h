// Collections: ordered lists of items that the collection creates and owns.
// Items are made by the collection's item factory, so a collection always
// holds items of its item class. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Persistent.h"

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  // Records the collection the item is made for (may be null); the item is
  // inserted by TCollection::Add/Insert after its construction.
  explicit TCollectionItem(TCollection* collection) : collection_(collection) {}
  ~TCollectionItem() override = default;

  TCollection* Collection() const { return collection_; }
  // Position in the collection; -1 when the item belongs to none.
  int Index() const;
  // Text shown for the item; the default is the class name.
  virtual std::string DisplayName() const { return ClassName(); }

 private:
  friend class TCollection;
  TCollection* collection_;
};

class TCollection : public TPersistent {
 public:
  using ItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;

  explicit TCollection(ItemFactory factory);
  ~TCollection() override;  // frees every item (last first)

  // Creates a new item with the factory and appends it.
  TCollectionItem* Add();
  // Creates a new item and inserts it at `index` (0..Count).
  TCollectionItem* Insert(int index);
  // Frees the item at `index`; EListError outside 0..Count-1.
  void Delete(int index);
  // Frees every item.
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  // The item at `index`; EListError "List index out of bounds (%d)" outside.
  TCollectionItem* Items(int index) const;
  // Position of `item`, -1 when it is not in this collection.
  int IndexOf(const TCollectionItem* item) const;
  // Removes `item` from the collection without freeing it; the caller owns it.
  std::unique_ptr<TCollectionItem> Extract(TCollectionItem* item);

  // From another collection: frees every item, then adds one new item per
  // source item and Assigns the source item into it.
  void Assign(const TPersistent& source) override;

 protected:
  // Called after an item was added (opInsert) and before one is removed (opRemove).
  virtual void ItemChanged(TCollectionItem* item, bool added);

 private:
  ItemFactory factory_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
};

// A collection that belongs to a persistent owner (for example a server's bindings).
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* owner, ItemFactory factory)
      : TCollection(std::move(factory)), owner_(owner) {}
  TPersistent* Owner() const { return owner_; }

 private:
  TPersistent* owner_;
};

// Factory helper: `NkItemFactory<TNkSocketHandle>()` makes items of that class.
template <class Item>
TCollection::ItemFactory NkItemFactory() {
  return [](TCollection* collection) -> std::unique_ptr<TCollectionItem> {
    return std::make_unique<Item>(collection);
  };
}
