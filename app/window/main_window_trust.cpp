// TMain1's trust controls on the "Options" tab: the pairing password, this
// device's fingerprint, the paired devices with "Forget", the blocked ones
// with "Unblock", pairing paused with "Resume Pairing", and what a failed
// pairing tells in the status line.
#include "app/settings/app_settings.h"
#include "app/sharing/share_protocol.h"
#include "app/sharing/share_thread.h"
#include "app/window/main_window.h"
#include "app/window/sharing_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <mutex>
#include <optional>

namespace {

// A time of the device store (seconds since the epoch) in the user's
// locale, short; a dash for never.
QString TimeText(int64_t Seconds) {
  if (Seconds <= 0)
    return QStringLiteral("\u2014");
  return QLocale().toString(QDateTime::fromSecsSinceEpoch(Seconds), QLocale::ShortFormat);
}

// Fingerprints travel in the items' and boxes' user data.
constexpr int FingerprintRole = Qt::UserRole;

} // namespace

// What the service's thread read for the trust controls, handed over under
// the lock and taken by TakeTrust on the window's thread.
struct TMain1::TTrustMailbox {
  struct TState {
    QList<TRememberedDevice> Devices;
    QList<QByteArray> Blocked;
    bool Paused = false;
  };
  std::mutex Lock;
  std::optional<TState> Latest; // guarded by Lock
};


// Beside the other options: this device's fingerprint, then the devices
// paired before.
void TMain1::BuildTrustControls(QGridLayout* Grid) {
  FTrust = std::make_shared<TTrustMailbox>();
  FingerprintLabel = Captioned(new QLabel(Panel1), "FingerprintLabel", QString(),
                               QStringLiteral("Compare with what the other device shows when pairing"));
  FingerprintLabel->setTextFormat(Qt::PlainText);
  FingerprintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FingerprintLabel->hide(); // until sharing has started
  DevicesLabel = Captioned(new QLabel(QStringLiteral("Paired Devices"), Panel1), "DevicesLabel", QStringLiteral("Paired Devices"));
  ForgetBtn = Captioned(new QPushButton(QStringLiteral("Forget"), Panel1), "ForgetBtn", QStringLiteral("Forget"),
                        QStringLiteral("Forget the Chosen Device: it Needs the Pairing Password Again"));
  ForgetBtn->setEnabled(false);
  DevicesList = Captioned(new QTreeWidget(Panel1), "DevicesList", QStringLiteral("Paired Devices"));
  DevicesList->setColumnCount(4);
  DevicesList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Paired"), QStringLiteral("Last Seen"),
                                QStringLiteral("Fingerprint")});
  DevicesList->setRootIsDecorated(false);
  DevicesList->setUniformRowHeights(true);
  DevicesList->setSelectionMode(QAbstractItemView::SingleSelection);
  DevicesList->setSelectionBehavior(QAbstractItemView::SelectRows);
  DevicesList->header()->setStretchLastSection(false);
  DevicesList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // As wide as the column its captions make: the fields beside keep their room.
  DevicesList->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  DevicesList->setMinimumHeight(40);
  DevicesLabel->setBuddy(DevicesList);
  // Under the list, while there are any, the identities blocked after
  // failed attempts, to unblock one by one.
  BlockedBox = Captioned(new QComboBox(Panel1), "BlockedBox", QStringLiteral("Blocked Devices"),
                         QStringLiteral("Devices Blocked after Three Failed Pairing Attempts"));
  BlockedBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  BlockedBox->setMinimumContentsLength(3);
  UnblockBtn = Captioned(new QPushButton(QStringLiteral("Unblock"), Panel1), "UnblockBtn", QStringLiteral("Unblock"),
                         QStringLiteral("Let the Chosen Blocked Device Try the Pairing Password Again"));
  BlockedBox->hide();
  UnblockBtn->hide();
  auto* blocked = new QHBoxLayout;
  blocked->addWidget(BlockedBox, 1);
  blocked->addWidget(UnblockBtn);
  // Packed close: the column is as tall as the tab and no taller.
  // The column asks for its captions' width, yet gives way when the window
  // is made narrow.
  for (QWidget* w : std::initializer_list<QWidget*>{FingerprintLabel, DevicesLabel, ForgetBtn})
    w->setMinimumWidth(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* heading = new QHBoxLayout;
  heading->addWidget(DevicesLabel, 1);
  heading->addWidget(ForgetBtn);
  column->addWidget(FingerprintLabel);
  column->addLayout(heading);
  column->addWidget(DevicesList, 1);
  column->addLayout(blocked);
  Grid->addLayout(column, 0, 3, 8, 1);
  connect(ForgetBtn, &QPushButton::clicked, this, &TMain1::ForgetBtnClick);
  connect(UnblockBtn, &QPushButton::clicked, this, &TMain1::UnblockBtnClick);
  connect(DevicesList, &QTreeWidget::itemSelectionChanged, this, &TMain1::ShowDevicesSelection);
}


// The store is a file: read on the service's thread, shown when read.
void TMain1::RefreshTrust() {
  Share([Trust = FTrust, Main = this](TShareService& S) {
    TTrustMailbox::TState state{S.RememberedDevices(), S.BlockedDevices(), S.PairingPaused()};
    {
      const std::lock_guard<std::mutex> lock(Trust->Lock);
      Trust->Latest = std::move(state);
    }
    // The window outlives this: it stops the service's thread before it goes.
    QMetaObject::invokeMethod(Main, "TakeTrust", Qt::QueuedConnection);
  });
}

