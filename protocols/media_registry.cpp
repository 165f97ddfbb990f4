/*
 * Keeps three name-keyed tables of callbacks behind one mutex, with the shared work done by the
 * templates below. Registering adds or replaces an entry, and finding one copies it out under the
 * lock. The caller therefore runs the callbacks with the lock released, and they may use the
 * registry themselves. Names are compared exactly, including case.
 */
#include "protocols/media_registry.h"

#include <algorithm>

namespace {

template <typename T>
bool FindByName(std::mutex& lock, const std::vector<T>& list, const std::string& name, T& out) {
  std::lock_guard guard(lock);
  auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.Name == name; });
  if (it == list.end())
    return false;
  // Copies while the lock is held, since a later registration may move or overwrite the element.
  // Without a match, out keeps its old value.
  out = *it;
  return true;
}

template <typename T>
std::vector<std::string> Names(std::mutex& lock, const std::vector<T>& list) {
  std::lock_guard guard(lock);
  std::vector<std::string> names;
  for (const T& e : list)
    names.push_back(e.Name);
  return names;
}

template <typename T>
void AddOrReplace(std::mutex& lock, std::vector<T>& list, T entry) {
  std::lock_guard guard(lock);
  // A replaced entry keeps its place, so the order of names stays that of first registration.
  auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.Name == entry.Name; });
  if (it != list.end())
    *it = std::move(entry);
  else
    list.push_back(std::move(entry));
}

} // namespace

TMediaRegistry& TMediaRegistry::Instance() {
  static TMediaRegistry registry;
  return registry;
}

void TMediaRegistry::RegisterProtocol(TCustomProtocol protocol) { AddOrReplace(FLock, FProtocols, std::move(protocol)); }
void TMediaRegistry::RegisterInputFormat(TCustomInputFormat format) { AddOrReplace(FLock, FInputFormats, std::move(format)); }
void TMediaRegistry::RegisterOutputFormat(TCustomOutputFormat format) { AddOrReplace(FLock, FOutputFormats, std::move(format)); }

bool TMediaRegistry::FindProtocol(const std::string& name, TCustomProtocol& out) const {
  return FindByName(FLock, FProtocols, name, out);
}

bool TMediaRegistry::FindProtocolForUrl(const std::string& url, TCustomProtocol& out) const {
  const auto colon = url.find(':');
  // "stream:7.mp4" has its colon at 6 and looks up "stream"; a URL without a colon, or starting
  // with one, finds nothing.
  return colon != std::string::npos && colon > 0 && FindProtocol(url.substr(0, colon), out);
}

bool TMediaRegistry::FindInputFormat(const std::string& name, TCustomInputFormat& out) const {
  return FindByName(FLock, FInputFormats, name, out);
}

bool TMediaRegistry::FindOutputFormat(const std::string& name, TCustomOutputFormat& out) const {
  return FindByName(FLock, FOutputFormats, name, out);
}

std::vector<std::string> TMediaRegistry::ProtocolNames() const { return Names(FLock, FProtocols); }
std::vector<std::string> TMediaRegistry::InputFormatNames() const { return Names(FLock, FInputFormats); }
std::vector<std::string> TMediaRegistry::OutputFormatNames() const { return Names(FLock, FOutputFormats); }

void TMediaRegistry::Clear() {
  // One lock covers the three tables, so no lookup falls between their clearing. Copies handed out
  // earlier stay usable.
  std::lock_guard guard(FLock);
  FProtocols.clear();
  FInputFormats.clear();
  FOutputFormats.clear();
}
