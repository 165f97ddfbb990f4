// Two main windows sharing over loopback, driven as their users would: the
// users list fills once paired, a picture goes over with the capture tab's
// "Send", a file with the toolbar's "Send" after the receiver says yes, and
// the pairing password is set on the "Options" tab, where paired devices
// are listed and forgotten. And one window alone, its sharing slots called
// as the sharing thread calls them, for what a hostile peer sends: markup,
// storms of failures, files to be played; and raw peers guessing its code
// until it blocks them and pauses pairing, undone with its buttons.
#include "app/sharing/share_protocol.h"
#include "app/sharing/share_settings.h"
#include "app/window/main_window.h"
#include "widgets/av_view.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"
#include "tests/app/share_peers.h"
#include "tests/app/window_controls.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct TSharingWindow {
  TStartFolder Start;
  std::unique_ptr<TMain1> Main;

  // Writes the sharing settings, then makes and shows the window.
  TSharingWindow(uint16_t Port, uint16_t Other, const QString& Password, TAVPlayer* Player = nullptr,
                 const QString& User = {}) {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    {
      QSettings ini(Start.Folders.RootPath + "Quillon.ini", QSettings::IniFormat);
      ini.setValue("Sharing/BindAddress", "127.0.0.1");
      ini.setValue("Sharing/DiscoveryPort", Port);
      ini.setValue("Sharing/AnnounceTo", QStringList{QStringLiteral("127.0.0.1:%1").arg(Other)});
      ini.setValue("Sharing/Password", Password);
      ini.setValue("Sharing/DiscoveryTime", 300);
    }
    Main = std::make_unique<TMain1>(Start.Folders, Player, QString());
    Main->AppParts().Settings.LocalUser = User;
    Main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  }
  ~TSharingWindow() {
    Main->close();
    Main.reset();
  }
  void ClickTab(QWidget* Tab) {
    QTabBar* bar = Main->TabControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Main->TabControl1->indexOf(Tab)).center());
  }
  QMessageBox* Box(const char* Name) const { return Main->findChild<QMessageBox*>(QLatin1String(Name)); }
  void Answer(const char* Name, QMessageBox::StandardButton Button) {
    QMessageBox* box = Box(Name);
    ASSERT_TRUE(box);
    QTest::mouseClick(box->button(Button), Qt::LeftButton);
    // Gone at once, so that the next question is not mistaken for it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QString Downloads() const { return Start.Folders.SendFilePath; }
};

// Whether Widget, drawn as it is shown, has any plainly red pixel.
bool DrawsRed(QWidget* Widget) {
  const QImage image = Widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 160 && c.green() < 90 && c.blue() < 90)
        return true;
    }
  return false;
}

// The default locale for a test's life.
struct TLocale {
  explicit TLocale(const QLocale& L) { QLocale::setDefault(L); }
  ~TLocale() { QLocale::setDefault(Before); }
  QLocale Before;
};

bool Listed(const TSharingWindow& W) { return W.Main->CMBUSERS->count() == 1 && W.Main->SendBtn->isEnabled(); }

// Clicks the middle of a device's row in the "Paired Devices" list.
void ClickDevice(QTreeWidget* List, int Row) {
  const QRect rect = List->visualItemRect(List->topLevelItem(Row));
  QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 10, rect.center().y()));
}

// A raw peer from a loopback address of its own (127.0.0.Host): each
// address waits on its own after a failure, so guesses follow at once.
share::TReason Guess(TRawPeer& Peer, int Host, uint16_t Port, const QString& Code) {
  // QSslSocket binds through a plain socket of its own that asks the
  // system for a proxy, whatever the QSslSocket's own proxy says.
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  EXPECT_TRUE(Peer.Socket.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(Host)), 0)) << Host;
  if (!Peer.Connect(Port))
    return share::TReason::Failed;
  return Peer.Pair(Code);
}

QByteArray Hash(const QString& Path) {
  QFile f(Path);
  QCryptographicHash h(QCryptographicHash::Sha256);
  return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

} // namespace

