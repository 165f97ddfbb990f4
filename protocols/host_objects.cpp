/*
 * Maps growing numbers to shared objects under one mutex. A lookup returns its own shared_ptr, so
 * a later Withdraw removes the number without destroying an object still in use.
 */
#include "protocols/host_objects.h"

THostObjects& THostObjects::Instance() {
  static THostObjects objects;
  return objects;
}

int64_t THostObjects::Add(std::shared_ptr<THostObject> Object) {
  std::lock_guard guard(FLock);
  const int64_t number = FNext++;
  FObjects.emplace(number, std::move(Object));
  return number;
}

bool THostObjects::Withdraw(int64_t Number) {
  std::lock_guard guard(FLock);
  return FObjects.erase(Number) > 0;
}

std::shared_ptr<THostObject> THostObjects::FindObject(int64_t Number) const {
  std::lock_guard guard(FLock);
  const auto it = FObjects.find(Number);
  return it == FObjects.end() ? nullptr : it->second;
}
