// The tools' command lines: each one they cannot use is named in one line
// on standard error, with a pointer to --help, and ends with status 2;
// --help and --version answer on standard output.
#include "tests/fixtures.h"
#include "tests/test_paths.h"

#include <gtest/gtest.h>

// Runs the two tools as child processes, first over a table of unusable command lines and then
// with --help and --version. The checks are EXPECTs, so one failing row does not keep the later
// rows from running.
TEST(ToolCommandLines, BadArgumentsAreNamedAndEndWithStatusTwo) {
  const struct {
    const char* Program;
    // The name the tool must print for itself, kept apart from Program, the path it is started by.
    const char* Name;
    QStringList Args;
    // A fragment that standard error must contain. It may be just the start of a message:
    // "--seconds: '2x'" leaves the wording after the value free.
    const char* Named;
  } bad[] = {
      {QUILLON_ENCRYPT, "quillon-encrypt", {}, "a command is needed: encrypt or decrypt"},
      {QUILLON_ENCRYPT, "quillon-encrypt", {"shred", "a", "b"}, "unknown command shred"},
      {QUILLON_ENCRYPT, "quillon-encrypt", {"encrypt", "a"}, "encrypt needs an INPUT and an OUTPUT file"},
      {QUILLON_ENCRYPT, "quillon-encrypt", {"decrypt", "a", "b", "c"}, "'c' is one too many"},
      {QUILLON_ENCRYPT, "quillon-encrypt", {"encrypt", "--key-file"}, "--key-file needs a value"},
      {QUILLON_ENCRYPT, "quillon-encrypt", {"encrypt", "--key", "x", "a", "b"}, "unknown option --key"},
      {QUILLON_CAPTURE, "quillon-capture", {}, "an OUTPUT file is needed"},
      {QUILLON_CAPTURE, "quillon-capture", {"--seconds"}, "--seconds needs a value"},
      {QUILLON_CAPTURE, "quillon-capture", {"--seconds", "0", "a.mp4"}, "--seconds: '0' is not a number of seconds above 0"},
      {QUILLON_CAPTURE, "quillon-capture", {"--seconds", "2x", "a.mp4"}, "--seconds: '2x'"},
      {QUILLON_CAPTURE, "quillon-capture", {"--rate", "500", "a.mp4"}, "--rate: '500' is not a whole rate from 1 to 240"},
      {QUILLON_CAPTURE, "quillon-capture", {"--rate", "2.5", "a.mp4"}, "--rate: '2.5'"},
      {QUILLON_CAPTURE, "quillon-capture", {"a.mp4", "b.mp4"}, "'b.mp4' is one too many"},
      {QUILLON_CAPTURE, "quillon-capture", {"--fps", "5", "a.mp4"}, "unknown option --fps"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Args.join(' ').toStdString());
    const TRun r = RunProgram(QString::fromUtf8(c.Program), c.Args);
    EXPECT_EQ(r.ExitCode, 2);
    // Standard output stays empty on an error, so a caller that pipes it never takes a complaint
    // for a result.
    EXPECT_TRUE(r.Out.isEmpty());
    // For "--rate 500 a.mp4" the text has to begin with "quillon-capture: " and hold the rate
    // message somewhere after it.
    EXPECT_TRUE(r.Err.startsWith(QByteArray(c.Name) + ": ") && r.Err.contains(c.Named)) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.endsWith(QStringLiteral("Try '%1 --help' for more information.\n").arg(c.Name).toUtf8())) << r.Err.toStdString();
  }
  for (const auto& [program, name] : {std::pair{QUILLON_ENCRYPT, "quillon-encrypt"}, std::pair{QUILLON_CAPTURE, "quillon-capture"}}) {
    SCOPED_TRACE(name);
    const TRun help = RunProgram(QString::fromUtf8(program), {"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    // Only the opening of the usage text is fixed; the option descriptions can change without
    // touching this test.
    EXPECT_TRUE(help.Out.startsWith(QStringLiteral("usage: %1").arg(name).toUtf8())) << help.Out.toStdString();
    const TRun version = RunProgram(QString::fromUtf8(program), {"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    // Compared whole, unlike the help: name, one space, version and a newline, with nothing before
    // or after.
    EXPECT_EQ(version.Out, QStringLiteral("%1 %2\n").arg(name, QUILLON_VERSION).toUtf8());
  }
}
