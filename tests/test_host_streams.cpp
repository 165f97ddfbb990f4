// The host streams and the "stream:", "buffer:" and "download:" schemes,
// driven through their connections the way the player's I/O context drives
// them: number parsing, the host-object registry, the asynchronous stream's
// retry protocol, the AES block reads against the stored format, nesting,
// whitelists, error codes, and the waits that Timeout and close end.
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "protocols/aes_block_format.h"
#include "protocols/aes_ni_decryptor.h"
#include "protocols/av_aes_stream.h"
#include "protocols/download_protocol.h"
#include "protocols/stream_protocol.h"
#include "protocols/url_connection.h"
#include "tests/host_stream_fixtures.h"
#include "tests/net_servers.h"
#include "tests/test_paths.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point t0) { return std::chrono::duration<double>(TClock::now() - t0).count(); }

// Tests that open connections or call through AV use this fixture, so the libraries are loaded
// before each test body runs. The number, registry and bare TAVAsyncStream tests are plain TEST
// cases and do without it.
class HostStreams : public ::testing::Test {
protected:
  void SetUp() override { LoadAVLibraries(); }

  // Opens Url as the player's opener does (read only, with Options).
  int Open(const std::string& Url, std::unique_ptr<TUrlConnection>& Out, AVDictionary** Options = nullptr,
           const AVIOInterruptCB* Interrupt = nullptr) {
    // Options goes in as a pointer to the dictionary pointer because an open may take entries out
    // of it. Whatever is left still belongs to the caller, who frees it.
    return TUrlConnection::Open(Out, Url, AVIO_FLAG_READ, Interrupt, Options);
  }

  // Everything a connection reads until the end; fails the test on an error.
  static std::string ReadAll(TUrlConnection& c, int Chunk = 4096) {
    std::string out;
    std::vector<uint8_t> buf(static_cast<size_t>(Chunk));
    for (;;) {
      const int n = c.Read(buf.data(), Chunk);
      // AVERROR_EOF is itself negative, so it has to be tested before the general error check, or
      // each normal end would be reported as a failure.
      if (n == AVERROR_EOF)
        return out;
      if (n < 0) {
        // ADD_FAILURE rather than an ASSERT macro, since a fatal assertion returns without a value
        // and this function has to return a string.
        ADD_FAILURE() << "read error " << n;
        return out;
      }
      // Short reads are normal and are joined here. A read of 0 adds nothing and the loop goes on,
      // so a connection has to report its end with AVERROR_EOF for this to finish.
      out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    }
  }
};

// Hands out at most Piece bytes a read and counts the reads.
class TPieceStream : public TMemoryStream {
public:
  TPieceStream(const std::string& Data, int Piece) : FPiece(Piece) {
    TMemoryStream::Write(Data.data(), static_cast<int>(Data.size()));
    // Writing the data moves the position behind it; without this seek the first read would start
    // at the end.
    Seek(0, TSeekOrigin::soBeginning);
  }
  int Read(void* Buffer, int Count) override {
    // Counts calls, not bytes, so a read that returns 0 counts as well.
    ++Reads;
    return TMemoryStream::Read(Buffer, std::min(Count, FPiece));
  }
  std::atomic<int> Reads{0};

private:
  int FPiece;
};

// A stream whose reads fail: with an error code, or by throwing.
class TBrokenStream : public TMemoryStream {
public:
  explicit TBrokenStream(int Code) : FCode(Code) {}
  int Read(void*, int) override {
    // Code 0 is not an error value here but selects the throwing variant, which lets one loop over
    // codes cover both kinds of failure.
    if (FCode == 0)
      throw std::runtime_error("host stream failed");
    return FCode;
  }

private:
  int FCode;
};

} // namespace

