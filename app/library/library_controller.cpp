/*
 * Passes requests on to one of two table models, picked by Model(), and turns exceptions from the
 * work done under Reported into Status messages. An addition to Favorites goes to the store first
 * and the model is then refreshed; removals go through the model, which changes the store and
 * itself.
 */
#include "app/library/library_controller.h"

#include "app/library/media_list_model.h"

#include <QDateTime>

#include <exception>

// Both models are children of the controller, so Qt deletes them with it.
TLibraryController::TLibraryController(TMediaListStore& Favorites, TMediaListStore& History, QObject* Parent)
    : QObject(Parent), FFavorites(Favorites),
      FFavoritesModel(new TMediaListModel(Favorites, TMediaOrder::ByPath, this)),
      FHistoryModel(new TMediaListModel(History, TMediaOrder::ByID, this)) {}

TLibraryController::~TLibraryController() = default;

template <typename F>
bool TLibraryController::Reported(F&& Work) {
  try {
    Work();
    return true;
  } catch (const std::exception& e) {
    emit Status(QString::fromUtf8(e.what()));
    return false;
  }
}

TMediaListModel* TLibraryController::Model(TListKind List) const {
  return List == TListKind::Favorites ? FFavoritesModel : FHistoryModel;
}

void TLibraryController::AddToFavorites(const QString& Path) {
  if (Path.isEmpty())
    return;
  Reported([&] {
    if (FFavorites.ContainsPath(Path))
      return;
    FFavorites.Append(TMediaListStore::EntryFor(Path, QDateTime::currentDateTime()));
    FFavoritesModel->Refresh();
  });
}

void TLibraryController::RefreshHistory() {
  Reported([this] { FHistoryModel->Refresh(); });
}

std::optional<TMediaEntry> TLibraryController::EntryAt(TListKind List, int Row) const {
  return Model(List)->EntryAt(Row);
}

bool TLibraryController::Remove(TListKind List, int Row) {
  // Stays false when RemoveAt throws, so a failure and a row outside the list return the same; the
  // failure also raises Status.
  bool removed = false;
  Reported([&] { removed = Model(List)->RemoveAt(Row); });
  return removed;
}

void TLibraryController::RemoveAll(TListKind List) {
  Reported([&] { Model(List)->RemoveAll(); });
}

void TLibraryController::Sort(TListKind List, TMediaOrder Order) {
  Model(List)->SetOrder(Order);
}
