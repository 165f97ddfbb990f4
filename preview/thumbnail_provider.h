// TThumbnailProvider: small pictures of a medium at given times, for a seek
// bar that shows one above the pointer.
//
// The provider has its own decoder (TPreviewDecoder) on its own worker
// thread; it never touches a player. It decodes the key frame at or before
// the time asked for, at reduced resolution where the decoder can, and
// scales it straight to ThumbnailWidth pixels wide, aspect kept. Only the
// latest request waits: one that is still waiting when another comes is
// dropped. Pictures are kept in a small cache by time bucket.
//
// Use from one thread (the thread the provider lives in, normally the UI
// thread); none of its calls waits for the decoder, except the destructor,
// which interrupts it and joins the worker. Results come by thumbnailReady,
// on the provider's thread; a null image means "no thumbnail" (no video,
// audio only, a live stream, an input that does not open or decode).
// Answers that belong to an earlier medium are never delivered.
#pragma once

#include "preview/preview_decoder.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class TThumbnailProvider : public QObject {
  Q_OBJECT

public:
  static constexpr int ThumbnailWidth = 160;
  static constexpr size_t CacheCapacity = 64;

  explicit TThumbnailProvider(QObject* Parent = nullptr);
  ~TThumbnailProvider() override;

  // Opens Path on the worker (the previous medium is closed). Until the open
  // has finished, requests wait for it.
  void open(const QString& Path);
  // Closes the medium; requests are answered with null images from now on.
  void close();
  // Asks for the picture at Seconds (from the start of the medium). Answered
  // at once from the cache, else by the worker unless a newer request comes
  // first.
  void request(double Seconds);

  // Whether the open medium gives thumbnails (false until its open has
  // finished, and for audio-only media, live streams and failed opens).
  bool available() const { return FAvailable; }
  // The bucket width of the cache in seconds for the open medium.
  double bucketSeconds() const { return FBucketSeconds; }

  // Counters for tests and measurements (provider's thread).
  int droppedRequests() const { return FDropped.load(std::memory_order_relaxed); }
  int decodedThumbnails() const { return FDecoded.load(std::memory_order_relaxed); }
  int cacheHits() const { return FCacheHits; }

signals:
  // The picture for the request at Seconds; null when there is none.
  void thumbnailReady(double Seconds, const QImage& Image);
  // Whether the medium gives thumbnails, once its open has finished; false
  // also when a medium that gave them is closed or replaced.
  void availableChanged(bool Available);

private:
  struct TRequest {
    uint64_t Generation;
    double Seconds;
  };
  struct TOpen {
    uint64_t Generation;
    QString Path; // empty: close only
  };

  void Run();
  void ServeOpen(const TOpen& Job);
  void ServeRequest(const TRequest& Job);
  static int Interrupt(void* Opaque);
  // Provider's thread: the worker's answers, dropped when they belong to an
  // earlier medium.
  void DeliverOpened(uint64_t Generation, bool Available, double Duration);
  void DeliverThumbnail(uint64_t Generation, double Seconds, const QImage& Image);
  // The worker's answers travel through FOutbox, under FOutboxLock: the
  // worker posts one and queues a call of DrainOutbox, which delivers them
  // on the provider's thread. The answers never ride in a queued functor,
  // so every hand-over goes through a lock that the thread checkers see.
  struct TAnswer {
    bool Opened; // an open's answer, or a thumbnail's
    uint64_t Generation;
    bool Available;
    double Duration;
    double Seconds;
    QImage Image;
  };
  void Post(TAnswer Answer);
  Q_INVOKABLE void DrainOutbox();
  std::mutex FOutboxLock;
  std::deque<TAnswer> FOutbox; // under FOutboxLock
  int64_t Bucket(double Seconds) const;
  const QImage* CacheFind(int64_t Bucket);
  void CacheStore(int64_t Bucket, const QImage& Image);

  // Provider's thread only.
  uint64_t FGeneration = 0; // the medium requests and answers belong to
  bool FAvailable = false;
  bool FOpened = false; // the open of FGeneration has finished
  double FBucketSeconds = 1.0;
  std::list<std::pair<int64_t, QImage>> FCache; // most recently used first
  int FCacheHits = 0;

  // Guarded by FLock; FWake is signalled when one of them changes.
  std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TOpen> FPendingOpen;
  std::optional<TRequest> FPendingRequest;
  bool FStop = false;

  // Set by the provider's thread, polled by the decoder on the worker
  // through Interrupt: the decoder's work has become useless.
  std::atomic<bool> FCancel{false};
  // Counters, atomic: FDropped is counted by the provider's thread, FDecoded
  // by the worker; both are read by the provider's thread.
  std::atomic<int> FDropped{0};
  std::atomic<int> FDecoded{0};

  // Worker only.
  TPreviewDecoder FDecoder;
  uint64_t FDecoderGeneration = 0;
  bool FDecoderUsable = false;

  std::thread FWorker; // last: started when everything above exists
};