TEST(StreamHandleFromURL, NumbersAndEverythingElse) {
  struct TCase {
    const char* Url;
    // An empty optional means that the text holds no number at all. That differs from a number
    // nobody registered: -3 parses and fails only at the lookup.
    std::optional<int64_t> Number;
  };
  // The accepted form is a decimal number right after the lower-case scheme, with at most one
  // extension. "5." still gives 5, but "5.tar.gz" has a second dot and gives nothing. INT64_MAX is
  // the largest value accepted, and longer digit strings are refused rather than wrapped or
  // clamped.
  const TCase cases[] = {
      {"stream:5", 5},
      {"stream:5.mp4", 5},
      {"stream:12.ts", 12},
      {"stream:5.", 5},
      {"stream:9223372036854775807.mkv", INT64_MAX},
      {"stream:-3", -3}, // a number, but never one the registry hands out
      {"stream:", std::nullopt},
      {"stream:.mp4", std::nullopt},
      {"stream:abc", std::nullopt},
      {"stream:5a", std::nullopt},
      {"stream:+5", std::nullopt},
      {"stream: 5", std::nullopt},
      {"stream:0x10", std::nullopt},
      {"stream:5/x.mp4", std::nullopt},
      {"stream:5.tar.gz", std::nullopt},
      {"stream:99999999999999999999", std::nullopt},
      {"stream:-99999999999999999999", std::nullopt},
      {"STREAM:5", std::nullopt},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(StreamHandleFromURL(c.Url), c.Number) << c.Url;
}

TEST(HostObjectRegistry, NumbersResolveOnlyToRegisteredObjectsOfTheAskedKind) {
  auto stream = std::make_shared<TMemoryStream>();
  const int64_t a = THostObjects::Instance().Add(stream);
  const int64_t b = THostObjects::Instance().Add(std::make_shared<THostObject>());
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(THostObjects::Instance().Find<TStream>(a), stream);
  // The number is valid, but the lookup also checks the kind of the object, so a caller gets null
  // instead of a pointer of the wrong type.
  EXPECT_EQ(THostObjects::Instance().Find<TStream>(b), nullptr) << "not a stream";
  EXPECT_EQ(THostObjects::Instance().Find<TAVAsyncStream>(a), nullptr) << "a stream, but not of that class";
  EXPECT_TRUE(THostObjects::Instance().Withdraw(a));
  // The result tells whether something was withdrawn, so a second call for the same number reports
  // false.
  EXPECT_FALSE(THostObjects::Instance().Withdraw(a));
  EXPECT_EQ(THostObjects::Instance().Find<TStream>(a), nullptr);
  // Even the same object gets a fresh number when added again. A URL that still carries the old
  // number therefore cannot reach a later registration.
  const int64_t c = THostObjects::Instance().Add(stream);
  EXPECT_NE(c, a) << "a withdrawn number is not handed out again";
  // The registry is one shared instance, so what this test added has to be taken out again or it
  // would still be there for the tests that follow.
  THostObjects::Instance().Withdraw(b);
  THostObjects::Instance().Withdraw(c);
}

TEST(AsyncStream, EmptyReadsRetryElevenTimesThenAnswerTheEnd) {
  TAVAsyncStream s;
  // With nothing ever written, each read below runs into this wait. A small value keeps the 64
  // empty reads short.
  s.SetWaitTimeout(1);
  char buf[16];
  // The second round shows that answering the end resets the count: reads 1 to 11 give EAGAIN
  // again and read 12 gives the end, just as in the first round.
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i <= 11; ++i)
      EXPECT_EQ(s.Read(buf, 16), AVERROR(EAGAIN)) << "round " << round << " read " << i;
    EXPECT_EQ(s.Read(buf, 16), AVERROR_EOF) << "round " << round << ": the twelfth read, and the count starts again";
  }
  s.SetRetry(false);
  // Forty reads are more than three full rounds of twelve, so a limit that was still active would
  // show up here.
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(s.Read(buf, 16), AVERROR(EAGAIN)) << "without retry limit, never the end";
}

