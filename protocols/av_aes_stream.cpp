/*
 * Decrypts stored AES content on the fly, for random access at byte positions. A stream's Read
 * notes its position, moves the source back to the start of the enclosing block and calls
 * DecryptingRead, which pulls blocks through the virtual ReadBlock and cuts out the bytes asked
 * for. Read then sets the source just behind the bytes delivered, so the source's own position is
 * the plain position between calls. The block buffers belong to the object and have no lock, so
 * reads of one stream must not overlap.
 */
#include "protocols/av_aes_stream.h"

#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "protocols/aes_ni_decryptor.h"
#include "protocols/url_connection.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace aesformat;

TAVAESCipher::TAVAESCipher(const std::string& AKey) {
  if (AKey.size() != static_cast<size_t>(KeySize))
    throw std::invalid_argument("The AES key must be 16 characters");
  LoadAVPlaybackLibraries();
  FKey = ScrambleKey(AKey);
  FPaes = AV.av_aes_alloc();
  if (!FPaes || AV.av_aes_init(FPaes, FKey.data(), 128, 1) < 0) {
    // A throwing constructor never reaches the destructor, so the context is freed here.
    AV.av_free(FPaes);
    throw EAVError("Could not set up AES decryption");
  }
  if (TAesNiDecryptor::Available())
    FFast = std::make_unique<TAesNiDecryptor>(FKey.data());
}

TAVAESCipher::~TAVAESCipher() { AV.av_free(FPaes); }

void TAVAESCipher::DecryptBuffer(const std::string&, void*, int) {}

void TAVAESCipher::EncryptBuffer(const std::string&, void*, int) { throw EAVError("no encrypt support"); }

int TAVAESCipher::DecryptingRead(int64_t Pos, void* Buffer, int Count) {
  if (Count <= 0 || Pos < 0)
    return 0;
  const int64_t blockStart = Pos - Pos % BlockSize;
  // A multiple of BlockSize in either case. An unaligned read may come back short before the end:
  // Pos 500 and Count 100 give one block from 256, of which only bytes 500 to 511 are left, so 12
  // are returned.
  int64_t span = Count % BlockSize == 0 && Pos % BlockSize == 0
                     ? Count
                     : (static_cast<int64_t>(Count) / BlockSize + 1) * BlockSize;
  FTemp.resize(static_cast<size_t>(span));
  int64_t got = 0;
  while (span > 0) {
    const int a = ReadBlock(FCache);
    // Blocks already decrypted in this call are dropped; the caller returns to Pos, so a retry
    // starts over.
    if (a < 0)
      return a;
    if (FFast)
      FFast->Decrypt(FCache, a / UnitSize);
    else if (a >= UnitSize)
      AV.av_aes_crypt(FPaes, FCache, FCache, a / UnitSize, nullptr, 1);
    // Copies the undecrypted tail too: of 40 bytes, two units are decrypted and 8 stay as stored.
    std::memcpy(FTemp.data() + got, FCache, static_cast<size_t>(a));
    got += a;
    span -= BlockSize;
    if (a < BlockSize)
      break;
  }
  // Negative when Pos lies beyond the last byte, hence the floor of 0.
  const int64_t result = std::max<int64_t>(0, std::min<int64_t>(Count, blockStart + got - Pos));
  std::memcpy(Buffer, FTemp.data() + Pos % BlockSize, static_cast<size_t>(result));
  return static_cast<int>(result);
}

TAVAESStream::TAVAESStream(const std::string& AFileName, uint16_t Mode, const std::string& AKey)
    : TFileStream(AFileName, Mode), TAVAESCipher(AKey) {}

int TAVAESStream::Read(void* Buffer, int Count) {
  const int64_t pos = TFileStream::Seek(0, TSeekOrigin::soCurrent);
  if (pos < 0 || TFileStream::Seek(pos - pos % BlockSize, TSeekOrigin::soBeginning) < 0)
    return AVERROR(EIO);
  const int result = DecryptingRead(pos, Buffer, Count);
  // Undoes the block-wise overshoot; after an error the position is back at pos.
  TFileStream::Seek(pos + std::max(result, 0), TSeekOrigin::soBeginning);
  return result;
}

int TAVAESStream::Write(const void*, int) { throw EAVError("no write support"); }

int64_t TAVAESStream::Seek(int64_t Offset, TSeekOrigin Origin) { return TFileStream::Seek(Offset, Origin); }

int TAVAESStream::ReadBlock(uint8_t* Cache) { return TFileStream::Read(Cache, BlockSize); }

TAVAESNetStream::TAVAESNetStream(const std::string& AUrl, const std::string& AKey)
    : TAVAESCipher(AKey), FUrl(AUrl) {}

// Unlike a whole block, a final partial block of the resource is handed out
// too: its whole units decrypted, its last bytes as stored.
int TAVAESNetStream::Read(void* Buffer, int Count) {
  AVIOContext* h = FHandle.load(std::memory_order_acquire);
  if (!h)
    return AVERROR(EINVAL);
  const int64_t pos = AV.avio_seek(h, 0, SEEK_CUR);
  if (pos < 0)
    return static_cast<int>(pos);
  const int64_t moved = AV.avio_seek(h, pos - pos % BlockSize, SEEK_SET);
  if (moved < 0)
    return static_cast<int>(moved);
  const int result = DecryptingRead(pos, Buffer, Count);
  AV.avio_seek(h, pos + std::max(result, 0), SEEK_SET);
  return result;
}

int TAVAESNetStream::ReadBlock(uint8_t* Cache) {
  AVIOContext* h = FHandle.load(std::memory_order_acquire);
  int got = 0;
  // Gathers partial reads, because DecryptingRead takes a short block for the end.
  while (got < BlockSize) {
    const int r = AV.avio_read(h, Cache + got, BlockSize - got);
    if (r == 0 || r == AVERROR_EOF)
      break;
    if (r < 0)
      return r;
    got += r;
  }
  return got;
}

int TAVAESNetStream::Write(const void*, int) { throw EAVError("no write support"); }

int64_t TAVAESNetStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  AVIOContext* h = FHandle.load(std::memory_order_acquire);
  if (!h)
    return -1;
  const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  return SeekIOContext(h, Offset, whence);
}

bool TAVAESNetStream::Attach(AVIOContext* Handle) {
  AVIOContext* none = nullptr;
  // Succeeds only from null, so one connection at a time owns the stream.
  return FHandle.compare_exchange_strong(none, Handle, std::memory_order_acq_rel);
}

void TAVAESNetStream::Detach(AVIOContext* Handle) {
  // Does nothing when another connection is attached, so a refused input's close cannot cut off
  // the one in use.
  FHandle.compare_exchange_strong(Handle, nullptr, std::memory_order_acq_rel);
}
