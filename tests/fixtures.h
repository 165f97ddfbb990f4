// Media made at test time with the ffmpeg command-line tool, and small
// helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// The folder that holds this run's fixtures (made once per process).
std::string FixtureDir();

// Makes (once per process) FixtureDir()/Name with `ffmpeg -y <Args> <path>`
// and returns its path; fails the calling test when ffmpeg fails. The test
// processes of a build share what ffmpeg made (in its tests/fixture-cache/);
// each still gets its own copy.
std::string MakeFixture(const std::string& Name, const std::string& Args);

// A two-second 64x48 H.264 + AAC MP4 with a title tag.
std::string SmallVideoFixture();

// A Matroska file holding only a SubRip subtitle track (two cues).
std::string SubtitleOnlyFixture();

// The mean absolute difference per colour channel of two images of one
// size; a huge value when their sizes differ or they are null.
double MeanPixelDifference(const QImage& A, const QImage& B);

// An RGBA picture whose red grows to the right and green downwards.
QImage GradientImage(int Width, int Height);

// Runs the Qt event loop until Done() is true or TimeoutMs passes; returns
// Done().
bool ProcessEventsUntil(const std::function<bool()>& Done, int TimeoutMs);

// Runs the Qt event loop for Ms milliseconds.
void Idle(int Ms);

// The outcome of a program run by RunProgram.
struct TRun {
  bool Finished = false; // false: killed after the time limit
  int ExitCode = -1;
  QByteArray Out;
  QByteArray Err;
  double Seconds = 0;
};

// Runs a program (SDL's dummy audio driver, Qt's offscreen platform) with a
// time limit; one that overruns is killed. Environment changes that
// environment: "NAME=VALUE" sets a variable, a bare "NAME" removes it.
TRun RunProgram(const QString& Program, const QStringList& Args, int TimeoutMs = 15000,
                const QStringList& Environment = {});

// Runs quillon-cli the same way.
TRun RunCli(const QStringList& Args, int TimeoutMs = 15000, const QStringList& Environment = {});
