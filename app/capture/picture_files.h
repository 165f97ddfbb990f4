// Picture files of the snapshot: the work file each capture overwrites and
// the copies the user saves, in the format their name's extension names.
#pragma once

#include <QImage>
#include <QString>

// The name a snapshot is saved under: Chosen, with ".jpg" appended when its
// file name has no extension.
QString SnapshotFileName(const QString& Chosen);

// Writes Picture to File in the format File's extension names (".bmp" a
// bitmap, ".jpg" or ".jpeg" JPEG, any other one Qt can write), with the
// encoders' default settings. The file is replaced whole or not at all.
// Returns an empty text on success, else why it failed.
QString WritePicture(const QImage& Picture, const QString& File);
