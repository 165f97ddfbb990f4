/*
 * Holds the managers in a vector in order of arrival and decides which messages may add, refresh
 * or drop one. Heard carries the main rules: a known identity must match its source, and a new one
 * needs a free place or, when protected, one that MakeRoom clears. Silent only names stale
 * entries; Remove takes them out.
 */
#include "app/sharing/discovery_table.h"

#include <algorithm>
#include <map>

namespace {

// Port 0 marks an entry made by AddForLink, which matches any port on its address until Heard
// stores the first one.
bool SameSource(const TDiscoveryEntry& E, const QHostAddress& From, uint16_t FromPort) {
  return E.Address == From && (E.UdpPort == 0 || E.UdpPort == FromPort);
}

} // namespace

// The pointer goes into the vector, so adding or removing an entry can invalidate it.
TDiscoveryEntry* TDiscoveryTable::Find(const QByteArray& Id) {
  const auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TDiscoveryEntry& E) { return E.Id == Id; });
  return it == FEntries.end() ? nullptr : &*it;
}

const TDiscoveryEntry* TDiscoveryTable::Find(const QByteArray& Id) const {
  return const_cast<TDiscoveryTable*>(this)->Find(Id);
}

size_t TDiscoveryTable::CountFrom(const QHostAddress& Address) const {
  return static_cast<size_t>(std::count_if(FEntries.begin(), FEntries.end(), [&](const TDiscoveryEntry& E) { return E.Address == Address; }));
}

// For a protected newcomer: the newest unprotected entry of the address
// that holds the most (the newcomer's own address when that one is full).
std::optional<QByteArray> TDiscoveryTable::MakeRoom(const QHostAddress& From, const TProtected& Protected) {
  const bool addressFull = CountFrom(From) >= MaxPerAddress;
  std::map<QString, size_t> perAddress;
  for (const TDiscoveryEntry& e : FEntries)
    if (!Protected(e.Id))
      ++perAddress[e.Address.toString()];
  if (perAddress.empty())
    return std::nullopt;
  QString crowded = addressFull ? From.toString() : QString();
  // An address holding only protected entries has none to give, so the most crowded one is used
  // instead. With 2 unprotected entries at one address and 5 at another, the second loses its
  // newest.
  if (crowded.isEmpty() || !perAddress.contains(crowded))
    crowded = std::max_element(perAddress.begin(), perAddress.end(), [](const auto& A, const auto& B) { return A.second < B.second; })->first;
  for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
    if (!Protected(it->Id) && it->Address.toString() == crowded) {
      QByteArray id = it->Id;
      // A reverse iterator's base() lies one past its element, hence the next. The id is copied
      // first because the entry is about to go.
      FEntries.erase(std::next(it).base());
      return id;
    }
  return std::nullopt;
}

TDiscoveryTable::TResult TDiscoveryTable::Heard(const share::TDatagram& D, const QHostAddress& From, uint16_t FromPort,
                                                int64_t NowMs, const TProtected& Protected) {
  TResult result;
  TDiscoveryEntry* e = Find(D.Id);
  if (e) {
    if (!SameSource(*e, From, FromPort))
      return result; // someone else speaking for it
    result.Heard = THeard::Known;
  } else {
    // A ninth identity from one address finds no free place even when the table is nearly empty.
    const bool full = FEntries.size() >= MaxManagers || CountFrom(From) >= MaxPerAddress;
    if (full) {
      if (!Protected(D.Id))
        return result;
      result.Evicted = MakeRoom(From, Protected);
      if (!result.Evicted)
        return result;
    }
    FEntries.push_back({});
    e = &FEntries.back();
    e->Id = D.Id;
    e->Address = From;
    result.Heard = THeard::New;
  }
  e->UdpPort = FromPort;
  e->ManagerText = D.ManagerText;
  e->ProfileText = D.ProfileText;
  e->TcpPort = D.TcpPort;
  e->LastSeenMs = NowMs;
  return result;
}

bool TDiscoveryTable::Goodbye(const QByteArray& Id, const QHostAddress& From, uint16_t FromPort) {
  // An entry not yet heard on discovery has no known port, so a goodbye cannot drop it.
  const TDiscoveryEntry* e = Find(Id);
  return e && e->UdpPort != 0 && SameSource(*e, From, FromPort) && Remove(Id);
}

void TDiscoveryTable::AddForLink(const QByteArray& Id, const QString& ManagerText, const QString& ProfileText,
                                 const QHostAddress& Address, int64_t NowMs) {
  if (Find(Id))
    return;
  TDiscoveryEntry e;
  e.Id = Id;
  e.ManagerText = ManagerText;
  e.ProfileText = ProfileText;
  e.Address = Address;
  e.LastSeenMs = NowMs;
  FEntries.push_back(std::move(e));
}

bool TDiscoveryTable::Remove(const QByteArray& Id) {
  return std::erase_if(FEntries, [&](const TDiscoveryEntry& E) { return E.Id == Id; }) > 0;
}

std::vector<QByteArray> TDiscoveryTable::Silent(int64_t NowMs, int64_t TimeoutMs) const {
  std::vector<QByteArray> ids;
  // Exactly TimeoutMs of silence is still allowed: with 3000, an entry last heard at 1000 is
  // listed from 4001 on.
  for (const TDiscoveryEntry& e : FEntries)
    if (NowMs - e.LastSeenMs > TimeoutMs)
      ids.push_back(e.Id);
  return ids;
}