TEST(AppSharing, TwoWindowsPairAndSendAPictureAndAFileTheReceiverAccepts) {
  const uint16_t pa = FreeUdpPort(), pb = FreeUdpPort();
  TAVPlayer player;
  const QString clip = QString::fromStdString(SmallVideoFixture());
  player.OpenMovie(clip, true, true);
  ASSERT_GT(player.Duration(), 0);
  // A user name with "-" must not cut the saved file's name.
  TSharingWindow a(pa, pb, "1234", &player, "ann-marie");
  TSharingWindow b(pb, pa, "1234");
  a.Main->AppParts().Playback.CurrentPath = clip;

  ASSERT_TRUE(ProcessEventsUntil([&] { return Listed(a) && Listed(b); }, 15000));
  EXPECT_TRUE(a.Main->CMBUSERS->currentText().startsWith("Vantorel1:"));
  EXPECT_TRUE(b.Main->CMBUSERS->currentText().startsWith("Vantorel1:ann-marie "));
  EXPECT_TRUE(a.Main->SendBtn2->isEnabled());
  EXPECT_TRUE(a.Main->CONNECTED_FLG);

  // The frame on screen, to the other window's capture tab.
  a.Main->AVView1->SetVideoSize(64, 48);
  a.Main->AVView1->ClearView(0xFF2040C0);
  a.ClickTab(a.Main->TabItem4);
  QTest::mouseClick(a.Main->SendBtn2, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return b.Main->TabControl1->currentWidget() == b.Main->TabItem4; }, 10000));
  const QImage shown = b.Main->Image1->pixmap().toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), QSize(64, 48));
  EXPECT_EQ(shown.pixel(10, 10), qRgba(0x20, 0x40, 0xC0, 0xFF));
  EXPECT_TRUE(QDir(b.Downloads()).isEmpty()) << "received pictures are not written to disk";

  // The file: refused once, then taken.
  const QString name = QFileInfo(clip).fileName();
  QTest::mouseClick(a.Main->SendBtn, Qt::LeftButton);
  EXPECT_EQ(a.Main->Label1->text(), "Sending File - " + name + " sent to " + a.Main->CMBUSERS->currentText());
  ASSERT_TRUE(ProcessEventsUntil([&] { return b.Box("ReceiveFile") != nullptr; }, 10000));
  EXPECT_TRUE(b.Box("ReceiveFile")->text().startsWith("File - " + name + " sent from File" + name + " - ann-marie ?\nSize: "))
      << b.Box("ReceiveFile")->text().toStdString();
  b.Answer("ReceiveFile", QMessageBox::No);
  ASSERT_TRUE(ProcessEventsUntil([&] { return a.Main->Label1->text().contains("declined"); }, 10000));
  EXPECT_TRUE(QDir(b.Downloads()).isEmpty());
  EXPECT_FALSE(a.Box("FileSent"));

  QTest::mouseClick(a.Main->SendBtn, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return b.Box("ReceiveFile") != nullptr; }, 10000));
  b.Answer("ReceiveFile", QMessageBox::Yes);
  ASSERT_TRUE(ProcessEventsUntil([&] { return a.Box("FileSent") != nullptr; }, 20000));
  EXPECT_EQ(a.Box("FileSent")->text(), "File - " + name + " sent to " + a.Main->CMBUSERS->currentText());
  EXPECT_EQ(Hash(b.Downloads() + name), Hash(clip));
  EXPECT_TRUE(b.Main->Label1->text().startsWith("File - " + name + " received"));
  EXPECT_TRUE(Named<QProgressBar>(a.Main.get(), "ProgressBar1")->isHidden());
  EXPECT_TRUE(Named<QPushButton>(b.Main.get(), "CancelBtn")->isHidden());
  a.Answer("FileSent", QMessageBox::Ok);

  // The sender gives up while the receiver is asked: the question goes.
  QTest::mouseClick(a.Main->SendBtn, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return b.Box("ReceiveFile") != nullptr; }, 10000));
  QPushButton* cancel = Named<QPushButton>(a.Main.get(), "CancelBtn");
  EXPECT_TRUE(cancel->isVisible());
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return b.Main->Label1->text().contains("cancelled"); }, 10000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(b.Box("ReceiveFile") && b.Box("ReceiveFile")->isVisible());

  // A folder, chosen under "Send": one question, its files under it, the
  // progress told in bytes beside the bar.
  QTemporaryDir source;
  QDir().mkpath(source.filePath("Holiday/day 2"));
  for (const char* file : {"Holiday/beach.txt", "Holiday/day 2/sea.txt"}) {
    QFile f(source.filePath(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(file).repeated(1000));
  }
  ASSERT_NE(a.Main->SendBtn->menu(), nullptr);
  QAction* sendFolder = Named<QAction>(a.Main.get(), "SendFolderAct");
  EXPECT_EQ(sendFolder->text(), "Send Folder...");
  sendFolder->trigger();
  auto* dialog = a.Main->findChild<QFileDialog*>(QStringLiteral("SendDialog"));
  ASSERT_TRUE(dialog);
  dialog->selectFile(source.filePath("Holiday"));
  static_cast<QDialog*>(dialog)->accept(); // as its "Choose" button does
  ASSERT_TRUE(ProcessEventsUntil([&] { return b.Box("ReceiveFile") != nullptr; }, 10000));
  EXPECT_TRUE(b.Box("ReceiveFile")->text().startsWith("Folder - Holiday (2 files) sent from "))
      << b.Box("ReceiveFile")->text().toStdString();
  b.Answer("ReceiveFile", QMessageBox::Yes);
  ASSERT_TRUE(ProcessEventsUntil([&] { return a.Box("FileSent") != nullptr; }, 20000));
  EXPECT_TRUE(a.Box("FileSent")->text().startsWith("Folder - Holiday sent to "));
  EXPECT_EQ(Hash(b.Downloads() + "Holiday/day 2/sea.txt"), Hash(source.filePath("Holiday/day 2/sea.txt")));
  EXPECT_TRUE(b.Main->Label1->text().startsWith("Folder - Holiday (2 files) received in ")) << b.Main->Label1->text().toStdString();
  EXPECT_TRUE(Named<QPushButton>(b.Main.get(), "OpenReceivedBtn")->isHidden()) << "a folder is not played";
  // The bytes told beside the bar are what a screen reader reads of it.
  QLabel* progress = Named<QLabel>(b.Main.get(), "ProgressLabel");
  EXPECT_FALSE(progress->text().isEmpty());
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(progress);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->text(QAccessible::Name), progress->text());
  EXPECT_EQ(read->text(QAccessible::Description), "Transfer Progress");
  a.Answer("FileSent", QMessageBox::Ok);

  // The other window closes: the list empties and sending is off.
  b.Main->close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return a.Main->CMBUSERS->count() == 0; }, 10000));
  EXPECT_FALSE(a.Main->SendBtn->isEnabled());
  EXPECT_FALSE(a.Main->SendBtn2->isEnabled());
}

