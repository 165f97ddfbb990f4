// TMediaListModel: one list (Favorites or History) as a table of six
// columns for a grid: ID, Name, Description, Path, Type, DateAdded, titled
// with the field names. Only Description can be edited.
//
// The model keeps the IDs of the list in its order and reads rows a page
// at a time when a view asks for them, so a list of 100,000 entries costs
// its IDs and the few pages on screen. The IDs are read in order on a
// worker thread (at first and for each new order): until they arrive the
// model shows what it had, and Loading() is true.
#pragma once

#include "app/library/media_list_store.h"
#include "app/support/latest_request_worker.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

class TMediaListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum TColumn { colID, colName, colDescription, colPath, colType, colDateAdded, ColumnCount };

  // Store must be open and outlive the model.
  TMediaListModel(TMediaListStore& Store, TMediaOrder Order, QObject* Parent = nullptr);
  ~TMediaListModel() override;

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  // Writes a new description to the store.
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;

  TMediaOrder Order() const { return FOrder; }
  // Reads the list again in Order (on the worker thread).
  void SetOrder(TMediaOrder Order);
  // Takes in what the store gained since: in ID order the new entries are
  // appended as rows, in other orders the list is read again.
  void Refresh();
  // The list's IDs are being read.
  bool Loading() const { return FLoading; }

  // The entry shown in Row (none outside the list).
  std::optional<TMediaEntry> EntryAt(int Row) const;
  // Removes the entry of Row from the store and the model.
  bool RemoveAt(int Row);
  void RemoveAll();

signals:
  void LoadingChanged(bool Loading);

private slots:
  // Takes the worker's result on the main thread.
  void TakeLoaded();

private:
  static constexpr int PageRows = 128;
  static constexpr size_t MaxPages = 64;
  const TMediaEntry* Row(int Row) const;
  void Reload();
  void TakeIds(uint64_t Generation, std::vector<int64_t> Ids);

  TMediaListStore& FStore;
  TMediaOrder FOrder;
  std::vector<int64_t> FIds; // the list's IDs in FOrder
  // The IDs are read on a worker thread, the latest order asked for next;
  // TakeLoaded takes its result on the main thread, which owns every other
  // field here.
  struct TLoad {
    uint64_t Generation = 0;
    TMediaOrder Order = TMediaOrder::ByID;
  };
  struct TLoaded {
    uint64_t Generation = 0;
    std::vector<int64_t> Ids;
  };
  TLatestRequestWorker<TLoad, TLoaded> FLoader;
  uint64_t FGeneration = 0; // the load whose result counts
  uint64_t FWrites = 0;     // removals through the model
  uint64_t FWritesAtLoad = 0;
  bool FLoading = false;
  // Pages of rows read so far (page number -> its rows); dropped whenever
  // rows move.
  mutable std::unordered_map<int, QList<TMediaEntry>> FPages;
};
