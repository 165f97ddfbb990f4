// quillon-cli: the engine without a window, for scripts and tests.
//
//   quillon-cli version   the program's version and, per media library, the
//                         file it was loaded from and its own version
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: quillon-cli version\n");
  return 2;
}

int Version() {
  std::printf("quillon-cli %s\n", QUILLON_VERSION);
  LoadAVLibraries();
  std::printf("FFmpeg %s\n", AV.av_version_info());
  for (int i = 0; i < AVLibraryCount; ++i) {
    const auto id = static_cast<TAVLibraryId>(i);
    std::printf("lib%-10s %-9s %s\n", AVLibraryName(id), AVLibraryVersion(id).c_str(),
                AVLibraryPath(id).c_str());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2)
    return Usage();
  try {
    if (std::strcmp(argv[1], "version") == 0)
      return Version();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
