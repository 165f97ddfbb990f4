// TMain1's device sharing: the tethering service's thread, the users list,
// sending the medium file, other files, a folder and the picture on
// screen, receiving pictures and files (played on "Open", or at once with
// "Open Received Files"), and in the status bar the transfer bar with its
// progress line and the count of failures. The trust controls of the
// "Options" tab are in main_window_trust.cpp.
#include "app/settings/app_settings.h"
#include "app/sharing/share_protocol.h"
#include "app/sharing/transfer_book.h"
#include "app/window/main_window.h"
#include "app/window/sharing_controls.h"
#include "widgets/av_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

const QString ManagerText = QStringLiteral("Vantorel");
const QString ProfilePrefix = QStringLiteral("Vantorel1");

// A warning with one or two buttons, shown without blocking the window;
// Done gets the button pressed. The text, which holds what peers sent, is
// plain text: never markup.
template <typename F>
QMessageBox* Ask(QWidget* Parent, const QString& Name, const QString& Text, QMessageBox::StandardButtons Buttons, F Done) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillon Media Player"), Text, Buttons, Parent);
  box->setTextFormat(Qt::PlainText);
  box->setObjectName(Name);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, Parent, [box, Done](int) { Done(box->standardButton(box->clickedButton())); });
  box->open();
  return box;
}

void Tell(QWidget* Parent, const QString& Name, const QString& Text) {
  Ask(Parent, Name, Text, QMessageBox::Ok, [](QMessageBox::StandardButton) {});
}

} // namespace

void TMain1::Share(std::function<void(TShareService&)> Work) {
  if (TethMangr1)
    TethMangr1->Post(std::move(Work));
}

void TMain1::BuildSharingControls() {
  auto* grid = static_cast<QGridLayout*>(Panel1->layout());
  Label15 = new QLabel(QStringLiteral("Pairing Password"), Panel1);
  Label15->setObjectName(QStringLiteral("Label15"));
  Label15->setAccessibleName(QStringLiteral("Pairing Password"));
  Edit7 = new QLineEdit(Panel1);
  Edit7->setObjectName(QStringLiteral("Edit7"));
  Edit7->setAccessibleName(QStringLiteral("Pairing Password"));
  Edit7->setToolTip(QStringLiteral("Four Digits, the Same on Every Device"));
  Edit7->setEchoMode(QLineEdit::Password);
  Edit7->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), Edit7));
  Edit7->setMaximumWidth(80);
  Label15->setBuddy(Edit7);
  Label16 = new QLabel(Panel1);
  Label16->setObjectName(QStringLiteral("Label16"));
  Label16->setWordWrap(true);
  Label16->hide();
  // The notes wrap in the column, never widen it.
  Label16->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Under the password, what keeps pairing from working: the note, and
  // while it is so, pairing paused. A layout alone, so that the panel's
  // background shows through.
  PausedLabel = Captioned(new QLabel(QStringLiteral("Pairing is paused after too many failed attempts."), Panel1),
                          "PausedLabel", QStringLiteral("Pairing is paused after too many failed attempts."));
  PausedLabel->setWordWrap(true);
  PausedLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ResumePairingBtn = Captioned(new QPushButton(QStringLiteral("Resume Pairing"), Panel1), "ResumePairingBtn",
                               QStringLiteral("Resume Pairing"), QStringLiteral("Let Devices Try the Pairing Password Again"));
  PausedLabel->hide();
  ResumePairingBtn->hide();
  auto* state = new QVBoxLayout;
  state->addWidget(Label16);
  state->addWidget(PausedLabel);
  state->addWidget(ResumePairingBtn, 0, Qt::AlignLeft);
  state->addStretch(1);
  grid->addWidget(Label15, 2, 2);
  grid->addWidget(Edit7, 3, 2);
  grid->addLayout(state, 4, 2, 4, 1);
  BuildTrustControls(grid);
  connect(Edit7, &QLineEdit::editingFinished, this, &TMain1::Edit7Change);
  connect(ResumePairingBtn, &QPushButton::clicked, this, &TMain1::ResumePairingBtnClick);

  // The status line shows names and descriptions that peers sent.
  Label1->setTextFormat(Qt::PlainText);

  ProgressBar1 = new QProgressBar(StatusBar1);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setAccessibleName(QStringLiteral("Transfer"));
  ProgressBar1->setRange(0, 1000);
  ProgressBar1->setMaximumWidth(200);
  // Beside the bar: bytes, rate and time left. Read as the text it shows
  // (its accessible name is left unset); the caption says what it is.
  ProgressLabel = new QLabel(StatusBar1);
  ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
  ProgressLabel->setAccessibleDescription(QStringLiteral("Transfer Progress"));
  ProgressLabel->setTextFormat(Qt::PlainText);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), StatusBar1);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setAccessibleName(QStringLiteral("Cancel"));
  CancelBtn->setToolTip(QStringLiteral("Stop the File Transfer"));
  OpenReceivedBtn = new QPushButton(QStringLiteral("Open"), StatusBar1);
  OpenReceivedBtn->setObjectName(QStringLiteral("OpenReceivedBtn"));
  OpenReceivedBtn->setAccessibleName(QStringLiteral("Open"));
  OpenReceivedBtn->setToolTip(QStringLiteral("Play the File Just Received"));
  OpenReceivedBtn->setFlat(true);
  StatusBar1->addPermanentWidget(ProgressBar1);
  StatusBar1->addPermanentWidget(ProgressLabel);
  StatusBar1->addPermanentWidget(CancelBtn);
  StatusBar1->addPermanentWidget(OpenReceivedBtn);
  ProgressBar1->hide();
  ProgressLabel->hide();
  CancelBtn->hide();
  OpenReceivedBtn->hide();
  // "Send" sends the medium; its menu, other files or a whole folder.
  auto* sendMenu = new QMenu(SendBtn);
  sendMenu->setObjectName(QStringLiteral("SendMenu"));
  SendFilesAct = sendMenu->addAction(QStringLiteral("Send Files..."), this, &TMain1::SendFilesClick);
  SendFilesAct->setObjectName(QStringLiteral("SendFilesAct"));
  SendFolderAct = sendMenu->addAction(QStringLiteral("Send Folder..."), this, &TMain1::SendFolderClick);
  SendFolderAct->setObjectName(QStringLiteral("SendFolderAct"));
  SendBtn->setMenu(sendMenu);
  SendBtn->setPopupMode(QToolButton::MenuButtonPopup);
  connect(CancelBtn, &QPushButton::clicked, this, &TMain1::CancelBtnClick);
  connect(OpenReceivedBtn, &QPushButton::clicked, this, &TMain1::OpenReceivedBtnClick);
  connect(OpenReceivedChk, &QCheckBox::clicked, this, &TMain1::OpenReceivedChkClick);
  connect(SendBtn2, &QPushButton::clicked, this, &TMain1::SendBtn2Click);
}

