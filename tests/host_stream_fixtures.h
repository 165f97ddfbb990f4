// What the host-stream tests share: files of bytes, encryption with the
// quillon-encrypt tool, and streams that misbehave on purpose.
#pragma once

#include "protocols/av_async_stream.h"
#include "protocols/host_objects.h"
#include "tests/fixtures.h"
#include "tests/test_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

inline constexpr const char* TestKey = "0123456789abcdef";

inline std::string ReadBytes(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::string& Path, const std::string& Data) {
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

inline std::string RandomBytes(size_t Size, unsigned Seed) {
  std::mt19937 gen(Seed);
  std::string s(Size, '\0');
  for (char& c : s)
    c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Runs quillon-encrypt with the key in a key file; the tool's outcome.
inline TRun RunEncryptTool(const std::string& Verb, const std::string& In, const std::string& Out,
                           const std::string& Key = TestKey) {
  const std::string keyFile = FixtureDir() + "/aes.key";
  WriteBytes(keyFile, Key + "\n");
  return RunProgram(QUILLON_ENCRYPT, {QString::fromStdString(Verb), "--key-file", QString::fromStdString(keyFile),
                                      QString::fromStdString(In), QString::fromStdString(Out)});
}

// Path.enc next to Path, in the stored AES format (made once per process).
inline std::string EncryptedCopy(const std::string& Path) {
  const std::string out = Path + ".enc";
  std::ifstream exists(out);
  if (!exists) {
    const TRun run = RunEncryptTool("encrypt", Path, out);
    EXPECT_TRUE(run.Finished && run.ExitCode == 0) << run.Err.toStdString();
  }
  return out;
}

// Registers a host object and withdraws it again at the end of the scope.
template <typename T>
class TRegistered {
public:
  explicit TRegistered(std::shared_ptr<T> Object)
      : FObject(std::move(Object)), FNumber(THostObjects::Instance().Add(FObject)) {}
  ~TRegistered() { THostObjects::Instance().Withdraw(FNumber); }
  TRegistered(const TRegistered&) = delete;
  TRegistered& operator=(const TRegistered&) = delete;
  T& operator*() const { return *FObject; }
  T* operator->() const { return FObject.get(); }
  int64_t Number() const { return FNumber; }
  std::string Url(const std::string& Extension = "") const {
    return "stream:" + std::to_string(FNumber) + Extension;
  }

private:
  std::shared_ptr<T> FObject;
  int64_t FNumber;
};
