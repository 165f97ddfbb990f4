// TMain1's Favorites and History tabs: the grids over the library
// controller's two lists, their pop-up menu, the Delete key and playing an
// entry.
#include "app/library/library_controller.h"
#include "app/library/media_list_model.h"
#include "app/window/main_window.h"

#include <QAction>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>

#include <exception>
#include <functional>
#include <utility>

namespace {

// Calls Action on the Delete key (without modifiers) in the watched grid.
// An open cell editor takes the key itself.
class TDeleteKey : public QObject {
public:
  // Parent also owns the filter, so it is destroyed with the grid it is installed on.
  TDeleteKey(std::function<void()> Action, QObject* Parent) : QObject(Parent), FAction(std::move(Action)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(Event);
      // Delete together with Shift, Ctrl or another modifier falls through to the grid's own
      // handling.
      if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
        FAction();
        // Returning true ends the event here, so the grid never sees the key that was acted on.
        return true;
      }
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  std::function<void()> FAction;
};

} // namespace

// Must run before the handlers below can be used: they read FavoritesModel, HistoryModel and the
// grids' models, which are set here.
void TMain1::ConnectLists() {
  TLibraryController& library = Library();
  FavoritesModel = library.Model(TListKind::Favorites);
  HistoryModel = library.Model(TListKind::History);
  connect(&library, &TLibraryController::Status, this, &TMain1::Status);
  for (auto [grid, model] : {std::pair{StringGrid1, FavoritesModel}, std::pair{StringGrid2, HistoryModel}}) {
    grid->setModel(model);
    // A double click plays; a click on the selected row's description, F2
    // or "Edit Description" edits it.
    grid->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide(); // the ID column numbers the rows
    // The grid is both watched object and parent. The init-capture copies the pointer out of the
    // structured binding for later calls.
    grid->installEventFilter(new TDeleteKey([this, grid = grid] { DeleteCurrent(grid); }, grid));
    // While a list is read in a new order the old one stays, under a busy
    // cursor; the columns take their widths again when it arrives.
    connect(model, &TMediaListModel::LoadingChanged, grid, [this, grid = grid](bool Loading) {
      if (Loading) {
        grid->viewport()->setCursor(Qt::BusyCursor);
      } else {
        // Unsetting brings back the cursor the viewport would otherwise inherit.
        grid->viewport()->unsetCursor();
        SetGridColumnWidths();
      }
    });
  }
  connect(StringGrid1, &QTableView::doubleClicked, this, &TMain1::StringGrid1DblClick);
  connect(StringGrid2, &QTableView::doubleClicked, this, &TMain1::StringGrid2DblClick);
  // Maps action object names to handlers. A name not found in PopupMenu1 is skipped, leaving that
  // handler unconnected.
  const std::pair<const char*, void (TMain1::*)()> items[] = {
      {"mnuEditDesc", &TMain1::mnuEditDescClick}, {"MnuDelete", &TMain1::MnuDeleteClick},
      {"mnuDelAll", &TMain1::mnuDelAllClick},     {"MenuItem2", &TMain1::MenuItem2Click},
      {"MenuItem3", &TMain1::MenuItem3Click}};
  for (const auto& [name, handler] : items)
    if (QAction* a = PopupMenu1->findChild<QAction*>(QLatin1String(name)))
      connect(a, &QAction::triggered, this, handler);
  SetGridColumnWidths();
}

// Gives nullptr on any tab other than the two lists, so callers have to test the result.
QTableView* TMain1::ActiveGrid() const {
  QWidget* tab = TabControl1->currentWidget();
  return tab == TabItem2 ? StringGrid1 : tab == TabItem3 ? StringGrid2 : nullptr;
}

TMediaListModel* TMain1::ActiveListModel() const {
  QTableView* grid = ActiveGrid();
  // The cast holds because ConnectLists gives both grids a TMediaListModel.
  return grid ? static_cast<TMediaListModel*>(grid->model()) : nullptr;
}

