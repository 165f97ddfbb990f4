/*
 * Builds an air source from an ALAC file for the tests. The decoder configuration in the stream's
 * extradata becomes the parameter text, the demuxed packets and then the end marker go into a
 * started queue, and the source receives both. A failed open or check records a test failure and
 * returns a fixture with a null Source.
 */
#include "tests/host_input_fixtures.h"

#include "medialib/av_loader.h"
#include "medialib/packet_queue.h"
#include "protocols/host_sources.h"

namespace {

// The queue's end marker: recognised by its data pointer.
uint8_t GEndText[] = "EOF";

// Big-endian: the bytes 00 00 10 00 give 4096.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

TAirFixture MakeAirFixture(const std::string& AlacFile) {
  // Static, since the queue is handed its address and lives on in the returned fixture.
  static AVPacket endMarker = [] {
    AVPacket pkt = EmptyPacket();
    pkt.data = GEndText;
    return pkt;
  }();
  LoadAVLibraries();
  TAirFixture out;
  AVFormatContext* ic = nullptr;
  if (AV.avformat_open_input(&ic, AlacFile.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << AlacFile;
    return out;
  }
  const AVCodecParameters* par = ic->streams[0]->codecpar;
  // The last field read below covers bytes 32 to 35, hence 36.
  if (par->codec_id != AV_CODEC_ID_ALAC || par->extradata_size < 36) {
    ADD_FAILURE() << "not an ALAC file with its configuration";
    AV.avformat_close_input(&ic);
    return out;
  }
  const uint8_t* c = par->extradata;
  const std::string text = "96 " + std::to_string(Be32(c + 12)) + " 0 " + std::to_string(c[17]) + " " +
                           std::to_string(c[18]) + " " + std::to_string(c[19]) + " " + std::to_string(c[20]) + " " +
                           std::to_string(c[21]) + " 255 " + std::to_string(Be32(c + 24)) + " " +
                           std::to_string(Be32(c + 28)) + " " + std::to_string(Be32(c + 32));
  auto queue = std::make_shared<TAVPacketQueue>(nullptr, &endMarker);
  queue->Start();
  AVPacket* pkt = AV.av_packet_alloc();
  while (AV.av_read_frame(ic, pkt) >= 0) {
    pkt->pts = 0; // the input stamps its own times
    queue->Put(pkt); // the queue takes the packet's references
    *pkt = EmptyPacket();
    ++out.Packets;
  }
  AV.av_packet_free(&pkt);
  queue->Put(&endMarker);
  AV.avformat_close_input(&ic);
  out.Source = std::make_shared<TAirSource>(text, queue);
  return out;
}
