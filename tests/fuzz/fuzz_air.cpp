// Fuzz target: the "air" input's outside input, the parameter text a host
// received and the ALAC packets that follow it.
//
// The input is the parameter text, a newline, then packets, each a one-byte
// length (0 to 255) and that many bytes. The text goes through the parser
// and, as an "air" source, through the input's open; the packets are queued
// behind it and read back and decoded by the library's ALAC decoder with
// the stream's configuration.
#include "tests/fuzz/fuzz_common.h"

#include "medialib/av_api.h"
#include "medialib/packet_queue.h"
#include "protocols/air_input.h"
#include "protocols/host_input_format.h"
#include "protocols/host_objects.h"
#include "protocols/host_sources.h"
#include "protocols/media_registry.h"

#include <memory>
#include <string>

namespace {

uint8_t GEndText[] = "EOF";

void Decode(AVFormatContext* ic) {
  const AVCodec* codec = AV.avcodec_find_decoder(ic->streams[0]->codecpar->codec_id);
  AVCodecContext* ctx = codec ? AV.avcodec_alloc_context3(codec) : nullptr;
  if (!ctx)
    return;
  AVPacket* pkt = AV.av_packet_alloc();
  AVFrame* frame = AV.av_frame_alloc();
  if (AV.avcodec_parameters_to_context(ctx, ic->streams[0]->codecpar) >= 0 && AV.avcodec_open2(ctx, codec, nullptr) >= 0) {
    while (AV.av_read_frame(ic, pkt) >= 0) {
      if (AV.avcodec_send_packet(ctx, pkt) >= 0)
        while (AV.avcodec_receive_frame(ctx, frame) >= 0)
          AV.av_frame_unref(frame);
      AV.av_packet_unref(pkt);
    }
  }
  AV.av_frame_free(&frame);
  AV.av_packet_free(&pkt);
  AV.avcodec_free_context(&ctx);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetup(argc, argv);
  FuzzPlayer(); // loads the libraries
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static AVPacket endMarker = [] {
    AVPacket pkt = EmptyPacket();
    pkt.data = GEndText;
    return pkt;
  }();
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const size_t newline = input.find('\n');
  const std::string text = input.substr(0, newline);
  if (const auto p = ParseAirParameters(text)) {
    AirParametersProblem(*p);
    AlacConfigAtom(*p);
  }
  HostNumberFromName(text);

  auto queue = std::make_shared<TAVPacketQueue>(nullptr, &endMarker);
  queue->Start();
  for (size_t at = newline == std::string::npos ? Size : newline + 1; at < Size;) {
    const size_t length = std::min<size_t>(Data[at], Size - at - 1);
    AVPacket* pkt = AV.av_packet_alloc();
    if (AV.av_new_packet(pkt, static_cast<int>(length)) >= 0) {
      memcpy(pkt->data, Data + at + 1, length);
      queue->Put(pkt); // the queue takes the packet's references
      *pkt = EmptyPacket();
    }
    AV.av_packet_free(&pkt);
    at += 1 + length;
  }
  queue->Put(&endMarker);

  const int64_t number = THostObjects::Instance().Add(std::make_shared<TAirSource>(text, queue));
  TCustomInputFormat air;
  if (TMediaRegistry::Instance().FindInputFormat("air", air)) {
    AVFormatContext* ic = nullptr;
    if (air.Open(&ic, std::to_string(number), nullptr) >= 0) {
      Decode(ic);
      AV.avformat_close_input(&ic);
    }
  }
  THostObjects::Instance().Withdraw(number);
  return 0;
}
