// TLibraryController: the Favorites and History lists as the tabs show
// them. It owns the two lists' models (read in order off the UI thread),
// and adds, edits, deletes and sorts their entries; a list file that
// refuses a change is told by Status, never dropped.
//
// Main thread only. The stores outlive the controller.
#pragma once

#include "app/library/media_list_store.h"

#include <QObject>
#include <QString>

#include <optional>

class TMediaListModel;

enum class TListKind { Favorites, History };

class TLibraryController : public QObject {
  Q_OBJECT
public:
  TLibraryController(TMediaListStore& Favorites, TMediaListStore& History, QObject* Parent = nullptr);
  ~TLibraryController() override;

  // Favorites by path, History in the order played.
  TMediaListModel* Model(TListKind List) const;

  // Adds Path to Favorites unless it is there already (or empty).
  void AddToFavorites(const QString& Path);
  // Shows the History entries appended since (cheap with a long History).
  void RefreshHistory();
  std::optional<TMediaEntry> EntryAt(TListKind List, int Row) const;
  bool Remove(TListKind List, int Row);
  void RemoveAll(TListKind List);
  void Sort(TListKind List, TMediaOrder Order);

signals:
  void Status(const QString& Text);

private:
  // Runs Work; a failure is told by Status. False when it failed.
  template <typename F>
  bool Reported(F&& Work);

  TMediaListStore& FFavorites;
  TMediaListModel* FFavoritesModel;
  TMediaListModel* FHistoryModel;
};
