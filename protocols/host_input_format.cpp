/*
 * Fills input-format records, reads object numbers from file names, sets up raw-picture streams
 * and holds readers to a frame rate. A record filled by InitHostInputFormat goes to OpenHostInput,
 * and the library then calls the read steps stored in it. ReadHostNumber and NoHostObject turn a
 * bad name or an unknown number into a logged library error code. Waits are cut into slices of at
 * most 5 ms with the interrupt callback polled before each, so a stop request is noticed soon.
 */
#include "protocols/host_input_format.h"


#include <algorithm>
#include <charconv>
#include <thread>

// Format and Class keep the pointers they are given, so Name, Options and Class must live as long
// as the record is in use.
void InitHostInputFormat(AVInputFormat& Format, AVClass& Class, const char* Name, const AVOption* Options,
                         int (*ReadHeader)(AVFormatContext*), int (*ReadPacket)(AVFormatContext*, AVPacket*),
                         int (*ReadClose)(AVFormatContext*)) {
  Class = AVClass{};
  Class.class_name = Name;
  // The class's item name is read while the libraries are loaded; the entry
  // point table may be empty when the record is filled.
  Class.item_name = [](void* ctx) -> const char* { return (*static_cast<const AVClass**>(ctx))->class_name; };
  Class.option = Options;
  Class.version = LIBAVUTIL_VERSION_INT;
  Class.category = AV_CLASS_CATEGORY_INPUT;
  Format = AVInputFormat{};
  Format.name = Name;
  Format.flags = AVFMT_NOFILE;
  // With a null priv_class the library neither stores a class pointer at the start of the private
  // state nor sets option defaults there.
  Format.priv_class = Options ? &Class : nullptr;
  Format.priv_data_size = sizeof(THostInputPriv);
  Format.read_header = ReadHeader;
  Format.read_packet = ReadPacket;
  Format.read_close = ReadClose;
}

int OpenHostInput(const AVInputFormat& Format, AVFormatContext** ic, const std::string& Url,
                  AVDictionary** Options) {
  return AV.avformat_open_input(ic, Url.c_str(), &Format, Options);
}

std::optional<int64_t> HostNumberFromName(std::string_view Name) {
  Name = Name.substr(0, 1024);
  // from_chars would accept a leading minus, so the first character must be a digit. "7" gives 7;
  // "-7", "7.mp4" and a value beyond int64 give nothing.
  if (Name.empty() || Name.front() < '0' || Name.front() > '9')
    return std::nullopt;
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(Name.data(), Name.data() + Name.size(), number);
  if (ec != std::errc() || end != Name.data() + Name.size())
    return std::nullopt;
  return number;
}

int InputError(AVFormatContext* s, int Error, const char* Message) {
  AV.av_log(s, AV_LOG_ERROR, "%s\n", Message);
  return Error;
}

int ReadHostNumber(AVFormatContext* s, int64_t& Number) {
  const std::optional<int64_t> number = HostNumberFromName(s->url ? s->url : "");
  if (!number)
    return InputError(s, AVERROR(EINVAL), "The file name is not the number of a host object");
  Number = *number;
  return 0;
}

int NoHostObject(AVFormatContext* s, int64_t Number) {
  AV.av_log(s, AV_LOG_ERROR, "No host object of this kind has the number %lld\n", static_cast<long long>(Number));
  return AVERROR(ENOENT);
}

void SetMicrosecondTimeBase(AVStream* st) {
  st->time_base = AVRational{1, 1000000};
  st->pts_wrap_bits = 64;
}

AVStream* NewPictureStream(AVFormatContext* s, int Width, int Height, AVRational Rate, AVPixelFormat Format) {
  AVStream* st = AV.avformat_new_stream(s, nullptr);
  if (!st)
    return nullptr;
  SetMicrosecondTimeBase(st);
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_RAWVIDEO;
  par->format = Format;
  par->bits_per_coded_sample = 32;
  par->codec_tag = 0;
  par->width = Width;
  par->height = Height;
  st->avg_frame_rate = Rate;
  st->r_frame_rate = Rate;
  return st;
}

bool InputInterrupted(AVFormatContext* s) {
  const AVIOInterruptCB& cb = s->interrupt_callback;
  return cb.callback && cb.callback(cb.opaque);
}

bool SleepUnlessInterrupted(AVFormatContext* s, int Ms) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point until = TClock::now() + std::chrono::milliseconds(Ms);
  // With Ms at 0 or below the loop is skipped and only the final interrupt check decides.
  for (TClock::time_point now = TClock::now(); now < until; now = TClock::now()) {
    if (InputInterrupted(s))
      return false;
    std::this_thread::sleep_until(std::min(until, now + std::chrono::milliseconds(5)));
  }
  return !InputInterrupted(s);
}

// A rate of 25/1 gives a period of 40 ms. A zero or negative term gives a period of 0, which means
// no pacing.
TFramePacer::TFramePacer(AVRational Rate)
    : FPeriod(std::chrono::duration_cast<TClock::duration>(
          std::chrono::duration<double>(Rate.num > 0 && Rate.den > 0 ? static_cast<double>(Rate.den) / Rate.num
                                                                      : 0.0))) {}

int TFramePacer::Wait(AVFormatContext* s) {
  TClock::time_point now = TClock::now();
  // FNext advances by whole periods and is not set to the current time, so a reader 200 ms late at
  // 40 ms a picture gets pictures at once until it has caught up.
  if (!FNext || now - *FNext > std::chrono::seconds(1))
    FNext = now;
  while (now < *FNext) {
    if (InputInterrupted(s))
      return AVERROR_EXIT;
    std::this_thread::sleep_until(std::min(*FNext, now + std::chrono::milliseconds(5)));
    now = TClock::now();
  }
  *FNext += FPeriod;
  return InputInterrupted(s) ? AVERROR_EXIT : 0;
}