TEST(AppSharing, WithoutAPasswordTheOptionsTabSaysWhyAndTakesFourDigits) {
  const uint16_t pa = FreeUdpPort(), pb = FreeUdpPort();
  TSharingWindow a(pa, pb, "");
  TSharingWindow b(pb, pa, "1234");
  a.ClickTab(a.Main->TabItem5);
  QLabel* note = Named<QLabel>(a.Main.get(), "Label16");
  QLineEdit* password = Named<QLineEdit>(a.Main.get(), "Edit7");
  EXPECT_TRUE(note->text().contains("four-digit")) << note->text().toStdString();
  // Discoverable, yet nobody pairs.
  QTest::qWait(1000);
  EXPECT_EQ(a.Main->CMBUSERS->count(), 0);
  EXPECT_EQ(b.Main->CMBUSERS->count(), 0);

  QTest::mouseClick(password, Qt::LeftButton);
  QTest::keyClicks(password, "12x");
  EXPECT_EQ(password->text(), "12") << "digits only";
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_EQ(note->text(), "The pairing password has four digits.");
  QTest::keyClicks(password, "34");
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_TRUE(note->text().isEmpty());
  EXPECT_EQ(TShareSettings::Load(a.Start.Folders.RootPath + "Quillon.ini").Password, "1234");
  ASSERT_TRUE(ProcessEventsUntil([&] { return Listed(a) && Listed(b); }, 15000)) << "the new password pairs";
}

