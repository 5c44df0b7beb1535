// A growable array of pointers with a cursor. Insertions happen at the
// cursor and every walking lookup moves it, so the order of a list follows
// from the exact sequence of operations performed on it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// The codes are negative so that they can't be mistaken for an index or for the entry counts that
// insertions and removals return.
enum IopListResult : int32_t {
  IOP_LIST_NOT_FOUND = -1,
  IOP_LIST_FULL = -2,
  IOP_LIST_NO_CURSOR = -3,
  IOP_LIST_NO_MEMORY = -4,
};

template <typename T>
class IopPtrList {
public:
  static constexpr int32_t kMaxEntries = 0x4000;
  static constexpr int32_t kGrowStep = 64;

  // A failed allocation leaves spare_ at 0, so the first insertion tries to allocate again.
  explicit IopPtrList(int32_t room = 1024) {
    if (room < 1) room = 1;
    items_ = static_cast<T**>(std::calloc(static_cast<size_t>(room), sizeof(T*)));
    spare_ = items_ ? room : 0;
  }

  // Removes from the end, which needs no shifting. The list doesn't own the items: only the
  // pointer array is freed.
  virtual ~IopPtrList() {
    while (count_ > 0) {
      cursor_ = count_ - 1;
      RemoveCurrent();
    }
    std::free(items_);
  }

  IopPtrList(const IopPtrList&) = delete;
  IopPtrList& operator=(const IopPtrList&) = delete;

  virtual T* ItemAt(int32_t index) { return GetAt(index); }
  virtual int32_t GetCount() { return count_; }

  virtual T* Next() {
    // At the end the cursor stays on the last entry, so Current still returns it after a null.
    if (cursor_ + 1 < count_) {
      ++cursor_;
      return items_[cursor_];
    }
    return nullptr;
  }

  virtual T* Prev() {
    if (cursor_ < 1) {
      cursor_ = 0;
      return nullptr;
    }
    --cursor_;
    return items_[cursor_];
  }

  virtual T* First() {
    cursor_ = 0;
    // Reads the slot even when the list is empty; this relies on unused slots being null, which
    // calloc and RemoveCurrent provide.
    return items_ ? items_[0] : nullptr;
  }

  virtual T* Last() {
    if (count_ <= 0) return nullptr;
    cursor_ = count_ - 1;
    return items_[cursor_];
  }

  virtual T* Current() { return ValidCursor() ? items_[cursor_] : nullptr; }

  virtual T* Find(T* item) {
    int32_t at = IndexOf(item);
    if (at < 0) return nullptr;
    cursor_ = at;
    return item;
  }

  virtual T* GetAt(int32_t index) {
    if (index < 0 || index >= count_) return nullptr;
    cursor_ = index;
    return items_[index];
  }

  // Finds the first of equal pointers and, unlike Find, leaves the cursor alone.
  virtual int32_t IndexOf(T* item) {
    for (int32_t i = 0; i < count_; ++i)
      if (items_[i] == item) return i;
    return -1;
  }

  virtual int32_t InsertAt(T* item) { return Insert(item, false); }

  virtual int32_t InsertAtIndex(T* item, int32_t index) {
    // An index out of range doesn't move the cursor, so the item then goes in before the current
    // entry.
    GetAt(index);
    return InsertAt(item);
  }

  virtual int32_t InsertAfter(T* item) { return Insert(item, true); }

  virtual int32_t Remove(T* item) {
    int32_t remembered = cursor_;
    if (!Find(item)) return IOP_LIST_NOT_FOUND;
    if (cursor_ == remembered) return RemoveCurrent();
    RemoveCurrent();
    // Keeps the cursor on the entry it was on: with the cursor at 5, removing entry 2 moves it to
    // 4, while removing entry 7 leaves it at 5.
    cursor_ = cursor_ < remembered ? remembered - 1 : remembered;
    return 0;
  }

  virtual int32_t RemoveAt(int32_t index) {
    T* item = GetAt(index);
    if (!item && (index < 0 || index >= count_)) return IOP_LIST_NOT_FOUND;
    return Remove(item);
  }

  virtual int32_t RemoveCurrent() {
    if (!ValidCursor()) return IOP_LIST_NO_CURSOR;
    // Removing the last entry steps the cursor back, to -1 when the list becomes empty; otherwise
    // it stays and now marks the following entry.
    if (cursor_ == count_ - 1) {
      items_[cursor_] = nullptr;
      --cursor_;
    } else {
      std::memmove(&items_[cursor_], &items_[cursor_ + 1],
                   static_cast<size_t>(count_ - cursor_ - 1) * sizeof(T*));
    }
    items_[count_ - 1] = nullptr;
    --count_;
    ++spare_;
    return count_;
  }

  virtual int32_t RemoveAll() {
    cursor_ = 0;
    // Ends when the empty list has no valid cursor and RemoveCurrent returns a negative code.
    while (RemoveCurrent() >= 0) {
    }
    return count_;
  }

  int32_t Cursor() const { return cursor_; }

protected:
  bool ValidCursor() const { return cursor_ >= 0 && cursor_ < count_; }

  int32_t Insert(T* item, bool after) {
    if (count_ > 0) {
      if (count_ >= kMaxEntries) return IOP_LIST_FULL;
      if (!ValidCursor()) return IOP_LIST_NO_CURSOR;
    } else {
      count_ = 0;
    }
    if (spare_ == 0) {
      size_t room = static_cast<size_t>(count_) + kGrowStep;
      T** grown = static_cast<T**>(std::calloc(room, sizeof(T*)));
      if (!grown) return IOP_LIST_NO_MEMORY;
      if (items_) std::memcpy(grown, items_, static_cast<size_t>(count_) * sizeof(T*));
      std::free(items_);
      items_ = grown;
      // One of the 64 new slots is used at once. count_ plus spare_ equals the allocated slots:
      // growing at 1024 entries gives 1088.
      spare_ = kGrowStep - 1;
    } else {
      --spare_;
    }
    if (count_ == 0) {
      items_[0] = item;
      cursor_ = 0;
      count_ = 1;
      return count_;
    }
    // With the cursor at 2, the item lands at 2, or at 3 with after. It becomes current, so
    // repeated InsertAt calls reverse the order and InsertAfter calls keep it.
    int32_t at = after ? cursor_ + 1 : cursor_;
    std::memmove(&items_[at + 1], &items_[at], static_cast<size_t>(count_ - at) * sizeof(T*));
    items_[at] = item;
    cursor_ = at;
    ++count_;
    return count_;
  }

  int32_t spare_ = 0;
  T** items_ = nullptr;
  int32_t cursor_ = 0;
  int32_t count_ = 0;
};