TLibraryController& TMain1::Library() const {
  return Parts.Library;
}

TListKind TMain1::ActiveList() const {
  // Any tab but Favorites yields History, even one without a list, so callers check ActiveGrid()
  // first.
  return ActiveGrid() == StringGrid1 ? TListKind::Favorites : TListKind::History;
}

void TMain1::AddToFavorites() {
  Library().AddToFavorites(CURRENT_PATH);
}

void TMain1::StringGrid1DblClick(const QModelIndex& Index) {
  const std::optional<TMediaEntry> e = FavoritesModel->EntryAt(Index.row());
  if (!e)
    return;
  // The true opens the entry as TOpenKind::Favorite, while History entries open as
  // TOpenKind::List; Opened then also writes a favorite's path to the status label.
  PlayMedia(e->Path.trimmed(), true);
}

void TMain1::StringGrid2DblClick(const QModelIndex& Index) {
  if (const std::optional<TMediaEntry> e = HistoryModel->EntryAt(Index.row()))
    PlayMedia(e->Path.trimmed());
}

void TMain1::mnuEditDescClick() {
  QTableView* grid = ActiveGrid();
  if (!grid || !grid->currentIndex().isValid())
    return;
  // Keeps the row but switches to the description column: with the current cell in row 4, whatever
  // its column, row 4's description is edited.
  const QModelIndex cell = grid->model()->index(grid->currentIndex().row(), TMediaListModel::colDescription);
  grid->setCurrentIndex(cell);
  grid->edit(cell);
}

bool TMain1::AskToDelete(const QString& Question) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillon Media Player"), Question,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("AskToDelete"));
  // Enter pressed straight away answers No, so a deletion takes a deliberate Yes.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TMain1::MnuDeleteClick() {
  QTableView* grid = ActiveGrid();
  TMediaListModel* model = ActiveListModel();
  if (!grid)
    return;
  // The row is -1 when the grid has no current cell.
  const int row = grid->currentIndex().row();
  const std::optional<TMediaEntry> e = model->EntryAt(row);
  // The entry is tested first, so without one no question appears and e->Name is not read.
  if (!e || !AskToDelete(QStringLiteral("Do You want to Delete: ") + e->Name + QStringLiteral("from the list ?")))
    return;
  Library().Remove(ActiveList(), row);
}

// Works on the grid that received the key rather than the active tab, and removes the row without
// asking.
void TMain1::DeleteCurrent(QTableView* Grid) {
  auto* model = static_cast<TMediaListModel*>(Grid->model());
  const int row = Grid->currentIndex().row();
  if (row >= 0 && model->rowCount() > 0)
    Library().Remove(Grid == StringGrid1 ? TListKind::Favorites : TListKind::History, row);
}

void TMain1::mnuDelAllClick() {
  QTableView* grid = ActiveGrid();
  TMediaListModel* model = ActiveListModel();
  // The model is null only when the grid is, so testing the grid first protects the rowCount()
  // call.
  if (!grid || model->rowCount() == 0)
    return;
  // Only words the question; the list to empty comes from ActiveList().
  const QString list = grid == StringGrid1 ? QStringLiteral("Favorites") : QStringLiteral("History");
  if (!AskToDelete(QStringLiteral("Do You want to Delete all ") + list + QStringLiteral(" from the list ?")))
    return;
  Library().RemoveAll(ActiveList());
}

void TMain1::SortActiveList(TMediaOrder Order) {
  if (ActiveGrid())
    Library().Sort(ActiveList(), Order);
  // Runs on any tab and at once; if the sort reloads the list, LoadingChanged(false) sets the
  // widths again.
  SetGridColumnWidths();
}

void TMain1::MenuItem2Click() {
  SortActiveList(TMediaOrder::ByName);
}

void TMain1::MenuItem3Click() {
  SortActiveList(TMediaOrder::ByID);
}