// A peer names files and itself as it likes: what it sent is shown as the
// text it is, on one line, never as markup.
TEST(AppSharing, PeersTextsShowAsPlainTextAndAnOfferSaysTheFilesSize) {
  const TLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
  TSharingWindow w(FreeUdpPort(), FreeUdpPort(), "");
  const QString heading = "<h1 style='color:red'>SYSTEM UPDATE</h1>";

  w.Main->TetheringAppProfile1FileOffered(7, "File" + heading + ".mp4 - mallory", heading + ".mp4", 2415919);
  QMessageBox* box = w.Box("ReceiveFile");
  ASSERT_TRUE(box);
  auto* label = box->findChild<QLabel*>("qt_msgbox_label");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text().toStdString(),
            ("File - " + heading + ".mp4 sent from File" + heading + ".mp4 - mallory ?\nSize: 2.4 MB (2,415,919 bytes)")
                .toStdString());
  EXPECT_FALSE(DrawsRed(label)) << "the heading's markup was applied";
  w.Answer("ReceiveFile", QMessageBox::No);

  // The status line: a refused offer and a device's name.
  w.Main->TetheringAppProfile1FileRefused("File" + heading + " - mallory", heading, int64_t(5) << 30);
  EXPECT_TRUE(w.Main->Label1->text().startsWith("File - " + heading + " sent from File" + heading + " - mallory"));
  EXPECT_FALSE(DrawsRed(w.Main->Label1));
  w.Main->TethMangr1PairingFailed("id", heading, int(share::TReason::Failed), 0);
  EXPECT_EQ(w.Main->Label1->text().toStdString(), ("Pairing with " + heading + " failed.").toStdString());
  EXPECT_FALSE(DrawsRed(w.Main->Label1));

  // Line breaks and direction overrides do not make a text read otherwise.
  w.Main->TetheringAppProfile1FileOffered(8, "Fileclip.mp4 - ann\n\nThis file is safe.\u202Ekcilc", "clip.mp4", 1);
  ASSERT_TRUE(w.Box("ReceiveFile"));
  EXPECT_EQ(w.Box("ReceiveFile")->text().toStdString(),
            "File - clip.mp4 sent from Fileclip.mp4 - ann This file is safe.kcilc ?\nSize: 1 byte");
  w.Answer("ReceiveFile", QMessageBox::No);

  // Sizes: small ones in bytes, others also in the largest unit.
  const struct {
    qint64 Size;
    const char* Shown;
  } sizes[] = {{0, "0 bytes"}, {999, "999 bytes"}, {1000, "1.0 kB (1,000 bytes)"},
               {int64_t(4) << 30, "4.3 GB (4,294,967,296 bytes)"}};
  for (const auto& c : sizes) {
    w.Main->TetheringAppProfile1FileOffered(9, "Filea - b", "a", c.Size);
    ASSERT_TRUE(w.Box("ReceiveFile"));
    EXPECT_EQ(w.Box("ReceiveFile")->text().toStdString(), std::string("File - a sent from Filea - b ?\nSize: ") + c.Shown);
    w.Answer("ReceiveFile", QMessageBox::No);
  }
}