TEST(AsyncStream, WritesAppendBehindTheReaderAndTheEndCutsUnreadBytes) {
  TAVAsyncStream s;
  s.SetWaitTimeout(1);
  s.Write("abcdef", 6);
  char buf[8] = {};
  ASSERT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Three of six bytes are consumed at this point. The append goes behind "def", giving size 9 and
  // position 3, so the next read asks for 8 and gets the 6 bytes "defghi".
  s.Write("ghi", 3);
  EXPECT_EQ(s.Position(), 3) << "the reader keeps its place";
  EXPECT_EQ(s.Size(), 9);
  ASSERT_EQ(s.Read(buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "defghi");
  s.Write("jk", 2);
  // Setting the end takes effect ahead of the data: "jk" is still queued, yet the next read
  // reports the end. A host that wants its last bytes played must let them be read before it sets
  // this.
  s.SetEndOfStream(true);
  EXPECT_EQ(s.Read(buf, 8), AVERROR_EOF) << "the end is answered although two bytes are unread";
}

TEST_F(HostStreams, EncryptToolWritesTheStoredFormatAndDecryptsIt) {
  // 1000 bytes: not a multiple of 16 or 256.
  const std::string plainPath = FixtureDir() + "/plain1000.bin";
  const std::string plain = RandomBytes(1000, 7);
  WriteBytes(plainPath, plain);
  const std::string enc = EncryptedCopy(plainPath);
  const std::string stored = ReadBytes(enc);
  ASSERT_EQ(stored.size(), plain.size());
  // 1000 bytes are 62 units of 16, which makes 992, plus 8 left over. The units are encrypted, the
  // remainder is too short for a unit and stays plain, and so the stored size equals the plain
  // size.
  EXPECT_NE(stored.substr(0, 992), plain.substr(0, 992));
  EXPECT_EQ(stored.substr(992), plain.substr(992)) << "the last 8 bytes are stored as they are";

  // Every whole unit is AES-128-ECB under the scrambled key: openssl agrees.
  const aesformat::TKey key = aesformat::ScrambleKey(TestKey);
  QString hex;
  // Two digits for each byte, with a leading zero where needed. A dropped zero would shift the
  // rest of the key that openssl reads from -K.
  for (uint8_t b : key)
    hex += QString::asprintf("%02x", b);
  const std::string units = FixtureDir() + "/plain992.bin";
  // openssl gets the whole units alone: with -nopad the input length must be a multiple of 16.
  // Without -nopad it would append a padding block and write 1008 bytes instead of 992.
  WriteBytes(units, plain.substr(0, 992));
  const std::string opensslOut = FixtureDir() + "/openssl992.bin";
  const TRun openssl = RunProgram("openssl", {"enc", "-aes-128-ecb", "-nopad", "-K", hex, "-in",
                                              QString::fromStdString(units), "-out", QString::fromStdString(opensslOut)});
  ASSERT_EQ(openssl.ExitCode, 0) << openssl.Err.toStdString();
  EXPECT_EQ(ReadBytes(opensslOut), stored.substr(0, 992));

  const std::string back = FixtureDir() + "/plain1000.back";
  const TRun run = RunEncryptTool("decrypt", enc, back);
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_EQ(ReadBytes(back), plain);

  // The key from the environment gives the same bytes.
  const std::string viaEnv = FixtureDir() + "/plain1000.env.enc";
  qputenv("QUILLON_AES_KEY", TestKey);
  const TRun envRun = RunProgram(QUILLON_ENCRYPT, {"encrypt", QString::fromStdString(plainPath),
                                                   QString::fromStdString(viaEnv)});
  // The child process inherits this process's environment. The variable goes away before the
  // assertion that could leave the test early, and before the run below that must fail for lack of
  // a key.
  qunsetenv("QUILLON_AES_KEY");
  ASSERT_EQ(envRun.ExitCode, 0) << envRun.Err.toStdString();
  EXPECT_EQ(ReadBytes(viaEnv), stored);

  // No key on the command line, no short key, no key at all.
  EXPECT_NE(RunProgram(QUILLON_ENCRYPT, {"encrypt", "--key", TestKey, QString::fromStdString(plainPath),
                                         QString::fromStdString(viaEnv)})
                .ExitCode,
            0);
  EXPECT_NE(RunEncryptTool("encrypt", plainPath, viaEnv, "short").ExitCode, 0);
  EXPECT_NE(RunProgram(QUILLON_ENCRYPT, {"encrypt", QString::fromStdString(plainPath), QString::fromStdString(viaEnv)})
                .ExitCode,
            0);
}

TEST_F(HostStreams, ProcessorAESDecryptsAsTheLibrary) {
  if (!TAesNiDecryptor::Available())
    GTEST_SKIP() << "no AES instructions";
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::string key = RandomBytes(16, seed);
    // Data length is 37 units of 16 bytes, 592 in all. Four groups of nine make 36, so the last
    // unit goes through the path for a single one.
    const std::string data = RandomBytes(16 * 37, seed + 100); // 9 groups of four and one
    std::string ours = data, library = data;
    TAesNiDecryptor(reinterpret_cast<const uint8_t*>(key.data())).Decrypt(reinterpret_cast<uint8_t*>(ours.data()), 37);
    AVAES* aes = AV.av_aes_alloc();
    AV.av_aes_init(aes, reinterpret_cast<const uint8_t*>(key.data()), 128, 1);
    // The count is in 16-byte blocks, not bytes. The null IV selects ECB, the mode of the stored
    // format, and source and destination are the same buffer, as in our own decryptor.
    AV.av_aes_crypt(aes, reinterpret_cast<uint8_t*>(library.data()), reinterpret_cast<const uint8_t*>(library.data()),
                    37, nullptr, 1);
    AV.av_free(aes);
    EXPECT_EQ(ours, library) << "key " << seed;
  }
}