void TMain1::TakeTrust() {
  std::optional<TTrustMailbox::TState> state;
  {
    const std::lock_guard<std::mutex> lock(FTrust->Lock);
    state.swap(FTrust->Latest);
  }
  if (!state)
    return; // taken with an earlier call
  ShowDevices(state->Devices);
  ShowBlocked(state->Blocked);
  PausedLabel->setVisible(state->Paused);
  ResumePairingBtn->setVisible(state->Paused);
}

// The names are what the devices called themselves: plain text in the
// items, one line each. The chosen device stays chosen.
void TMain1::ShowDevices(const QList<TRememberedDevice>& Devices) {
  const QTreeWidgetItem* current = DevicesList->currentItem();
  const QByteArray chosen =
      current && current->isSelected() ? current->data(0, FingerprintRole).toByteArray() : QByteArray();
  DevicesList->clear();
  for (const TRememberedDevice& d : Devices) {
    auto* item = new QTreeWidgetItem(DevicesList, {PeerText(d.Name), TimeText(d.PairedAt), TimeText(d.LastSeen),
                                                   TShareIdentity::ShortForm(d.Fingerprint)});
    item->setData(0, FingerprintRole, d.Fingerprint);
    if (d.Fingerprint == chosen) {
      DevicesList->setCurrentItem(item);
      item->setSelected(true);
    }
  }
  ShowDevicesSelection();
}

void TMain1::ShowDevicesSelection() { ForgetBtn->setEnabled(!DevicesList->selectedItems().isEmpty()); }

void TMain1::ShowBlocked(const QList<QByteArray>& Blocked) {
  const QByteArray chosen = BlockedBox->currentData(FingerprintRole).toByteArray();
  BlockedBox->clear();
  for (const QByteArray& fingerprint : Blocked)
    BlockedBox->addItem(TShareIdentity::ShortForm(fingerprint), fingerprint);
  BlockedBox->setCurrentIndex(std::max(0, BlockedBox->findData(chosen, FingerprintRole)));
  BlockedBox->setVisible(!Blocked.isEmpty());
  UnblockBtn->setVisible(!Blocked.isEmpty());
}

// Its links close, and its next pairing needs the password.
void TMain1::ForgetBtnClick() {
  const QList<QTreeWidgetItem*> chosen = DevicesList->selectedItems();
  if (chosen.isEmpty())
    return;
  ForgetBtn->setEnabled(false);
  Share([Fingerprint = chosen[0]->data(0, FingerprintRole).toByteArray()](TShareService& S) { S.ForgetDevice(Fingerprint); });
}

void TMain1::UnblockBtnClick() {
  if (BlockedBox->currentIndex() < 0)
    return;
  Share([Fingerprint = BlockedBox->currentData(FingerprintRole).toByteArray()](TShareService& S) { S.UnblockDevice(Fingerprint); });
}

void TMain1::ResumePairingBtnClick() {
  Share([](TShareService& S) { S.ResumePairing(); });
}

void TMain1::ShowPairingNote() {
  // The column is narrow: the short reason on the tab, the whole of it in
  // the tip.
  if (FSharePassword.isEmpty()) {
    Label16->setText(QStringLiteral("Pairing is off until a four-digit password is set."));
    Label16->setToolTip(QStringLiteral("Set a four-digit pairing password, the same on every device. "
                                       "Until then other devices can see this one but cannot pair with it."));
  } else {
    Label16->clear();
    Label16->setToolTip(QString());
  }
  Label16->setAccessibleName(Label16->text());
  Label16->setVisible(!Label16->text().isEmpty());
}

void TMain1::Edit7Change() {
  const QString password = Edit7->text();
  if (password == FSharePassword)
    return;
  if (!share::ValidPassword(password)) {
    Label16->setText(QStringLiteral("The pairing password has four digits."));
    Label16->show();
    return;
  }
  if (!TShareSettings::SavePassword(TAppSettings(Parts.Folders.RootPath).FileName(), password))
    Label1->setText(QStringLiteral("The pairing password was not saved."));
  FSharePassword = password;
  ShowPairingNote();
  Share([password](TShareService& S) { S.SetPassword(password); });
  RefreshUsers();
}


void TMain1::TethMangr1PairingFailed(const QByteArray&, const QString& Manager, int Reason, qint64 RetryAfterMs) {
  switch (static_cast<share::TReason>(Reason)) {
  case share::TReason::NoPassword:
    if (FSharePassword.isEmpty())
      return ShowPairingNote();
    Label1->setText(QStringLiteral("Another device has no pairing password set."));
    return;
  case share::TReason::WrongPassword:
    Label1->setText(QStringLiteral("Pairing with another device failed: the pairing passwords differ."));
    return;
  case share::TReason::RetryLater:
    Label1->setText(QStringLiteral("Pairing with another device is refused for %1 s after failed attempts.")
                        .arg((RetryAfterMs + 999) / 1000));
    return;
  case share::TReason::Blocked:
    Label1->setText(QStringLiteral("A device failed to pair three times and is blocked; unblock it on the \"Options\" tab."));
    return;
  case share::TReason::Paused:
    Label1->setText(QStringLiteral("Pairing is paused after too many failed attempts; resume it on the \"Options\" tab."));
    return;
  case share::TReason::OtherCertificate:
    Label1->setText(QStringLiteral("A device that presented another certificate than the one it was paired with was refused."));
    return;
  case share::TReason::OtherVersion:
    Label1->setText(QStringLiteral("A device speaks another version of sharing and was refused; update Quillon on it."));
    return;
  default:
    Label1->setText(QStringLiteral("Pairing with %1 failed.").arg(PeerText(Manager)));
  }
}

