// The stream classes a host hands to the "stream:" scheme: the abstract
// stream, an in-memory stream and a file stream. Reads return the bytes read
// (0 at the end) or a negative library error code.
#pragma once

#include "protocols/host_objects.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public THostObject {
public:
  virtual int Read(void* Buffer, int Count) = 0;
  virtual int Write(const void* Buffer, int Count) = 0;
  // The new position, or a negative value when the stream cannot move there.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // The size in bytes (by default: seeks to the end and back).
  virtual int64_t Size();
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
};

// Bytes in memory, growing as they are written.
class TMemoryStream : public TStream {
public:
  int Read(void* Buffer, int Count) override;
  int Write(const void* Buffer, int Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0; // may lie beyond the end; a write there fills with zeros
};

// How a TFileStream opens its file.
enum TFileMode : uint16_t { fmOpenRead = 0, fmOpenWrite = 1, fmOpenReadWrite = 2, fmCreate = 0xFF00 };

// A file on disk, read and written through a buffer of the C library.
// The constructor raises EAVError when the file cannot be opened.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int Read(void* Buffer, int Count) override;
  int Write(const void* Buffer, int Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

private:
  std::FILE* FFile = nullptr;
  std::vector<char> FBuffer; // the C library's buffer for FFile
};