// At first show: the profile's display name, then the manager and the
// profile on their thread.
void TMain1::StartSharing() {
  if (TethMangr1)
    return;
  TShareService::TConfig config;
  config.Settings = TShareSettings::Load(TAppSettings(Parts.Folders.RootPath).FileName());
  config.ManagerText = ManagerText;
  config.ProfileText = share::ProfileText(Parts.Settings.LocalUser, QRandomGenerator::global()->bounded(150));
  config.ReceiveFolder = Parts.Settings.DownloadFolder;
  config.DataFolder = Parts.Folders.RootPath;
  FSharePassword = config.Settings.Password;
  Edit7->setText(FSharePassword);
  ShowPairingNote();
  OpenReceivedChk->setChecked(AppParts().Settings.OpenReceived);

  TethMangr1 = new TShareThread(config, this);
  connect(TethMangr1, &TShareThread::Event, this, &TMain1::ShareEvent);
  if (!TethMangr1->Started()) {
    Label1->setText(QStringLiteral("Sharing is off: ") + TethMangr1->Error());
    StopSharing();
    return;
  }
  // Two rows of four groups under the caption, as every device shows it.
  const QString fingerprint = TShareIdentity::ShortForm(TethMangr1->Fingerprint());
  const qsizetype half = fingerprint.size() / 2;
  FingerprintLabel->setText(QStringLiteral("This device:\n%1\n%2").arg(fingerprint.left(half), fingerprint.mid(half + 1)));
  FingerprintLabel->setAccessibleName(QStringLiteral("This device: ") + fingerprint);
  FingerprintLabel->show();
  RefreshTrust();
}

// Says goodbye to the peers and ends the service's thread.
void TMain1::StopSharing() {
  if (!TethMangr1)
    return;
  TethMangr1->Stop();
  delete std::exchange(TethMangr1, nullptr);
}

