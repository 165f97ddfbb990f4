// A pointer that one thread sets while others read it: an atomic with the
// plain pointer's syntax. It makes the pointer's reads and writes sound;
// what it points to needs its own guard (the owner clears the pointer
// before it frees the object, and readers on other threads copy what they
// need instead of keeping the pointer).
#pragma once

#include <atomic>

template <class T>
class TAtomicPtr {
public:
  TAtomicPtr(T* p = nullptr) : FPtr(p) {} // NOLINT: converts like the pointer it stands for
  TAtomicPtr(const TAtomicPtr&) = delete;
  TAtomicPtr& operator=(const TAtomicPtr&) = delete;
  TAtomicPtr& operator=(T* p) {
    FPtr.store(p, std::memory_order_release);
    return *this;
  }
  operator T*() const { return FPtr.load(std::memory_order_acquire); } // NOLINT
  T* operator->() const { return FPtr.load(std::memory_order_acquire); }
  T* get() const { return FPtr.load(std::memory_order_acquire); }

private:
  std::atomic<T*> FPtr;
};