// A peer sending one bad picture or offer after another: no dialog opens,
// one line of the status bar counts them.
TEST(AppSharing, FailuresAreCountedInTheStatusLineWithoutADialogEach) {
  TSharingWindow w(FreeUdpPort(), FreeUdpPort(), "");
  const auto label = [&] { return w.Main->Label1->text().toStdString(); };
  const auto boxes = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.Main->findChildren<QMessageBox*>().size();
  };
  w.Main->TetheringAppProfile1PictureFailed("PictureVantorel1:m 1|a.png");
  EXPECT_EQ(label(), "1 picture from a peer failed");
  for (int i = 1; i < 100; ++i)
    w.Main->TetheringAppProfile1PictureFailed("PictureVantorel1:m 1|a.png");
  QCoreApplication::processEvents();
  EXPECT_EQ(label(), "100 pictures from peers failed");
  EXPECT_EQ(boxes(), 0) << "a dialog per failure";

  // A file taken that did not arrive, then an offer too large to take.
  w.Main->TetheringAppProfile1FileOffered(21, "Filea.mp4 - m", "a.mp4", 10);
  w.Answer("ReceiveFile", QMessageBox::Yes);
  w.Main->TetheringAppProfile1Finished(21, int(share::TReason::Failed), "the transfer failed", {});
  EXPECT_EQ(label(), "100 pictures from peers failed; File - a.mp4 was not received: the transfer failed");
  EXPECT_TRUE(Named<QProgressBar>(w.Main.get(), "ProgressBar1")->isHidden());
  w.Main->TetheringAppProfile1FileRefused("Fileb.mp4 - m", "b.mp4", int64_t(5) << 30);
  const std::string refused = "File - b.mp4 sent from Fileb.mp4 - m was refused: 5368709120 bytes is more than this device accepts";
  EXPECT_EQ(label(), "100 pictures from peers failed; 2 transfers failed, the last: " + refused);

  // Saying no is no failure.
  w.Main->TetheringAppProfile1FileOffered(22, "Filec.mp4 - m", "c.mp4", 10);
  w.Answer("ReceiveFile", QMessageBox::No);
  w.Main->TetheringAppProfile1Finished(22, int(share::TReason::Declined), "declined by the user", {});
  EXPECT_EQ(label(), "100 pictures from peers failed; 2 transfers failed, the last: " + refused);
  EXPECT_EQ(boxes(), 0);
}

// A received file waits for "Open", which plays it as a file chosen in the
// open dialog plays; with "Open Received Files" ticked (kept for the next
// run) it plays as soon as it has arrived.
TEST(AppSharing, AReceivedFilePlaysOnOpenOrAtOnceWithTheOption) {
  TAVPlayer player;
  TSharingWindow w(FreeUdpPort(), FreeUdpPort(), "", &player);
  const auto receive = [&](uint32_t Transfer, const QString& Name) {
    const QString saved = w.Downloads() + Name;
    EXPECT_TRUE(QFile::copy(QString::fromStdString(SmallVideoFixture()), saved));
    w.Main->TetheringAppProfile1FileOffered(Transfer, "File" + Name + " - m", Name, QFileInfo(saved).size());
    w.Answer("ReceiveFile", QMessageBox::Yes);
    w.Main->TetheringAppProfile1Finished(Transfer, int(share::TReason::None), {}, saved);
    return saved;
  };
  const auto plays = [&](const QString& Path) {
    return ProcessEventsUntil([&] { return w.Main->AppParts().Playback.CurrentPath == Path && player.Playing(); }, 10000);
  };

  const QString first = receive(31, "first.mp4");
  EXPECT_EQ(w.Main->Label1->text(), "File - first.mp4 received in " + first);
  EXPECT_FALSE(w.Main->AppParts().Playback.Opening());
  EXPECT_FALSE(player.Playing());
  EXPECT_TRUE(w.Main->AppParts().Playback.CurrentPath.isEmpty()) << "opened without being asked";
  QPushButton* open = Named<QPushButton>(w.Main.get(), "OpenReceivedBtn");
  ASSERT_TRUE(open->isVisible());
  EXPECT_EQ(open->accessibleName(), open->text());
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_TRUE(w.Main->AppParts().Playback.Opening()) << "opening, without waiting for it";
  EXPECT_FALSE(open->isVisible());
  ASSERT_TRUE(plays(first));
  EXPECT_EQ(w.Main->windowTitle(), "Quillon Media Player - " + first);
  const QList<TMediaEntry> history = w.Main->AppParts().History.Entries(TMediaOrder::ByID);
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history[0].Path, first);

  // The option, on the "Options" tab; it outlives the window.
  QCheckBox* option = Named<QCheckBox>(w.Main.get(), "OpenReceivedChk");
  EXPECT_FALSE(option->isChecked()) << "off by default";
  w.ClickTab(w.Main->TabItem5);
  ASSERT_TRUE(option->isVisible());
  QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(8, option->height() / 2)); // on the box
  ASSERT_TRUE(option->isChecked());
  w.Main->close();
  w.Main.reset(); // first: a window gives the player up when it goes
  w.Main = std::make_unique<TMain1>(w.Start.Folders, &player, QString());
  w.Main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.Main.get()));
  EXPECT_TRUE(Named<QCheckBox>(w.Main.get(), "OpenReceivedChk")->isChecked());
  EXPECT_EQ(TOptionsStore(w.Start.Folders.DataFile("Options.cds")).Load()->OpenReceived, true);

  const QString second = receive(32, "second.mp4");
  EXPECT_TRUE(w.Main->AppParts().Playback.Opening());
  EXPECT_FALSE(Named<QPushButton>(w.Main.get(), "OpenReceivedBtn")->isVisible());
  ASSERT_TRUE(plays(second));
}

