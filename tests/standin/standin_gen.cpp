// Writes the C source of a stand-in media library: every name the loader
// binds for one library, less the names given after it, as empty functions.
// Used by the tests to build a library that lacks a required name.
#include "medialib/av_api.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [NAME_TO_LEAVE_OUT...]\n", argv[0]);
    return 2;
  }
  std::vector<const char*> names;
#define QUILLON_NAME(n) names.push_back(#n);
  const std::string lib = argv[1];
  if (lib == "avutil") {
    QUILLON_AVUTIL_ENTRIES(QUILLON_NAME)
    QUILLON_AVUTIL_SUCCESSORS(QUILLON_NAME)
  } else {
    std::fprintf(stderr, "unsupported library %s\n", argv[1]);
    return 2;
  }
#undef QUILLON_NAME
  std::set<std::string> leaveOut(argv + 2, argv + argc);
  for (const char* n : names)
    if (!leaveOut.count(n))
      std::printf("void %s(void) {}\n", n);
  // The stand-in reports the header's generation.
  std::printf("unsigned avutil_version_standin(void) { return %u; }\n", LIBAVUTIL_VERSION_INT);
  return 0;
}
