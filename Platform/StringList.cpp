/*
 * Keeps entries as text/object pairs in one vector. When sorted_ is set, Add becomes an ordered
 * insert placed by binary search, and edits that name a position are refused. Every text
 * comparison goes through CompareStrings, so case_sensitive_ governs both order and lookup, and
 * changing it on a sorted list re-sorts. Attached objects are deleted only through FreeObject when
 * owns_objects_ is set: by Delete, Clear, PutObject replacing an object, and the destructor.
 * Name=value access splits each text at its first name_value_separator_.
 */
#include "StringList.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "Exception.h"

namespace {

// ASCII-only folding: the process locale must never change how protocol
// text compares (under a Turkish locale toupper('i') is not 'I').
inline unsigned char FoldUpper(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Subtracts 32 only for 'a'..'z'; bytes above 127 are left as they are.
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

// Bytes compare as unsigned, so 0xE9 sorts after 'z'. When one text is a prefix of the other, the
// shorter sorts first: "AB" < "ABC".
int CompareBytes(std::string_view a, std::string_view b, bool fold) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = fold ? FoldUpper(a[i]) : static_cast<unsigned char>(a[i]);
    const unsigned char y = fold ? FoldUpper(b[i]) : static_cast<unsigned char>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.size() == b.size()) {
    return 0;
  }
  return a.size() < b.size() ? -1 : 1;
}

constexpr char kDuplicatesNotAllowed[] = "Duplicates not allowed";
constexpr char kSortedListError[] = "Operation not allowed on sorted list";

}  // namespace