void TMain1::RefreshUsers() {
  CMBUSERS->clear();
  SendBtn->setEnabled(false);
  SendBtn2->setEnabled(false);
  Share([](TShareService& S) {
    const QList<TRemoteManager> managers = S.RemoteManagers();
    for (auto m = managers.crbegin(); m != managers.crend(); ++m)
      if (m->Paired)
        S.UnPairManager(m->Id);
    S.DiscoverManagers();
  });
}

void TMain1::TethMangr1EndManagersDiscovery(const QList<TRemoteManager>& Managers) {
  for (const TRemoteManager& m : Managers)
    if (m.ManagerText == ManagerText && !m.Paired)
      Share([Id = m.Id](TShareService& S) { S.PairManager(Id); });
  if (!Managers.isEmpty()) {
    SendBtn->setEnabled(true);
    SendBtn2->setEnabled(true);
  }
}

// A device that paired again by its pins was seen now: the store says so,
// without a change of trust.
void TMain1::TethMangr1EndProfilesDiscovery(const QList<TRemoteProfile>& Profiles) {
  ListRemoteUsers(Profiles);
  RefreshTrust();
}

void TMain1::TethMangr1RemoteManagerShutdown(const QByteArray&, const QList<TRemoteProfile>& Profiles) {
  ListRemoteUsers(Profiles);
}

// The users of the paired devices, in discovery order; the first is the
// destination of the sends.
void TMain1::ListRemoteUsers(const QList<TRemoteProfile>& Profiles) {
  const QByteArray selected = CMBUSERS->currentData().toByteArray();
  CMBUSERS->clear();
  SendBtn->setEnabled(false);
  SendBtn2->setEnabled(false);
  for (const TRemoteProfile& p : Profiles)
    if (p.ProfileText.startsWith(ProfilePrefix))
      CMBUSERS->addItem(p.ProfileText, p.ManagerId);
  if (CMBUSERS->count() == 0)
    return;
  // A listed profile is a paired one, with its link open.
  CONNECTED_FLG = true;
  const int keep = CMBUSERS->findData(selected);
  CMBUSERS->setCurrentIndex(keep >= 0 ? keep : 0);
  SendBtn->setEnabled(true);
  SendBtn2->setEnabled(true);
}

void TMain1::ShowTransferBar(uint32_t Transfer) {
  FBarTransfer = Transfer;
  ProgressBar1->setValue(0);
  ProgressLabel->clear();
  ProgressBar1->show();
  ProgressLabel->show();
  CancelBtn->show();
}

// Every piece of news from the service, to the handler of its kind.
void TMain1::ShareEvent(const TShareEvent& E) {
  using K = TShareEvent::TKind;
  switch (E.Kind) {
  case K::ManagersDiscovered: return TethMangr1EndManagersDiscovery(E.Managers);
  case K::ProfilesChanged: return TethMangr1EndProfilesDiscovery(E.Profiles);
  case K::ManagerShutdown: return TethMangr1RemoteManagerShutdown(E.ManagerId, E.Profiles);
  case K::PairingFailed: return TethMangr1PairingFailed(E.ManagerId, E.ManagerText, int(E.Reason), E.RetryAfterMs);
  case K::PictureReceived: return TetheringAppProfile1PictureReceived(E.Description, E.Picture);
  case K::PictureFailed: return TetheringAppProfile1PictureFailed(E.Description);
  case K::FilesOffered: return TetheringAppProfile1FileOffered(E.Transfer, E.Description, E.Name, E.Size, E.Files, E.Folder);
  case K::FilesRefused: return TetheringAppProfile1FileRefused(E.Description, E.Name, E.Size, E.Files, E.Folder);
  case K::Progress: return TetheringAppProfile1Progress(E.Transfer, E.Done, E.Size);
  case K::Finished: return TetheringAppProfile1Finished(E.Transfer, int(E.Reason), E.Detail, E.SavedPath);
  case K::TrustChanged: return RefreshTrust();
  }
}

// Toolbar "Send": the medium file, read from disk and streamed by the
// service; the result is told when the other side has stored it.
void TMain1::SendBtnClick() {
  if (Playback().Duration() == 0 || CMBUSERS->currentIndex() < 0)
    return;
  SendPaths({Playback().CurrentPath}, false);
}

// "Send Files..." and "Send Folder..." under "Send": chosen in a dialog
// that leaves the window free.
void TMain1::SendFilesClick() { ChooseToSend(false); }
void TMain1::SendFolderClick() { ChooseToSend(true); }

