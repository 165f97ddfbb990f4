// quillon-encrypt: writes a file in the stored format that TAVAESStream and
// TAVAESNetStream read (protocols/aes_block_format.h), and turns such a file
// back into the plain bytes for checking.
//
//   quillon-encrypt encrypt|decrypt [--key-file FILE] INPUT OUTPUT
//
// The 16-byte key comes from FILE (its first line) or from the environment
// variable QUILLON_AES_KEY. It is never taken from the command line, where
// every user of the machine could read it in the process list.
#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "protocols/aes_block_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* KeyVariable = "QUILLON_AES_KEY";

void PrintUsage() {
  std::printf("usage: quillon-encrypt encrypt|decrypt [--key-file FILE] INPUT OUTPUT\n"
              "       quillon-encrypt --help | --version\n"
              "Encrypts or decrypts INPUT into OUTPUT with AES-128 in the format the player\n"
              "opens through its encrypted-file input.\n"
              "  The 16-character key is the first line of FILE, or else the value of\n"
              "  the environment variable %s.\n",
              KeyVariable);
}

// A command line it cannot use: what was wrong, in one line, and where to
// read more; status 2.
int Complain(const std::string& What) {
  std::fprintf(stderr, "quillon-encrypt: %s\nTry 'quillon-encrypt --help' for more information.\n", What.c_str());
  return 2;
}

bool ReadKey(const char* KeyFile, std::string& Key) {
  if (KeyFile) {
    std::ifstream f(KeyFile, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "quillon-encrypt: cannot read the key file %s\n", KeyFile);
      return false;
    }
    std::getline(f, Key);
    if (!Key.empty() && Key.back() == '\r')
      Key.pop_back();
  } else if (const char* value = std::getenv(KeyVariable)) {
    Key = value;
  } else {
    std::fprintf(stderr, "quillon-encrypt: no key: give --key-file or set %s\n", KeyVariable);
    return false;
  }
  if (Key.size() != static_cast<size_t>(aesformat::KeySize)) {
    std::fprintf(stderr, "quillon-encrypt: the key must be %d characters, not %zu\n", aesformat::KeySize,
                 Key.size());
    return false;
  }
  return true;
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

struct TAesFree {
  void operator()(AVAES* a) const { AV.av_free(a); }
};

// Every whole 16-byte unit goes through AES on its own; the bytes after the
// last whole unit stay as they are.
bool Transform(std::FILE* In, std::FILE* Out, const std::string& Key, bool Decrypt) {
  const aesformat::TKey key = aesformat::ScrambleKey(Key);
  std::unique_ptr<AVAES, TAesFree> aes(AV.av_aes_alloc());
  if (!aes || AV.av_aes_init(aes.get(), key.data(), 128, Decrypt ? 1 : 0) < 0)
    return false;
  std::vector<uint8_t> buffer(256 * aesformat::BlockSize);
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), In);
    const int units = static_cast<int>(n / aesformat::UnitSize);
    if (units > 0)
      AV.av_aes_crypt(aes.get(), buffer.data(), buffer.data(), units, nullptr, Decrypt ? 1 : 0);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, Out) != n)
      return false;
    if (n < buffer.size())
      return !std::ferror(In);
  }
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* keyFile = nullptr;
  std::vector<const char*> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      PrintUsage();
      return 0;
    }
    if (args[i] == "--version") {
      std::printf("quillon-encrypt %s\n", QUILLON_VERSION);
      return 0;
    }
    if (args[i] == "--key-file") {
      if (i + 1 >= args.size())
        return Complain("--key-file needs a value");
      keyFile = argv[1 + ++i];
    } else if (args[i].rfind("--", 0) == 0) {
      return Complain("unknown option " + args[i]);
    } else {
      rest.push_back(argv[1 + i]);
    }
  }
  if (rest.empty())
    return Complain("a command is needed: encrypt or decrypt");
  if (std::strcmp(rest[0], "encrypt") != 0 && std::strcmp(rest[0], "decrypt") != 0)
    return Complain(std::string("unknown command ") + rest[0]);
  if (rest.size() < 3)
    return Complain(std::string(rest[0]) + " needs an INPUT and an OUTPUT file");
  if (rest.size() > 3)
    return Complain(std::string("one INPUT and one OUTPUT only; '") + rest[3] + "' is one too many");
  const bool decrypt = std::strcmp(rest[0], "decrypt") == 0;
  std::string key;
  if (!ReadKey(keyFile, key))
    return 1;
  try {
    LoadAVLibraries();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillon-encrypt: %s\n", e.what());
    return 1;
  }
  TFile in(std::fopen(rest[1], "rb"));
  if (!in) {
    std::fprintf(stderr, "quillon-encrypt: cannot open %s: %s\n", rest[1], std::strerror(errno));
    return 1;
  }
  TFile out(std::fopen(rest[2], "wb"));
  if (!out) {
    std::fprintf(stderr, "quillon-encrypt: cannot create %s: %s\n", rest[2], std::strerror(errno));
    return 1;
  }
  if (!Transform(in.get(), out.get(), key, decrypt) || std::fflush(out.get()) != 0) {
    std::fprintf(stderr, "quillon-encrypt: %s failed while writing %s\n", rest[0], rest[2]);
    return 1;
  }
  return 0;
}
