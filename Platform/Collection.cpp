/*
 * Keeps an ordered vector of uniquely owned items, each made by the stored factory and linked back
 * through collection_. Insert calls ItemChanged after placing an item; Delete and Extract call it
 * before the item leaves the vector, and Clear and Assign go through Delete and Add.
 */
#include "Collection.h"

#include <utility>

#include "Exception.h"

int TCollectionItem::Index() const {
  return collection_ != nullptr ? collection_->IndexOf(this) : -1;
}

TCollection::TCollection(ItemFactory factory) : factory_(std::move(factory)) {
  NK_ASSERT(factory_);
}

TCollection::~TCollection() {
  // Each item leaves the list before it is freed, so an item's destructor
  // never finds itself (or an item freed before it) in the collection.
  while (!items_.empty()) {
    std::unique_ptr<TCollectionItem> item = std::move(items_.back());
    items_.pop_back();
  }
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  // Count itself is allowed, so Insert(Count()) appends: with 3 items, index 3 appends and 4
  // throws.
  if (index < 0 || index > Count()) {
    EListError::ThrowIndex(index);
  }
  std::unique_ptr<TCollectionItem> item = factory_(this);
  NK_ASSERT(item != nullptr);
  item->collection_ = this;
  TCollectionItem* inserted = item.get();
  items_.insert(items_.begin() + index, std::move(item));
  // The hook runs once the item sits at its index, so a handler can find it through Items and
  // IndexOf.
  ItemChanged(inserted, true);
  return inserted;
}

void TCollection::Delete(int index) {
  // Items checks the range, so a bad index throws before the hook runs.
  TCollectionItem* item = Items(index);
  ItemChanged(item, false);
  // The moved-out item is freed only when the function returns, after it has left the vector.
  std::unique_ptr<TCollectionItem> removed = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
}

void TCollection::Clear() {
  while (!items_.empty()) {
    Delete(Count() - 1);
  }
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) {
    EListError::ThrowIndex(index);
  }
  return items_[static_cast<size_t>(index)].get();
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* item) {
  const int index = IndexOf(item);
  if (index < 0) {
    return nullptr;
  }
  ItemChanged(item, false);
  std::unique_ptr<TCollectionItem> extracted = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  // Cleared so that the extracted item's Index answers -1.
  extracted->collection_ = nullptr;
  return extracted;
}

void TCollection::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TCollection*>(&source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Assigning to itself would Clear the source before copying it, leaving nothing.
  if (other == this) {
    return;
  }
  Clear();
  for (const auto& source_item : other->items_) {
    Add()->Assign(*source_item);
  }
}

void TCollection::ItemChanged(TCollectionItem* /*item*/, bool /*added*/) {}
