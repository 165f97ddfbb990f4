/*
 * Shows a stored list as a table, keeping the IDs in memory and fetching the rows in pages on
 * demand. Reload posts a numbered request to the worker, whose result comes back through
 * TakeLoaded to TakeIds, and only the newest number is accepted. Row is the one way to the
 * entries: it finds the ID by position, then the entry in its cached page. Whatever moves rows
 * must therefore drop the pages it affects, and removals are counted so that a load begun before
 * them is repeated.
 */
#include "app/library/media_list_model.h"

#include <algorithm>
#include <utility>

TMediaListModel::TMediaListModel(TMediaListStore& Store, TMediaOrder Order, QObject* Parent)
    : QAbstractTableModel(Parent), FStore(Store), FOrder(Order),
      // The worker holds copies of the file's and table's names, not the store.
      FLoader([file = Store.FileName(), table = Store.File().Table()](
                  const TLoad& Load) { return TLoaded{Load.Generation, TMediaListStore::Ids(file, table, Load.Order)}; },
              [this] { QMetaObject::invokeMethod(this, "TakeLoaded", Qt::QueuedConnection); }) {
  Reload();
}

TMediaListModel::~TMediaListModel() {
  FLoader.Stop(); // before the model is gone: the worker queues calls to it
}

int TMediaListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FIds.size());
}

int TMediaListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ColumnCount;
}

// The pointer leads into the page cache and lasts only until that page is dropped, which a later
// call for another row can do. Row 300 is on page 2, which starts at row 256, at offset 44.
const TMediaEntry* TMediaListModel::Row(int Row) const {
  if (Row < 0 || static_cast<size_t>(Row) >= FIds.size())
    return nullptr;
  const int page = Row / PageRows;
  auto it = FPages.find(page);
  if (it == FPages.end()) {
    if (FPages.size() >= MaxPages)
      FPages.clear();
    const size_t first = static_cast<size_t>(page) * PageRows;
    const size_t count = std::min<size_t>(PageRows, FIds.size() - first);
    it = FPages.emplace(page, FStore.EntriesWithIds(std::span(FIds).subspan(first, count))).first;
  }
  // A row the store no longer has (removed behind the model's back) reads
  // as missing rather than as its neighbour.
  const int64_t id = FIds[static_cast<size_t>(Row)];
  const QList<TMediaEntry>& rows = it->second;
  // Entries missing from the store shorten the page and move later ones towards its start, never
  // towards its end. The search thus begins at the expected place and goes backwards: with two
  // missing before it, offset 44 is found at 42. An empty page gives -1 and the loop does not run.
  const qsizetype at = std::min<qsizetype>(Row % PageRows, rows.size() - 1);
  for (qsizetype i = at; i >= 0; --i)
    if (rows[i].ID == id)
      return &rows[i];
  return nullptr;
}

QVariant TMediaListModel::data(const QModelIndex& Index, int Role) const {
  if (Role != Qt::DisplayRole && Role != Qt::EditRole && Role != Qt::ToolTipRole)
    return {};
  const TMediaEntry* e = Row(Index.row());
  if (!e)
    return {};
  switch (Index.column()) {
  case colID: return Role == Qt::ToolTipRole ? QVariant() : QVariant::fromValue<qlonglong>(e->ID);
  case colName: return e->Name;
  case colDescription: return e->Description;
  case colPath: return e->Path;
  case colType: return e->Type;
  case colDateAdded: return e->DateAdded;
  default: return {};
  }
}

QVariant TMediaListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  static const char* const names[] = {"ID", "Name", "Description", "Path", "Type", "DateAdded"};
  if (Role != Qt::DisplayRole)
    return {};
  if (Orientation == Qt::Vertical)
    return Section + 1;
  return Section >= 0 && Section < ColumnCount ? QLatin1String(names[Section]) : QVariant();
}

Qt::ItemFlags TMediaListModel::flags(const QModelIndex& Index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(Index);
  if (Index.isValid() && Index.column() == colDescription)
    f |= Qt::ItemIsEditable;
  return f;
}