TEST_F(HostStreams, AESStreamReadsBlockWiseAsStored) {
  const std::string plainPath = FixtureDir() + "/plain1000.bin";
  const std::string plain = RandomBytes(1000, 7);
  WriteBytes(plainPath, plain);
  TAVAESStream s(EncryptedCopy(plainPath), fmOpenRead, TestKey);
  char buf[1024];
  ASSERT_EQ(s.Read(buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), plain.substr(0, 100));
  s.Seek(200, TSeekOrigin::soBeginning);
  // A read stops at the next 256-byte boundary even when more is asked for and available: from 200
  // that leaves 56 bytes. Callers have to loop to fill a buffer.
  ASSERT_EQ(s.Read(buf, 100), 56) << "up to the end of the first block";
  EXPECT_EQ(std::string(buf, 56), plain.substr(200, 56));
  EXPECT_EQ(s.Position(), 256);
  s.Seek(990, TSeekOrigin::soBeginning);
  // These 10 bytes straddle the end of the encryption: 990 and 991 come out of the last whole
  // unit, 992 to 999 are stored plain.
  ASSERT_EQ(s.Read(buf, 100), 10);
  EXPECT_EQ(std::string(buf, 10), plain.substr(990)) << "the bytes after the last whole unit come back unchanged";
  EXPECT_EQ(s.Read(buf, 100), 0);
  s.Seek(5000, TSeekOrigin::soBeginning);
  // A seek beyond the end is accepted, and the read there gives 0 bytes, not an error code.
  EXPECT_EQ(s.Read(buf, 100), 0);
  EXPECT_EQ(s.Size(), 1000);

  EXPECT_THROW(s.Write(buf, 1), EAVError);
  EXPECT_THROW(s.EncryptBuffer("", buf, 1), EAVError);
  // The two literals are 15 and 17 characters long, one on either side of the required 16. A key
  // of another length is refused rather than padded or cut.
  EXPECT_THROW(TAVAESStream(plainPath, fmOpenRead, "fifteen chars.."), std::invalid_argument);
  EXPECT_THROW(TAVAESStream(plainPath, fmOpenRead, "seventeen chars.."), std::invalid_argument);

  // A wrong key reads noise of the right length.
  TAVAESStream wrong(EncryptedCopy(plainPath), fmOpenRead, "fedcba9876543210");
  // Nothing in the read tells a wrong key from the right one: the full 256 bytes arrive without an
  // error, and just their content differs.
  ASSERT_EQ(wrong.Read(buf, 256), 256);
  EXPECT_NE(std::string(buf, 256), plain.substr(0, 256));
}

