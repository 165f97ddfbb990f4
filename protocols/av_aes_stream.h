// Streams over AES-encrypted content in the stored format of
// aes_block_format.h: TAVAESStream reads a file, TAVAESNetStream a network
// resource that the "stream:" scheme opens for it. Both read whole 256-byte
// blocks, decrypt them and hand out the asked part; neither can write.
#pragma once

#include "protocols/aes_block_format.h"
#include "protocols/host_stream.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct AVAES;
struct AVIOContext;
class TAesNiDecryptor;

// The decryption both AES streams share: the key set-up and the block-wise
// read.
class TAVAESCipher {
public:
  TAVAESCipher(const TAVAESCipher&) = delete;
  TAVAESCipher& operator=(const TAVAESCipher&) = delete;

  // Kept for hosts that override them: decrypting does nothing, encrypting
  // raises "no encrypt support".
  virtual void DecryptBuffer(const std::string& Text, void* Buffer, int Size);
  virtual void EncryptBuffer(const std::string& Text, void* Buffer, int Size);

protected:
  // AKey must hold exactly 16 bytes (std::invalid_argument otherwise). Loads
  // the media libraries when they are not loaded yet.
  explicit TAVAESCipher(const std::string& AKey);
  virtual ~TAVAESCipher();

  // Reads up to one block at the source's position into Cache: the bytes
  // read (fewer than a block only at the end) or a negative error code.
  virtual int ReadBlock(uint8_t* Cache) = 0;
  // Count plain bytes from Pos into Buffer, reading from the block that holds
  // Pos (the source stands at its start): at most to the end of the blocks
  // one read covers; 0 at the end, or a negative error code.
  int DecryptingRead(int64_t Pos, void* Buffer, int Count);

private:
  AVAES* FPaes = nullptr;
  std::unique_ptr<TAesNiDecryptor> FFast; // the same key on the processor's AES unit, when it has one
  aesformat::TKey FKey{};
  uint8_t FCache[aesformat::BlockSize];
  std::vector<uint8_t> FTemp; // the decrypted blocks of one read
};

class TAVAESStream : public TFileStream, public TAVAESCipher {
public:
  TAVAESStream(const std::string& AFileName, uint16_t Mode, const std::string& AKey);

  int Read(void* Buffer, int Count) override;
  // Raises "no write support".
  int Write(const void* Buffer, int Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

protected:
  int ReadBlock(uint8_t* Cache) override;
};

class TAVAESNetStream : public TStream, public TAVAESCipher {
public:
  TAVAESNetStream(const std::string& AUrl, const std::string& AKey);

  const std::string& Url() const { return FUrl; }
  int Read(void* Buffer, int Count) override;
  // Raises "no write support".
  int Write(const void* Buffer, int Count) override;
  // On the open connection; -1 while the stream is not open.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // The "stream:" scheme's open and close hand the connection over: Attach
  // fails while another input has the stream open; Detach forgets Handle
  // when it is the stream's connection.
  bool Attach(AVIOContext* Handle);
  void Detach(AVIOContext* Handle);

protected:
  int ReadBlock(uint8_t* Cache) override;

private:
  std::atomic<AVIOContext*> FHandle{nullptr}; // set by the open, cleared by the close of the input
  std::string FUrl;
};
