// What the sharing service tells its owner: one event type for every kind
// of news, raised as TShareService::Event and forwarded unchanged by
// TShareThread to the thread that owns it.
#pragma once

#include "app/sharing/share_protocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>

struct TRemoteManager {
  QByteArray Id;
  QString ManagerText;
  QString ProfileText;
  QHostAddress Address;
  uint16_t Port = 0;
  bool Paired = false;
};

struct TRemoteProfile {
  QByteArray ManagerId;
  QString ProfileText;
};

struct TShareEvent {
  enum class TKind {
    ManagersDiscovered, // Managers: every manager heard, at the end of a discovery
    ProfilesChanged,    // Profiles: those of the paired managers, after a pairing
    ManagerShutdown,    // ManagerId said goodbye, went silent or lost its link; Profiles: those still paired
    PairingFailed,      // ManagerId, ManagerText, Reason, RetryAfterMs (for RetryLater and WrongPassword)
    PictureReceived,    // Description, Picture
    PictureFailed,      // Description
    FilesOffered,       // Transfer, Description, Name, Folder, Files, Size: answer with AnswerFiles
    FilesRefused,       // Description, Name, Files, Size: over the size limit, before any byte moved
    Progress,           // Transfer, Done of Size bytes
    Finished,           // Transfer, Reason (None when complete), Detail, SavedPath
    TrustChanged,       // the remembered, blocked or paused state changed
  };

  TKind Kind = TKind::TrustChanged;
  uint32_t Transfer = 0;
  QByteArray ManagerId;
  QString ManagerText;
  QList<TRemoteManager> Managers;
  QList<TRemoteProfile> Profiles;
  share::TReason Reason = share::TReason::None;
  qint64 RetryAfterMs = 0;
  QString Description; // as the peer sent it
  // A received offer: the file's name in the receive folder, or the top
  // folder's name of a folder, or the first file's of several files.
  QString Name;
  bool Folder = false; // Name is the folder all the files are under
  int Files = 1;
  qint64 Size = 0; // all the files' bytes
  qint64 Done = 0;
  QString Detail;
  // A received transfer: the file, or the folder of a folder offer, or the
  // receive folder for several files.
  QString SavedPath;
  QImage Picture;
};

Q_DECLARE_METATYPE(TRemoteManager)
Q_DECLARE_METATYPE(TRemoteProfile)