TEST_F(HostStreams, StreamSchemeResolvesOnlyRegisteredStreams) {
  const std::string data = RandomBytes(3000, 3);
  auto stream = std::make_shared<TMemoryStream>();
  stream->Write(data.data(), static_cast<int>(data.size()));
  TRegistered<TMemoryStream> reg(stream);
  // Writing left the stream's position at 3000, and the first round leaves it moved too. Both
  // opens must nevertheless deliver the data from byte 0, and the extension must not change which
  // object is found.
  for (const std::string& url : {reg.Url(), reg.Url(".mp4")}) {
    std::unique_ptr<TUrlConnection> c;
    ASSERT_EQ(Open(url, c), 0) << url;
    EXPECT_EQ(c->FileHandle(), reg.Number());
    EXPECT_EQ(ReadAll(*c, 1000), data) << url << ": read from the start again";
    EXPECT_EQ(c->Seek(0, AVSEEK_SIZE), 3000);
    EXPECT_EQ(c->Seek(-100, SEEK_END), 2900);
  }

  const int64_t withdrawn = THostObjects::Instance().Add(std::make_shared<TMemoryStream>());
  THostObjects::Instance().Withdraw(withdrawn);
  const int64_t notAStream = THostObjects::Instance().Add(std::make_shared<THostObject>());
  // The URLs fail at different stages. "1e3" and "abc.mp4" are no numbers, while 0, -1 and
  // INT64_MAX parse but are not registered. 18446744073709551616 is 2 to the power of 64, which
  // would become 0 if the parser let it wrap.
  for (const std::string& url :
       {"stream:" + std::to_string(withdrawn), "stream:" + std::to_string(notAStream), std::string("stream:0"),
        std::string("stream:-1"), std::string("stream:9223372036854775807"), std::string("stream:18446744073709551616"),
        std::string("stream:abc.mp4"), std::string("stream:"), std::string("stream:1e3"),
        std::string("buffer:stream:" + std::to_string(withdrawn))}) {
    std::unique_ptr<TUrlConnection> c;
    const int rc = Open(url, c);
    EXPECT_LT(rc, 0) << url;
    // A failed open must leave the caller's pointer empty, so that it cannot be taken for a usable
    // connection.
    EXPECT_EQ(c, nullptr) << url;
  }
  THostObjects::Instance().Withdraw(notAStream);
}

TEST_F(HostStreams, AsyncStreamSeeksStayInsideWhatArrived) {
  auto stream = std::make_shared<TAVAsyncStream>();
  stream->Write("0123456789", 10);
  TRegistered<TAVAsyncStream> reg(stream);
  std::unique_ptr<TUrlConnection> c;
  ASSERT_EQ(Open(reg.Url(), c), 0);
  EXPECT_EQ(c->Seek(4, SEEK_SET), 4);
  EXPECT_EQ(c->Seek(11, SEEK_SET), -1);
  // The total length is not known while the host may still write more, so seeking from the end and
  // asking for the size are both refused.
  EXPECT_EQ(c->Seek(0, SEEK_END), -1);
  EXPECT_EQ(c->Seek(0, AVSEEK_SIZE), -1);
  // Landing on 6 also shows that the three refused seeks left the position at 4.
  EXPECT_EQ(c->Seek(2, SEEK_CUR), 6);
}

TEST_F(HostStreams, BufferFillsReadsAndPassesInnerErrorsOn) {
  const std::string data = RandomBytes(1000, 11);
  TRegistered<TPieceStream> reg(std::make_shared<TPieceStream>(data, 100));
  std::unique_ptr<TUrlConnection> c;
  ASSERT_EQ(Open("buffer:" + reg.Url(), c), 0);
  uint8_t buf[400];
  // Taken after the open, so that reads made while opening do not count towards the four.
  const int before = reg->Reads;
  ASSERT_EQ(c->Read(buf, 400), 400);
  EXPECT_EQ(reg->Reads - before, 4) << "four pieces of 100";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 400), data.substr(0, 400));
  ASSERT_EQ(c->Seek(850, SEEK_SET), 850);
  // The 150 bytes left after 850 come back as a short read with no error. The end is reported by
  // the next read, so no data is lost to it.
  EXPECT_EQ(c->Read(buf, 400), 150);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 150), data.substr(850));
  EXPECT_EQ(c->Read(buf, 400), AVERROR_EOF);

  // Errors keep their code; a throwing host stream gives an error, not a crash.
  for (int code : {AVERROR(ECONNRESET), AVERROR_INVALIDDATA, 0}) {
    TRegistered<TBrokenStream> broken(std::make_shared<TBrokenStream>(code));
    std::unique_ptr<TUrlConnection> b;
    // The open has to succeed although every read of the inner stream fails; the failure surfaces
    // at the first read.
    ASSERT_EQ(Open("buffer:" + broken.Url(), b), 0);
    EXPECT_EQ(b->Read(buf, 400), code == 0 ? AVERROR_EXTERNAL : code);
  }
}

