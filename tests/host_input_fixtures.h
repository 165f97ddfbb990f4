// Opening the host inputs ("air", "gdi", "bmpcap", "bmpcap2") the way the
// player's opener does: by name through the media registry.
#pragma once

#include "medialib/av_api.h"
#include "protocols/host_objects.h"
#include "protocols/host_sources.h"
#include "protocols/media_registry.h"

#include <QImage>

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

// An input opened through the registry; closed when it goes.
class TOpenedInput {
public:
  // Options: format options ("framerate" = "50"). Interrupt, when given,
  // becomes the context's interrupt flag.
  TOpenedInput(const std::string& Format, const std::string& Name,
               const std::map<std::string, std::string>& Options = {}, std::atomic<bool>* Interrupt = nullptr) {
    TCustomInputFormat format;
    if (!TMediaRegistry::Instance().FindInputFormat(Format, format)) {
      Result = AVERROR_DEMUXER_NOT_FOUND;
      return;
    }
    Ic = AV.avformat_alloc_context();
    if (Interrupt) {
      Ic->interrupt_callback.callback = [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; };
      Ic->interrupt_callback.opaque = Interrupt;
    }
    AVDictionary* opts = nullptr;
    for (const auto& [key, value] : Options)
      AV.av_dict_set(&opts, key.c_str(), value.c_str(), 0);
    Result = format.Open(&Ic, Name, &opts);
    AV.av_dict_free(&opts);
  }
  ~TOpenedInput() {
    if (Ic && Result >= 0)
      AV.avformat_close_input(&Ic);
  }
  TOpenedInput(const TOpenedInput&) = delete;
  TOpenedInput& operator=(const TOpenedInput&) = delete;

  AVStream* Stream() const { return Ic->streams[0]; }

  // The next packet (owned by the caller through the returned pointer).
  struct TPacketDeleter {
    void operator()(AVPacket* p) const { AV.av_packet_free(&p); }
  };
  using TPacket = std::unique_ptr<AVPacket, TPacketDeleter>;
  TPacket Read(int* Error = nullptr) {
    TPacket pkt(AV.av_packet_alloc());
    const int rc = AV.av_read_frame(Ic, pkt.get());
    if (Error)
      *Error = rc;
    if (rc < 0)
      pkt.reset();
    return pkt;
  }

  // A picture packet of the stream's size as an image.
  QImage Picture(const AVPacket& pkt) const {
    const AVCodecParameters* par = Ic->streams[0]->codecpar;
    if (pkt.size != par->width * par->height * 4)
      return QImage();
    return QImage(pkt.data, par->width, par->height, par->width * 4, QImage::Format_RGBA8888).copy();
  }

  AVFormatContext* Ic = nullptr;
  int Result = 0;
};

// Registers an object for the lifetime of the guard.
class THostNumber {
public:
  explicit THostNumber(std::shared_ptr<THostObject> Object) : Number(THostObjects::Instance().Add(std::move(Object))) {}
  ~THostNumber() { THostObjects::Instance().Withdraw(Number); }
  THostNumber(const THostNumber&) = delete;
  THostNumber& operator=(const THostNumber&) = delete;
  std::string Name() const { return std::to_string(Number); }
  const int64_t Number;
};

// An "air" source made of the packets of an ALAC file: the parameter text
// comes from the file's decoder configuration, and every packet followed
// by the end marker waits in the queue.
struct TAirFixture {
  std::shared_ptr<TAirSource> Source;
  int Packets = 0;
};
TAirFixture MakeAirFixture(const std::string& AlacFile);
