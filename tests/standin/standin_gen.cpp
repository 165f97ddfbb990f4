// Writes the C source of a stand-in media library: every name the loader
// binds for one library, less the names given after it, as empty functions.
// With --major N, the library's version query reports generation N instead.
// Used by the tests to build libraries that lack a required name or belong
// to another generation.
#include "medialib/av_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [--major N] [NAME_TO_LEAVE_OUT...]\n", argv[0]);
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
  int first = 2;
  unsigned major = LIBAVUTIL_VERSION_MAJOR;
  if (argc > 3 && std::strcmp(argv[2], "--major") == 0) {
    major = static_cast<unsigned>(std::atoi(argv[3]));
    first = 4;
  }
  std::set<std::string> leaveOut(argv + first, argv + argc);
  for (const char* n : names) {
    if (leaveOut.count(n))
      continue;
    if (std::strcmp(n, "avutil_version") == 0)
      std::printf("unsigned %s(void) { return %uu << 16; }\n", n, major);
    else
      std::printf("void %s(void) {}\n", n);
  }
  return 0;
}