TEST_F(HostStreams, WhitelistsApplyToInnerUrls) {
  const std::string plainPath = FixtureDir() + "/plain1000.bin";
  WriteBytes(plainPath, RandomBytes(1000, 7));
  const std::string enc = EncryptedCopy(plainPath);
  TRegistered<TMemoryStream> mem(std::make_shared<TMemoryStream>());

  struct TCase {
    std::string Url;
    const char* Whitelist;
    bool Opens;
  };
  TRegistered<TAVAESNetStream> fileNet(std::make_shared<TAVAESNetStream>("file:" + enc, TestKey));
  const TCase cases[] = {
      {"buffer:" + mem.Url(), nullptr, true},
      {"buffer:" + mem.Url(), "buffer,stream", true},
      {"buffer:" + mem.Url(), "buffer,file", false}, // the inner "stream" is not allowed
      {"buffer:file:" + plainPath, "buffer,stream", false},
      {"buffer:file:" + plainPath, nullptr, true},
      {"download:file:" + plainPath, "download", false},
      {fileNet.Url(), nullptr, false},        // "stream" allows no "file" by default
      {fileNet.Url(), "stream,file", true},   // unless the caller's whitelist does
  };
  // Without a copy name a download open fails anyway, and the "download" case would then pass
  // without its whitelist having been tested.
  SetDownloadFileName(FixtureDir() + "/whitelist.copy");
  for (const TCase& k : cases) {
    AVDictionary* options = nullptr;
    if (k.Whitelist)
      AV.av_dict_set(&options, "protocol_whitelist", k.Whitelist, 0);
    std::unique_ptr<TUrlConnection> c;
    const int rc = Open(k.Url, c, &options);
    EXPECT_EQ(rc >= 0, k.Opens) << k.Url << " with " << (k.Whitelist ? k.Whitelist : "no whitelist");
    // Unlike rw_timeout, the whitelist must not be taken out of the dictionary, whether the open
    // succeeded or failed.
    if (k.Whitelist) {
      EXPECT_NE(AV.av_dict_get(options, "protocol_whitelist", nullptr, 0), nullptr)
          << "left for the format context";
    }
    AV.av_dict_free(&options);
  }
  SetDownloadFileName("");
}

TEST_F(HostStreams, NetAESStreamReadsTheWholeResourceAndIsOpenedOnceAtATime) {
  const std::string plainPath = FixtureDir() + "/plain1000.bin";
  const std::string plain = RandomBytes(1000, 7);
  WriteBytes(plainPath, plain);
  THttpFileServer server(EncryptedCopy(plainPath));
  TRegistered<TAVAESNetStream> net(std::make_shared<TAVAESNetStream>(server.Url(), TestKey));
  std::unique_ptr<TUrlConnection> c;
  ASSERT_EQ(Open("buffer:" + net.Url(".bin"), c), 0);
  EXPECT_EQ(ReadAll(*c, 300), plain) << "the final partial block too";
  EXPECT_EQ(c->Seek(0, AVSEEK_SIZE), 1000);
  // 700 lies 12 bytes into the unit that starts at 688. That unit has to be decrypted from its
  // beginning and the first 12 bytes dropped to give the right data.
  ASSERT_EQ(c->Seek(700, SEEK_SET), 700);
  EXPECT_EQ(ReadAll(*c, 1024), plain.substr(700));

  std::unique_ptr<TUrlConnection> second;
  EXPECT_EQ(Open(net.Url(), second), AVERROR(EBUSY)) << "one input at a time";
  // Just the outer connection is released here. The two checks that follow show that this also
  // ended the inner one and freed the stream for another input.
  c.reset();
  char buf[16];
  EXPECT_EQ(net->Read(buf, 16), AVERROR(EINVAL)) << "the closed connection is forgotten";
  ASSERT_EQ(Open(net.Url(), second), 0) << "closing the outer URL closed the whole chain";
  EXPECT_EQ(ReadAll(*second, 256), plain);
}

