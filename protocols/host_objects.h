// Numbers for the host's objects.
//
// A host that embeds the player hands it one of its objects (a stream, a
// capture source) by a decimal number inside the input URL ("stream:7.mp4").
// The host registers the object here and gets its number; the schemes that
// read such URLs resolve the number here, and only to an object of the kind
// they serve that is still registered. Numbers are never reused, so a
// withdrawn number stays dead. The registry shares ownership: an input that
// opened an object keeps it alive until the input is closed, even when the
// host withdraws it meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

// The base of every object a host can register.
class THostObject {
public:
  virtual ~THostObject() = default;
};

class THostObjects {
public:
  static THostObjects& Instance();

  // Registers Object and returns its number (1 or more).
  int64_t Add(std::shared_ptr<THostObject> Object);
  // Withdraws a number; false when it designated nothing.
  bool Withdraw(int64_t Number);
  // The object a number designates when it is of type T, or null.
  template <typename T>
  std::shared_ptr<T> Find(int64_t Number) const {
    return std::dynamic_pointer_cast<T>(FindObject(Number));
  }

private:
  std::shared_ptr<THostObject> FindObject(int64_t Number) const;

  mutable std::mutex FLock; // guards FObjects and FNext
  std::unordered_map<int64_t, std::shared_ptr<THostObject>> FObjects;
  int64_t FNext = 1;
};