bool TMediaListModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (Role != Qt::EditRole || Index.column() != colDescription)
    return false;
  const TMediaEntry* e = Row(Index.row());
  if (!e || !FStore.SetDescription(e->ID, Value.toString()))
    return false;
  // The cached copy is changed in place, after the store has accepted the text, so the page need
  // not be read again.
  const_cast<TMediaEntry*>(e)->Description = Value.toString();
  emit dataChanged(Index, Index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

void TMediaListModel::SetOrder(TMediaOrder Order) {
  // The new order holds at once although FIds keeps the old one until the load ends; Refresh
  // relies on FLoading to tell the two states apart.
  FOrder = Order;
  Reload();
}

// A load asked for while an earlier one is read is read after it; the
// earlier result is then dropped by generation.
void TMediaListModel::Reload() {
  const uint64_t generation = ++FGeneration;
  FWritesAtLoad = FWrites;
  FLoader.Post({generation, FOrder});
  if (!FLoading) {
    FLoading = true;
    emit LoadingChanged(true);
  }
}

void TMediaListModel::TakeLoaded() {
  if (std::optional<TLoaded> loaded = FLoader.Take())
    TakeIds(loaded->Generation, std::move(loaded->Ids));
}

void TMediaListModel::TakeIds(uint64_t Generation, std::vector<int64_t> Ids) {
  // An outdated result leaves FLoading set, because the newer load is still to come.
  if (Generation != FGeneration)
    return;
  // Rows removed meanwhile may still be in the result: read again.
  if (FWrites != FWritesAtLoad) {
    Reload();
    return;
  }
  beginResetModel();
  FIds = std::move(Ids);
  // Entries appended while the worker read are taken in here.
  if (FOrder == TMediaOrder::ByID) {
    // IDs grow with each insertion, so whatever lies above the last one read is new; an empty list
    // asks from 0 and gets them all.
    const std::vector<int64_t> added = FStore.IdsAfter(FIds.empty() ? 0 : FIds.back());
    FIds.insert(FIds.end(), added.begin(), added.end());
  }
  FPages.clear();
  endResetModel();
  FLoading = false;
  emit LoadingChanged(false);
}

void TMediaListModel::Refresh() {
  if (FLoading && FOrder == TMediaOrder::ByID)
    return; // the load in progress takes the new entries in
  if (FOrder != TMediaOrder::ByID) {
    Reload();
    return;
  }
  // Here the order is by ID and no load is running, so FIds is ascending and its last element is
  // the highest ID known.
  const std::vector<int64_t> added = FStore.IdsAfter(FIds.empty() ? 0 : FIds.back());
  if (added.empty())
    return;
  const int first = static_cast<int>(FIds.size());
  beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
  FIds.insert(FIds.end(), added.begin(), added.end());
  // The last page may have been read short.
  FPages.erase(first / PageRows);
  endInsertRows();
}

std::optional<TMediaEntry> TMediaListModel::EntryAt(int RowIndex) const {
  const TMediaEntry* e = Row(RowIndex);
  return e ? std::optional<TMediaEntry>(*e) : std::nullopt;
}

bool TMediaListModel::RemoveAt(int RowIndex) {
  if (RowIndex < 0 || static_cast<size_t>(RowIndex) >= FIds.size())
    return false;
  // The store comes first: if it throws, the model still shows the row.
  FStore.Remove(FIds[static_cast<size_t>(RowIndex)]);
  ++FWrites;
  beginRemoveRows({}, RowIndex, RowIndex);
  FIds.erase(FIds.begin() + RowIndex);
  // Every row after the removed one moves up by one, across page borders too, so no page from
  // there on matches its number.
  FPages.clear();
  endRemoveRows();
  return true;
}

void TMediaListModel::RemoveAll() {
  FStore.RemoveAll();
  ++FWrites;
  beginResetModel();
  FIds.clear();
  FPages.clear();
  endResetModel();
}