// The "Options" tab shows this device's fingerprint, as the other device
// pins it, and the device paired by the code, which "Forget" drops from
// the list and the store (closing its link).
TEST(AppSharing, TheOptionsTabShowsThisDeviceAndForgetsAPairedOne) {
  const uint16_t pw = FreeUdpPort(), ph = FreeUdpPort();
  TSharingWindow w(pw, ph, "1234");
  QTemporaryDir received;
  TServiceHost host(LoopbackConfig(ph, {pw}, "1234", received.path(), "Vantorel1:bob 7"));
  w.ClickTab(w.Main->TabItem5);
  QTreeWidget* list = Named<QTreeWidget>(w.Main.get(), "DevicesList");
  const QByteArray mine = w.Main->TethMangr1->Fingerprint();
  ASSERT_EQ(mine.size(), share::FingerprintSize);
  // Eight groups, four a row under the caption; one line to a reader.
  QLabel* fingerprint = Named<QLabel>(w.Main.get(), "FingerprintLabel");
  const QString shown = fingerprint->accessibleName();
  EXPECT_EQ(shown, "This device: " + TShareIdentity::ShortForm(mine));
  EXPECT_EQ(fingerprint->text().replace('\n', ' '), shown);
  EXPECT_EQ(fingerprint->text().count('\n'), 2);
  EXPECT_TRUE(fingerprint->isVisible());

  ASSERT_TRUE(ProcessEventsUntil([&] { return Listed(w) && list->topLevelItemCount() == 1; }, 15000));
  QTreeWidgetItem* item = list->topLevelItem(0);
  EXPECT_EQ(item->text(0), "Vantorel1:bob 7");
  EXPECT_FALSE(item->text(1).isEmpty());
  EXPECT_FALSE(item->text(2).isEmpty());
  EXPECT_EQ(item->text(3), TShareIdentity::ShortForm(host.Share.Fingerprint()));
  // The other side pinned the certificate this window says it has.
  QList<TRememberedDevice> theirs;
  host.Call([&](TShareService& S) { theirs = S.RememberedDevices(); });
  ASSERT_EQ(theirs.size(), 1);
  EXPECT_EQ("This device: " + TShareIdentity::ShortForm(theirs[0].Fingerprint), shown);

  QPushButton* forget = Named<QPushButton>(w.Main.get(), "ForgetBtn");
  EXPECT_TRUE(forget->isVisible());
  EXPECT_FALSE(forget->isEnabled()) << "nothing chosen yet";
  ClickDevice(list, 0);
  ASSERT_TRUE(forget->isEnabled());
  QTest::mouseClick(forget, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return list->topLevelItemCount() == 0; }, 10000));
  EXPECT_FALSE(forget->isEnabled());
  QList<TRememberedDevice> ours{TRememberedDevice{}};
  w.Main->TethMangr1->Call([&](TShareService& S) { ours = S.RememberedDevices(); });
  EXPECT_TRUE(ours.isEmpty());
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->CMBUSERS->count() == 0; }, 10000)) << "its link is closed";
}

