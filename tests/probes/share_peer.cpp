// One sharing service alone in a process, discovering its peers by
// broadcast only (no announce targets), for tests that start two of them in
// separate network namespaces.
//
//   quillon_share_peer --send FILE       pairs with the first "Vantorel"
//                                        manager it hears, then sends it a
//                                        picture and FILE
//   quillon_share_peer --receive FOLDER  takes both into FOLDER
//
// Both print one line per event ("found ADDRESS PORT" for every manager
// heard, "paired", "picture WxH #AARRGGBB" for the received picture's size
// and first pixel, "file PATH" for a received file, "sent N" for each
// finished transfer) and exit with 0 once their part is done, or with 1
// after the time limit or on a failure, saying why on stderr.
#include "app/sharing/share_service.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <set>

namespace {

constexpr int TimeLimitMs = 30000;

// The picture the sender sends: one colour the receiver prints back.
constexpr QRgb PictureColour = 0xFF2080C0;

void Line(const QString& Text) {
  std::printf("%s\n", qPrintable(Text));
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3 || (args[1] != QLatin1String("--send") && args[1] != QLatin1String("--receive"))) {
    std::fprintf(stderr, "usage: quillon_share_peer --send FILE | --receive FOLDER\n");
    return 2;
  }
  const bool sender = args[1] == QLatin1String("--send");

  TShareService::TConfig config;
  config.Settings.Broadcast = true;
  config.Settings.Password = QStringLiteral("4321");
  config.Settings.DiscoveryTimeMs = 300;
  config.AnnounceIntervalMs = 500;
  config.ReceiveFolder = sender ? QString() : args[2];
  TShareService service(config);
  if (!service.Start()) {
    std::fprintf(stderr, "%s\n", qPrintable(service.Error()));
    return 1;
  }

  int result = -1;
  auto finish = [&](int Code, const QString& Why = {}) {
    if (!Why.isEmpty())
      std::fprintf(stderr, "%s\n", qPrintable(Why));
    result = Code;
    app.quit();
  };
  std::set<QByteArray> heard;
  bool paired = false;
  int picturesIn = 0, filesIn = 0, sentOk = 0;
  const uint32_t pictureTransfer = TShareService::NewTransferId(), fileTransfer = TShareService::NewTransferId();

  auto discovered = [&](const QList<TRemoteManager>& Managers) {
    for (const TRemoteManager& m : Managers) {
      if (heard.insert(m.Id).second)
        Line(QStringLiteral("found %1 %2").arg(m.Address.toString()).arg(m.Port));
      if (sender && !m.Paired && m.ManagerText == QLatin1String("Vantorel"))
        service.PairManager(m.Id);
    }
  };
  auto profiles = [&](const QList<TRemoteProfile>& Profiles) {
    if (Profiles.isEmpty() || paired)
      return;
    paired = true;
    Line(QStringLiteral("paired"));
    if (!sender)
      return;
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(PictureColour);
    const QByteArray to = Profiles[0].ManagerId;
    service.SendPicture(pictureTransfer, to, share::PictureDescription(Profiles[0].ProfileText, QStringLiteral("frame")), picture);
    service.SendFile(fileTransfer, to, args[2], share::FileDescription(share::FileNamePart(args[2]), QStringLiteral("peer")));
  };
  auto finished = [&](uint32_t Transfer, share::TReason Reason, const QString& Detail, const QString& SavedPath) {
    if (Reason != share::TReason::None)
      return finish(1, QStringLiteral("transfer %1 failed: %2").arg(Transfer).arg(Detail));
    if (sender) {
      Line(QStringLiteral("sent %1").arg(Transfer == fileTransfer ? "file" : "picture"));
      ++sentOk;
    } else if (!SavedPath.isEmpty()) {
      Line(QStringLiteral("file %1").arg(SavedPath));
      ++filesIn;
    }
    if (sender ? sentOk == 2 : picturesIn == 1 && filesIn == 1)
      finish(0);
  };
  QObject::connect(&service, &TShareService::Event, &app, [&](const TShareEvent& E) {
    using K = TShareEvent::TKind;
    switch (E.Kind) {
    case K::ManagersDiscovered: return discovered(E.Managers);
    case K::PairingFailed: return finish(1, QStringLiteral("pairing failed, reason %1").arg(int(E.Reason)));
    case K::ProfilesChanged: return profiles(E.Profiles);
    case K::PictureReceived:
      Line(QStringLiteral("picture %1x%2 #%3").arg(E.Picture.width()).arg(E.Picture.height()).arg(E.Picture.pixel(0, 0), 8, 16, QChar('0')));
      ++picturesIn;
      return;
    case K::FilesOffered: return service.AnswerFiles(E.Transfer, true);
    case K::Finished: return finished(E.Transfer, E.Reason, E.Detail, E.SavedPath);
    default: return;
    }
  });

  // Announce until paired and the other side was heard (it may not listen
  // yet, or it may pair before its announcement comes in). Each
  // discovery restarts the discovery time, so the next waits until it ends.
  QTimer again;
  QObject::connect(&again, &QTimer::timeout, &app, [&] {
    if (!paired || heard.empty())
      service.DiscoverManagers();
  });
  again.start(config.Settings.DiscoveryTimeMs * 3);
  service.DiscoverManagers();
  QTimer::singleShot(TimeLimitMs, &app, [&] { finish(1, QStringLiteral("timed out")); });
  if (result < 0)
    app.exec();
  return result;
}