TEST_F(HostStreams, StalledReadsEndWithRwTimeoutOrTheInterruptCallback) {
  // An async stream that never ends, and a server that stops in a block.
  auto stalled = std::make_shared<TAVAsyncStream>();
  // With the retry limit on, a run of empty reads would end in AVERROR_EOF, which the checks below
  // forbid. With it off, the timeout or the callback has to end the wait.
  stalled->SetRetry(false);
  stalled->SetWaitTimeout(20);
  TRegistered<TAVAsyncStream> reg(stalled);
  const std::string plainPath = FixtureDir() + "/plain1000.bin";
  WriteBytes(plainPath, RandomBytes(1000, 7));
  TStallServer server(EncryptedCopy(plainPath), 600);
  TRegistered<TAVAESNetStream> net(std::make_shared<TAVAESNetStream>(server.Url(), TestKey));

  for (const std::string& url : {reg.Url(), "buffer:" + reg.Url(), net.Url()}) {
    // rw_timeout of 0.4 s, as the player's Timeout sets it during the open.
    AVDictionary* options = nullptr;
    AV.av_dict_set_int(&options, "rw_timeout", 400000, 0);
    std::unique_ptr<TUrlConnection> c;
    ASSERT_EQ(Open(url, c, &options), 0) << url;
    EXPECT_EQ(AV.av_dict_get(options, "rw_timeout", nullptr, 0), nullptr) << "taken out";
    AV.av_dict_free(&options);
    uint8_t buf[1024];
    const auto t0 = TClock::now();
    // The comma expression drops the first result and keeps the second. The server sends some data
    // before it stops, so for its stream the stall is expected on the second read; the async
    // stream holds nothing and stalls on the first.
    const int rc = url == net.Url() ? (c->Read(buf, 512), c->Read(buf, 512)) : c->Read(buf, 1024);
    EXPECT_LT(rc, 0) << url;
    EXPECT_NE(rc, AVERROR_EOF) << url << ": a stall is not the end";
    // The lower bound shows that the read really waited instead of failing at once, the upper one
    // that the wait ended.
    EXPECT_GT(SecondsSince(t0), 0.3) << url;
    EXPECT_LT(SecondsSince(t0), 2.0) << url;
  }

  // The interrupt callback (the player's close) ends the wait at once.
  std::atomic<bool> closing{false};
  // The callback is a plain function pointer, so the lambda cannot capture and gets the flag
  // through the opaque pointer. The flag must outlive the connections that poll it, and it is
  // atomic because another thread sets it.
  AVIOInterruptCB interrupt{[](void* o) { return static_cast<std::atomic<bool>*>(o)->load() ? 1 : 0; }, &closing};
  for (const std::string& url : {reg.Url(), "buffer:" + reg.Url(), net.Url()}) {
    // The previous round left the flag set, which could end the next open before it begins.
    closing = false;
    std::unique_ptr<TUrlConnection> c;
    // No rw_timeout is given this time, so that the callback is what ends the wait.
    ASSERT_EQ(Open(url, c, nullptr, &interrupt), 0) << url;
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      closing = true;
    });
    uint8_t buf[1024];
    const auto t0 = TClock::now();
    const int rc = url == net.Url() ? (c->Read(buf, 512), c->Read(buf, 512)) : c->Read(buf, 1024);
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread terminates the program.
    closer.join();
    EXPECT_EQ(rc, AVERROR_EXIT) << url;
    EXPECT_LT(SecondsSince(t0), 1.5) << url;
  }
}

TEST_F(HostStreams, DownloadOpenFailuresLeaveAnEarlierCopyAlone) {
  const std::string copy = FixtureDir() + "/earlier.copy";
  WriteBytes(copy, "an earlier copy");
  std::unique_ptr<TUrlConnection> c;
  SetDownloadFileName("");
  EXPECT_LT(Open("download:file:" + FixtureDir() + "/plain1000.bin", c), 0) << "no copy file named";
  SetDownloadFileName(copy);
  EXPECT_LT(Open("download:file:" + FixtureDir() + "/missing.bin", c), 0);
  // The input could not be opened, so the copy file must not have been emptied or replaced by
  // then.
  EXPECT_EQ(ReadBytes(copy), "an earlier copy");
  SetDownloadFileName(FixtureDir() + "/no-such-folder/x.copy");
  // The source now exists, which leaves the missing target folder as the reason for the failure
  // below.
  WriteBytes(FixtureDir() + "/plain1000.bin", RandomBytes(1000, 7));
  EXPECT_LT(Open("download:file:" + FixtureDir() + "/plain1000.bin", c), 0) << "the copy cannot be made";
  SetDownloadFileName("");
}