void TMain1::ChooseToSend(bool Folder) {
  if (CMBUSERS->currentIndex() < 0) {
    Label1->setText(QStringLiteral("No user on the network to send to."));
    return;
  }
  auto* dialog = new QFileDialog(this, Folder ? QStringLiteral("Send Folder") : QStringLiteral("Send Files"));
  dialog->setObjectName(QStringLiteral("SendDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(Folder ? QFileDialog::Directory : QFileDialog::ExistingFiles);
  if (Folder)
    dialog->setOption(QFileDialog::ShowDirsOnly);
  connect(dialog, &QFileDialog::filesSelected, this, [this, Folder](const QStringList& Paths) {
    if (!Paths.isEmpty())
      SendPaths(Paths, Folder);
  });
  dialog->open();
}

// Files, or a folder, to the selected user as one offer.
void TMain1::SendPaths(const QStringList& Paths, bool Folder) {
  if (CMBUSERS->currentIndex() < 0)
    return;
  TTransferBook::TTransfer t;
  t.Outgoing = true;
  t.Name = share::FileNamePart(Paths.first());
  t.Files = static_cast<int>(Paths.size());
  t.Folder = Folder;
  t.User = PeerText(CMBUSERS->currentText());
  const QByteArray to = CMBUSERS->currentData().toByteArray();
  const QString description = share::FileDescription(t.Name, Parts.Settings.LocalUser);
  Label1->setText(QStringLiteral("Sending %1 sent to %2").arg(TTransferBook::WhatText(t), t.User));
  const uint32_t transfer = TShareService::NewTransferId();
  FTransfers.Add(transfer, t);
  ShowTransferBar(transfer);
  Share([transfer, to, Paths, description](TShareService& S) { S.SendFiles(transfer, to, Paths, description); });
}

void TMain1::SendBtn2Click() { SendPicture(); }

// The frame on screen, as PNG, to the selected user.
void TMain1::SendPicture() {
  const QImage work = AVView1->Bitmap().copy();
  SENDPICTFILENAME = Playback().CurrentPath;
  if (SENDPICTFILENAME.contains(QLatin1Char('/')))
    SENDPICTFILENAME = SENDPICTFILENAME.mid(SENDPICTFILENAME.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
  if (work.isNull()) {
    Tell(this, QStringLiteral("NoPicture"), QStringLiteral("Please, Select a Picture File before Sending"));
    return;
  }
  if (CMBUSERS->currentIndex() < 0)
    return;
  const uint32_t transfer = TShareService::NewTransferId();
  FTransfers.Add(transfer, {true, true, SENDPICTFILENAME, PeerText(CMBUSERS->currentText())});
  Share([transfer, to = CMBUSERS->currentData().toByteArray(),
         Description = share::PictureDescription(CMBUSERS->currentText(), SENDPICTFILENAME), work](TShareService& S) {
    S.SendPicture(transfer, to, Description, work);
  });
}

void TMain1::CancelBtnClick() {
  Share([Transfer = FBarTransfer](TShareService& S) { S.CancelTransfer(Transfer); });
}

// The file received last, opened by the playback controller like every
// other open: without waiting for it, then played, with a History row of
// its own.
void TMain1::OpenReceivedBtnClick() {
  OpenReceivedBtn->hide();
  if (!FReceivedPath.isEmpty())
    Playback().OpenReceived(std::exchange(FReceivedPath, QString()));
}

void TMain1::OpenReceivedChkClick(bool Checked) {
  try {
    ClientDataSet3.SaveOpenReceived(Checked);
    AppParts().Settings.OpenReceived = Checked;
  } catch (const std::exception& e) {
    Label1->setText(QStringLiteral("The options were not saved: ") + QString::fromUtf8(e.what()));
  }
}

void TMain1::TetheringAppProfile1PictureReceived(const QString&, const QImage& Picture) {
  const QPixmap pixmap = QPixmap::fromImage(Picture);
  Image1->setPixmap(pixmap);
  if (Image2->isVisible())
    Image2->setPixmap(pixmap);
  TabControl1->setCurrentWidget(TabItem4);
}

// Failures are counted into the status line: a peer that sends one bad
// offer after another gets no dialog for any of them.
void TMain1::TetheringAppProfile1PictureFailed(const QString&) { Label1->setText(FTransfers.PictureFailed()); }

void TMain1::TransferFailed(const QString& What) { Label1->setText(FTransfers.TransferFailed(What)); }

// Files offered by a paired device: nothing is written before the user
// says yes, once for all of them. The question names the file (or the
// folder, or the first of the files), who sent it and its size; it goes
// away when the sender withdraws.
void TMain1::TetheringAppProfile1FileOffered(uint32_t Transfer, const QString& Description, const QString& FileName,
                                             qint64 Size, int Files, bool Folder) {
  const uint32_t transfer = Transfer;
  TTransferBook::TTransfer t{false, false, PeerText(FileName), PeerText(Description), Files, Folder};
  FTransfers.Add(transfer, t);
  FOfferQuestions[transfer] = Ask(this, QStringLiteral("ReceiveFile"), TTransferBook::OfferQuestion(t, Size),
                                  QMessageBox::Yes | QMessageBox::No, [this, transfer](QMessageBox::StandardButton Button) {
                                    FOfferQuestions.erase(transfer);
                                    if (!FTransfers.Find(transfer))
                                      return; // the sender gave up meanwhile
                                    const bool yes = Button == QMessageBox::Yes;
                                    if (yes)
                                      ShowTransferBar(transfer);
                                    Share([transfer, yes, Folder = Parts.Settings.DownloadFolder](TShareService& S) {
                                      S.SetReceiveFolder(Folder);
                                      S.AnswerFiles(transfer, yes);
                                    });
                                  });
}

void TMain1::TetheringAppProfile1FileRefused(const QString& Description, const QString& FileName, qint64 Size, int Files,
                                             bool Folder) {
  const TTransferBook::TTransfer t{false, false, PeerText(FileName), PeerText(Description), Files, Folder};
  TransferFailed(TTransferBook::RefusedText(t, Size));
}

void TMain1::TetheringAppProfile1Progress(uint32_t Transfer, qint64 Done, qint64 Total) {
  if (Transfer != FBarTransfer || Total <= 0)
    return;
  static const QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  ProgressBar1->setValue(static_cast<int>(Done * 1000 / Total));
  const QString text = FTransfers.Progress(Transfer, Done, Total, clock.elapsed());
  ProgressLabel->setText(text);
  ProgressBar1->setAccessibleDescription(text);
}

void TMain1::TetheringAppProfile1Finished(uint32_t Transfer, int Reason, const QString& Detail, const QString& SavedPath) {
  const std::optional<TTransferBook::TTransfer> ended = FTransfers.Take(Transfer);
  if (!ended)
    return;
  const TTransferBook::TTransfer& t = *ended;
  if (const auto question = FOfferQuestions.find(Transfer); question != FOfferQuestions.end()) {
    if (question->second)
      question->second->reject(); // withdrawn: the answer would go nowhere
    FOfferQuestions.erase(Transfer);
  }
  if (Transfer == FBarTransfer) {
    FBarTransfer = 0;
    ProgressBar1->hide();
    ProgressLabel->hide();
    CancelBtn->hide();
  }
  const auto reason = static_cast<share::TReason>(Reason);
  const bool ok = reason == share::TReason::None;
  // A "no" is an answer, not a failure: the sender is told, the receiver
  // (who said it) is not.
  const bool declined = reason == share::TReason::Declined;
  if (t.Picture) {
    if (!ok)
      TransferFailed(QStringLiteral("Picture - %1 was not sent to %2: %3").arg(t.Name, t.User, Detail));
    return;
  }
  const QString what = TTransferBook::WhatText(t);
  if (t.Outgoing) {
    if (ok) {
      Tell(this, QStringLiteral("FileSent"), what + QStringLiteral(" sent to ") + t.User);
      return;
    }
    const QString told = QStringLiteral("%1 was not sent to %2: %3").arg(what, t.User, Detail);
    if (declined)
      Label1->setText(told);
    else
      TransferFailed(told);
    return;
  }
  if (!ok) {
    if (!declined)
      TransferFailed(QStringLiteral("%1 was not received: %2").arg(what, Detail));
    return;
  }
  Label1->setText(QStringLiteral("%1 received in %2").arg(what, SavedPath));
  // Nothing from another device plays unless the user asks, here or once
  // for all on the "Options" tab; several files are not played at all.
  if (t.Files > 1 || t.Folder)
    return;
  FReceivedPath = SavedPath;
  if (OpenReceivedChk->isChecked())
    OpenReceivedBtnClick();
  else if (Playback().CanPlay())
    OpenReceivedBtn->show();
}