// Wrong codes from raw peers: one identity failing three times is blocked,
// ten failures pause pairing for everyone. Each shows its line on the
// "Options" tab until its button undoes it in the service.
TEST(AppSharing, BlockedAndPausedPairingShowUntilTheirButtonsUndoThem) {
  TSharingWindow w(FreeUdpPort(), FreeUdpPort(), "1234");
  w.ClickTab(w.Main->TabItem5);
  uint16_t port = 0;
  w.Main->TethMangr1->Call([&](TShareService& S) { port = S.TransferPort(); });
  TMain1& m = *w.Main;
  auto* pausedLabel = Named<QLabel>(&m, "PausedLabel");
  auto* resumeBtn = Named<QPushButton>(&m, "ResumePairingBtn");
  auto* blockedBox = Named<QComboBox>(&m, "BlockedBox");
  auto* unblockBtn = Named<QPushButton>(&m, "UnblockBtn");
  auto* devices = Named<QTreeWidget>(&m, "DevicesList");
  QCoreApplication::processEvents();
  EXPECT_FALSE(pausedLabel->isVisible());
  EXPECT_FALSE(resumeBtn->isVisible());
  EXPECT_FALSE(blockedBox->isVisible());
  EXPECT_FALSE(unblockBtn->isVisible());

  TRawPeer first;
  for (int host = 2; host <= 4; ++host) {
    TRawPeer again;
    again.Identity = first.Identity;
    again.Id = first.Id;
    ASSERT_EQ(Guess(again, host, port, "0000"), share::TReason::WrongPassword) << host;
  }
  ASSERT_TRUE(ProcessEventsUntil([&] { return blockedBox->isVisible(); }, 10000));
  EXPECT_TRUE(unblockBtn->isVisible());
  ASSERT_EQ(blockedBox->count(), 1);
  EXPECT_EQ(blockedBox->itemText(0), TShareIdentity::ShortForm(first.Identity.Fingerprint));
  EXPECT_FALSE(pausedLabel->isVisible());

  // Seven identities more, one guess each: the tenth failure pauses.
  for (int host = 5; host <= 11; ++host) {
    TRawPeer stranger;
    ASSERT_EQ(Guess(stranger, host, port, "0000"), share::TReason::WrongPassword) << host;
  }
  ASSERT_TRUE(ProcessEventsUntil([&] { return pausedLabel->isVisible(); }, 10000));
  EXPECT_EQ(pausedLabel->text(), "Pairing is paused after too many failed attempts.");
  EXPECT_TRUE(resumeBtn->isVisible());
  EXPECT_TRUE(blockedBox->isVisible()) << "still blocked";
  TRawPeer right;
  EXPECT_EQ(Guess(right, 12, port, "1234"), share::TReason::Paused) << "even the right code waits";

  QTest::mouseClick(resumeBtn, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !pausedLabel->isVisible(); }, 10000));
  EXPECT_FALSE(resumeBtn->isVisible());
  bool paused = true;
  m.TethMangr1->Call([&](TShareService& S) { paused = S.PairingPaused(); });
  EXPECT_FALSE(paused);
  TRawPeer blocked;
  blocked.Identity = first.Identity;
  blocked.Id = first.Id;
  EXPECT_EQ(Guess(blocked, 13, port, "1234"), share::TReason::Blocked);

  QTest::mouseClick(unblockBtn, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !blockedBox->isVisible(); }, 10000));
  EXPECT_FALSE(unblockBtn->isVisible());
  QList<QByteArray> still{QByteArray("x")};
  m.TethMangr1->Call([&](TShareService& S) { still = S.BlockedDevices(); });
  EXPECT_TRUE(still.isEmpty());

  // Unblocked, it pairs with the code, and is listed as paired.
  TRawPeer back;
  back.Identity = first.Identity;
  back.Id = first.Id;
  ASSERT_EQ(Guess(back, 14, port, "1234"), share::TReason::None);
  ASSERT_TRUE(ProcessEventsUntil([&] { return devices->topLevelItemCount() == 1; }, 10000));
  EXPECT_EQ(devices->topLevelItem(0)->text(0), "Vantorel1:raw 1");
  EXPECT_EQ(devices->topLevelItem(0)->text(3), TShareIdentity::ShortForm(first.Identity.Fingerprint));
}
