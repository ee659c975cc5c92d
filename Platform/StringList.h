// Ordered lists of 8-bit texts, each entry with an optional attached object,
// with name=value access and splitting of text at line breaks. Letter case
// is compared over the 26 ASCII letters only, whatever the process locale.
// Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "Persistent.h"

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TPersistent {
 public:
  TStringList() = default;
  // Frees the attached objects when OwnsObjects is set.
  ~TStringList() override;

  int Count() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  // Entry access; EStringListError "List index out of bounds (%d)" outside 0..Count-1.
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  // Replaces the text of entry `index`, keeping its object; EStringListError
  // "Operation not allowed on sorted list" when Sorted.
  void Put(int index, std::string text);
  TObject* Objects(int index) const;
  // Attaches `object` to entry `index`; with OwnsObjects the previous object is freed.
  void PutObject(int index, TObject* object);

  // Appends (or, when Sorted, inserts in order) and returns the index. With
  // Sorted, Duplicates decides about an equal entry: dupIgnore returns its
  // index without adding, dupError raises EStringListError "Duplicates not
  // allowed", dupAccept inserts after the equal entries.
  int Add(std::string text);
  // Add with an attached object; when dupIgnore keeps an equal entry, the
  // object replaces that entry's (as PutObject).
  int AddObject(std::string text, TObject* object);
  // Inserts at `index` (0..Count); EStringListError "Operation not allowed on
  // sorted list" when Sorted.
  void Insert(int index, std::string text);
  void InsertObject(int index, std::string text, TObject* object);
  // Removes entry `index` (freeing its object when OwnsObjects).
  void Delete(int index);
  // Removes every entry (freeing the objects when OwnsObjects).
  void Clear();
  // Swap two entries, or move one to `new_index` (0..Count-1); both raise
  // "Operation not allowed on sorted list" when Sorted.
  void Exchange(int index1, int index2);
  void Move(int current_index, int new_index);
  // Adds the texts of `other` and, unless this list owns its objects (it
  // would free them a second time), their objects.
  void AddStrings(const TStringList& other);
  void SetCapacity(int capacity);

  // First entry equal to `text` (ASCII case-insensitive unless CaseSensitive); -1 if none.
  int IndexOf(const std::string& text) const;
  int IndexOfObject(const TObject* object) const;

  // name=value access with NameValueSeparator ('=' by default).
  // The name of entry `index`: the text before the first separator (empty without one).
  std::string Names(int index) const;
  // The text after the first separator of entry `index`.
  std::string ValueFromIndex(int index) const;
  // First entry whose name equals `name` (ASCII case-insensitive unless CaseSensitive).
  int IndexOfName(const std::string& name) const;
  // The value of the first entry named `name`; empty when there is none.
  std::string Values(const std::string& name) const;
  // Replaces the value of entry `name`, appends "name=value" when missing,
  // and deletes the entry when `value` is empty. A sorted list moves the
  // changed entry to its new place.
  void SetValue(const std::string& name, const std::string& value);

  // All entries, each followed by CR LF.
  std::string Text() const;
  // Replaces the entries by the lines of `text`, split at CR LF, LF or a lone
  // CR; a final line break does not add an empty entry.
  void SetText(const std::string& text);

  // Sorted lists keep their entries in ascending order (ASCII case-insensitive
  // unless CaseSensitive) and find entries by binary search.
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  // Sorts the entries; equal ones keep their order.
  void Sort();
  // Binary search of a sorted list: true when found; `index` receives the
  // position of the (first) equal entry or where it would be inserted.
  bool Find(const std::string& text, int& index) const;

  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool case_sensitive);
  char NameValueSeparator() const { return name_value_separator_; }
  void SetNameValueSeparator(char separator) { name_value_separator_ = separator; }
  bool OwnsObjects() const { return owns_objects_; }
  void SetOwnsObjects(bool owns) { owns_objects_ = owns; }

  // From another TStringList: copies texts, objects (unless this list owns
  // its objects, see AddStrings), Sorted, Duplicates, CaseSensitive and
  // NameValueSeparator. EConvertError from any other class.
  void Assign(const TPersistent& source) override;

 protected:
  // Compares two texts the way this list does (case rule); <0, 0, >0.
  int CompareStrings(const std::string& a, const std::string& b) const;

 private:
  struct Entry {
    std::string text;
    TObject* object = nullptr;
  };
  void CheckIndex(int index) const;
  void FreeObject(TObject* object);

  std::vector<Entry> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
  bool case_sensitive_ = false;
  char name_value_separator_ = '=';
  bool owns_objects_ = false;
};
