#include "preview/thumbnail_provider.h"

#include "medialib/av_loader.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The worker's nice value; the UI and playback threads keep the default 0.
constexpr int ThumbnailNice = 5;

} // namespace

TThumbnailProvider::TThumbnailProvider(QObject* Parent) : QObject(Parent) {
  // Bound here, on the provider's thread: the worker only calls through the
  // table.
  LoadAVPlaybackLibraries();
  FOpened = true; // no medium: nothing to wait for
  FWorker = std::thread([this] { Run(); });
}

TThumbnailProvider::~TThumbnailProvider() {
  {
    std::lock_guard guard(FLock);
    FStop = true;
    FCancel.store(true, std::memory_order_relaxed);
  }
  FWake.notify_all();
  FWorker.join();
}

void TThumbnailProvider::open(const QString& Path) {
  ++FGeneration;
  const bool wasAvailable = std::exchange(FAvailable, false);
  FOpened = Path.isEmpty();
  FCache.clear();
  {
    std::lock_guard guard(FLock);
    FPendingOpen = TOpen{FGeneration, Path};
    if (FPendingRequest) {
      FPendingRequest.reset();
      FDropped.fetch_add(1, std::memory_order_relaxed);
    }
    // Whatever the worker is doing belongs to the previous medium.
    FCancel.store(true, std::memory_order_relaxed);
  }
  FWake.notify_one();
  if (wasAvailable)
    emit availableChanged(false);
}

void TThumbnailProvider::close() {
  open(QString());
}

void TThumbnailProvider::request(double Seconds) {
  if (FOpened && !FAvailable) {
    emit thumbnailReady(Seconds, QImage());
    return;
  }
  if (FOpened) {
    if (const QImage* cached = CacheFind(Bucket(Seconds))) {
      ++FCacheHits;
      const QImage image = *cached; // the cache may change while receivers run
      emit thumbnailReady(Seconds, image);
      return;
    }
  }
  {
    std::lock_guard guard(FLock);
    if (FPendingRequest)
      FDropped.fetch_add(1, std::memory_order_relaxed);
    FPendingRequest = TRequest{FGeneration, Seconds};
  }
  FWake.notify_one();
}

int64_t TThumbnailProvider::Bucket(double Seconds) const {
  return static_cast<int64_t>(std::floor(Seconds / FBucketSeconds));
}

const QImage* TThumbnailProvider::CacheFind(int64_t Bucket) {
  auto it = std::find_if(FCache.begin(), FCache.end(), [Bucket](const auto& e) { return e.first == Bucket; });
  if (it == FCache.end())
    return nullptr;
  FCache.splice(FCache.begin(), FCache, it);
  return &FCache.front().second;
}

void TThumbnailProvider::CacheStore(int64_t Bucket, const QImage& Image) {
  if (CacheFind(Bucket))
    return;
  FCache.emplace_front(Bucket, Image);
  if (FCache.size() > CacheCapacity)
    FCache.pop_back();
}

void TThumbnailProvider::DeliverOpened(uint64_t Generation, bool Available, double Duration) {
  if (Generation != FGeneration)
    return;
  FOpened = true;
  FAvailable = Available;
  // About 200 buckets over the medium, none shorter than a second.
  FBucketSeconds = std::max(1.0, Duration / 200.0);
  emit availableChanged(Available);
}

void TThumbnailProvider::DeliverThumbnail(uint64_t Generation, double Seconds, const QImage& Image) {
  if (Generation != FGeneration)
    return;
  if (!Image.isNull())
    CacheStore(Bucket(Seconds), Image);
  emit thumbnailReady(Seconds, Image);
}

int TThumbnailProvider::Interrupt(void* Opaque) {
  return static_cast<TThumbnailProvider*>(Opaque)->FCancel.load(std::memory_order_relaxed) ? 1 : 0;
}

void TThumbnailProvider::Run() {
  pthread_setname_np(pthread_self(), "quillon-thumbs");
  // Thumbnails wait for the UI and the playback threads, never the reverse:
  // the worker runs at a lower priority (a higher nice value) than they do.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), ThumbnailNice);
  for (;;) {
    std::unique_lock lock(FLock);
    FWake.wait(lock, [this] { return FStop || FPendingOpen || FPendingRequest; });
    if (FStop)
      break;
    if (FPendingOpen) {
      const TOpen job = std::move(*FPendingOpen);
      FPendingOpen.reset();
      FCancel.store(false, std::memory_order_relaxed);
      lock.unlock();
      ServeOpen(job);
    } else {
      const TRequest job = *FPendingRequest;
      FPendingRequest.reset();
      lock.unlock();
      ServeRequest(job);
    }
  }
  FDecoder.Close();
}

void TThumbnailProvider::ServeOpen(const TOpen& Job) {
  FDecoder.Close();
  FDecoderGeneration = Job.Generation;
  FDecoderUsable = false;
  if (Job.Path.isEmpty())
    return;
  TPreviewDecoderOptions options;
  options.KeyFramesOnly = true;
  options.TargetWidth = ThumbnailWidth;
  options.Interrupt = &TThumbnailProvider::Interrupt;
  options.InterruptOpaque = this;
  const std::string path = Job.Path.toUtf8().toStdString();
  // Audio with a cover picture, and live streams (no duration, or no way to
  // seek), give no thumbnails. A local path that is not a regular file (a
  // named pipe, a device) is live too, and is not opened: the open of a pipe
  // waits for its writer, where no interruption reaches it.
  struct stat st {};
  const bool special = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  FDecoderUsable = !special && FDecoder.Open(path, options) && !FDecoder.AttachedPicture() &&
                   FDecoder.Duration() > 0 && FDecoder.Seekable();
  if (!FDecoderUsable)
    FDecoder.Close();
  const double duration = FDecoder.Duration();
  Post({true, Job.Generation, FDecoderUsable, duration, 0, {}});
}

void TThumbnailProvider::ServeRequest(const TRequest& Job) {
  QImage image;
  if (Job.Generation == FDecoderGeneration && FDecoderUsable) {
    const double seconds = std::clamp(Job.Seconds, 0.0, FDecoder.Duration());
    const int64_t target = FDecoder.StartTimeUs() + std::llround(seconds * 1000000.0);
    if (FDecoder.SeekTo(target, false))
      image = FDecoder.ToImage(ThumbnailWidth, 0, true); // standing as the player shows it
    FDecoded.fetch_add(1, std::memory_order_relaxed);
  }
  Post({false, Job.Generation, false, 0, Job.Seconds, std::move(image)});
}

void TThumbnailProvider::Post(TAnswer Answer) {
  {
    std::lock_guard guard(FOutboxLock);
    FOutbox.push_back(std::move(Answer));
  }
  QMetaObject::invokeMethod(this, "DrainOutbox", Qt::QueuedConnection);
}

void TThumbnailProvider::DrainOutbox() {
  std::deque<TAnswer> answers;
  {
    std::lock_guard guard(FOutboxLock);
    answers.swap(FOutbox);
  }
  for (const TAnswer& a : answers) {
    if (a.Opened)
      DeliverOpened(a.Generation, a.Available, a.Duration);
    else
      DeliverThumbnail(a.Generation, a.Seconds, a.Image);
  }
}