TStringList::~TStringList() {
  for (Entry& entry : items_) {
    FreeObject(entry.object);
  }
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

void TStringList::Put(int index, std::string text) {
  if (sorted_) {
    throw EStringListError(kSortedListError);
  }
  CheckIndex(index);
  items_[static_cast<size_t>(index)].text = std::move(text);
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  // The new object is stored before the old one is freed.
  TObject*& slot = items_[static_cast<size_t>(index)].object;
  TObject* previous = slot;
  slot = object;
  // Without this check, attaching the same object again to an owning list would delete the object
  // it now holds.
  if (previous != object) {
    FreeObject(previous);
  }
}

int TStringList::Add(std::string text) { return AddObject(std::move(text), nullptr); }

int TStringList::AddObject(std::string text, TObject* object) {
  if (!sorted_) {
    items_.push_back(Entry{std::move(text), object});
    // Unsorted lists never check for duplicates.
    return Count() - 1;
  }
  int index = 0;
  // Find leaves `index` at the first equal entry, or at the insertion point when nothing is equal.
  if (Find(text, index)) {
    switch (duplicates_) {
      case dupIgnore:
        // The entry stays; the object given with the text replaces its own.
        if (object != nullptr) {
          PutObject(index, object);
        }
        return index;
      case dupError:
        throw EStringListError(kDuplicatesNotAllowed);
      case dupAccept:
        // After the equal entries, so equal texts keep the order they came in.
        while (index < Count() && CompareStrings(items_[static_cast<size_t>(index)].text, text) == 0) {
          ++index;
        }
        break;
    }
  }
  items_.insert(items_.begin() + index, Entry{std::move(text), object});
  return index;
}

void TStringList::Insert(int index, std::string text) { InsertObject(index, std::move(text), nullptr); }

void TStringList::InsertObject(int index, std::string text, TObject* object) {
  if (sorted_) {
    throw EStringListError(kSortedListError);
  }
  // Count itself is a valid index and appends.
  if (index < 0 || index > Count()) {
    EStringListError::ThrowIndex(index);
  }
  items_.insert(items_.begin() + index, Entry{std::move(text), object});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  TObject* object = items_[static_cast<size_t>(index)].object;
  // The object is freed after its entry is erased, so the list no longer refers to it when its
  // destructor runs.
  items_.erase(items_.begin() + index);
  FreeObject(object);
}

void TStringList::Clear() {
  std::vector<Entry> removed;
  // Swapping empties the list before any object is freed, so a destructor that looks at the list
  // sees it empty.
  removed.swap(items_);
  for (Entry& entry : removed) {
    FreeObject(entry.object);
  }
}

void TStringList::Exchange(int index1, int index2) {
  if (sorted_) {
    throw EStringListError(kSortedListError);
  }
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

void TStringList::Move(int current_index, int new_index) {
  if (sorted_) {
    throw EStringListError(kSortedListError);
  }
  CheckIndex(current_index);
  // Both indices must name existing entries; new_index is the place in the final order. Move(0, 2)
  // on a,b,c gives b,c,a.
  CheckIndex(new_index);
  if (current_index == new_index) {
    return;
  }
  Entry entry = std::move(items_[static_cast<size_t>(current_index)]);
  items_.erase(items_.begin() + current_index);
  items_.insert(items_.begin() + new_index, std::move(entry));
}

void TStringList::AddStrings(const TStringList& other) {
  if (&other == this) {
    // Adding from itself walks a copy, because AddObject grows items_ while the loop runs, which
    // would invalidate the iteration; each original entry is added once.
    const std::vector<Entry> copy = items_;
    for (const Entry& entry : copy) {
      AddObject(entry.text, owns_objects_ ? nullptr : entry.object);
    }
    return;
  }
  items_.reserve(items_.size() + other.items_.size());
  for (const Entry& entry : other.items_) {
    AddObject(entry.text, owns_objects_ ? nullptr : entry.object);
  }
}

void TStringList::SetCapacity(int capacity) {
  // Zero or negative capacities are ignored.
  if (capacity > 0) {
    items_.reserve(static_cast<size_t>(capacity));
  }
}

int TStringList::IndexOf(const std::string& text) const {
  // Sorted lists search by binary search; with duplicates, Find reports the first of them.
  if (sorted_) {
    int index = 0;
    return Find(text, index) ? index : -1;
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& entry = items_[i].text;
    // The length test is a quick filter, since texts that are equal under ASCII folding always
    // have the same length.
    if (entry.size() == text.size() && CompareStrings(entry, text) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int TStringList::IndexOfObject(const TObject* object) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].object == object) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& text = Strings(index);
  // For example "host=a=b" gives the name "host"; ValueFromIndex gives "a=b".
  const size_t separator = text.find(name_value_separator_);
  return separator == std::string::npos ? std::string() : text.substr(0, separator);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& text = Strings(index);
  const size_t separator = text.find(name_value_separator_);
  // A separator at the very end gives an empty value: "key=" yields "".
  return separator == std::string::npos ? std::string() : text.substr(separator + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& text = items_[i].text;
    // The entry's name is the text before its first separator.
    if (text.find(name_value_separator_) == name.size() &&
        CompareBytes(std::string_view(text).substr(0, name.size()), name, !case_sensitive_) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  const int index = IndexOfName(name);
  // A missing name and an empty value both give an empty string.
  return index >= 0 ? ValueFromIndex(index) : std::string();
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  const int index = IndexOfName(name);
  // An empty value for a name that is absent changes nothing.
  if (value.empty()) {
    if (index >= 0) {
      Delete(index);
    }
    return;
  }
  // The name is stored as passed, so a case-insensitive match takes the new spelling: "Host=a"
  // after SetValue("HOST", "b") becomes "HOST=b".
  std::string text = name + name_value_separator_ + value;
  if (index < 0) {
    Add(std::move(text));
  } else if (sorted_) {
    // The new text may sort elsewhere: take the entry out and add it again.
    TObject* object = items_[static_cast<size_t>(index)].object;
    // Erased directly rather than with Delete, so the object is not freed; it goes back in with
    // the new text.
    items_.erase(items_.begin() + index);
    AddObject(std::move(text), object);
  } else {
    items_[static_cast<size_t>(index)].text = std::move(text);
  }
}

std::string TStringList::Text() const {
  size_t length = 0;
  for (const Entry& entry : items_) {
    // Two bytes per entry for CR LF, so a single reserve fits the result exactly.
    length += entry.text.size() + 2;
  }
  std::string text;
  text.reserve(length);
  for (const Entry& entry : items_) {
    text += entry.text;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(const std::string& text) {
  // Clearing frees owned objects first; an empty `text` leaves the list empty.
  Clear();
  size_t start = 0;
  const size_t length = text.size();
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\r' && text[end] != '\n') {
      ++end;
    }
    Add(text.substr(start, end - start));
    // CR LF counts as one break, while a lone CR or LF counts as one each. "a\r\n\nb" gives "a",
    // "", "b".
    if (end < length && text[end] == '\r' && end + 1 < length && text[end + 1] == '\n') {
      ++end;
    }
    // After a final break `start` reaches the length and the loop stops, so no empty entry is
    // added.
    start = end + 1;
  }
}

void TStringList::SetSorted(bool sorted) {
  if (sorted != sorted_) {
    // Sorting happens before the flag is set. Turning Sorted off keeps the current order.
    if (sorted) {
      Sort();
    }
    sorted_ = sorted;
  }
}

void TStringList::Sort() {
  // stable_sort keeps equal entries in the order they came in, as dupAccept does.
  std::stable_sort(items_.begin(), items_.end(), [this](const Entry& a, const Entry& b) {
    return CompareStrings(a.text, b.text) < 0;
  });
}

bool TStringList::Find(const std::string& text, int& index) const {
  // The first entry not less than `text`, so with duplicates the first of them.
  int low = 0;
  int high = Count();
  while (low < high) {
    // Computed this way so low + high cannot overflow.
    const int middle = low + (high - low) / 2;
    if (CompareStrings(items_[static_cast<size_t>(middle)].text, text) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  index = low;
  // For example, with "a","c" and a search for "b", low ends at 1: the result is false and index
  // is 1.
  return low < Count() && CompareStrings(items_[static_cast<size_t>(low)].text, text) == 0;
}

void TStringList::SetCaseSensitive(bool case_sensitive) {
  if (case_sensitive != case_sensitive_) {
    case_sensitive_ = case_sensitive;
    // Order depends on the case rule, so a sorted list is sorted again. Entries that the new rule
    // makes equal all stay.
    if (sorted_) {
      Sort();
    }
  }
}

void TStringList::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TStringList*>(&source);
  if (other == nullptr) {
    // Other sources go to the base class, which asks the source's AssignTo and by default raises
    // EConvertError.
    TPersistent::Assign(source);
    return;
  }
  // Without this, Clear would wipe the source before copying.
  if (other == this) {
    return;
  }
  // Frees this list's owned objects first. Entries are copied in the source's order without
  // sorting or duplicate checks, and owns_objects_ stays this list's own.
  Clear();
  sorted_ = other->sorted_;
  duplicates_ = other->duplicates_;
  case_sensitive_ = other->case_sensitive_;
  name_value_separator_ = other->name_value_separator_;
  items_.reserve(other->items_.size());
  for (const Entry& entry : other->items_) {
    items_.push_back(Entry{entry.text, owns_objects_ ? nullptr : entry.object});
  }
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareBytes(a, b, !case_sensitive_);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    EStringListError::ThrowIndex(index);
  }
}

void TStringList::FreeObject(TObject* object) {
  if (owns_objects_) {
    // Deleting a null pointer does nothing, so entries without an object are fine.
    delete object;
  }
}
