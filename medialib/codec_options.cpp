/*
 * Picks from a user's option dictionary the entries that one codec accepts. FilterCodecOptions
 * finds the codec, builds the flags an option must carry, and copies matches into a new
 * dictionary, leaving the input unchanged. StreamInfoOptions repeats this with the decoder of each
 * stream, and FreeStreamInfoOptions releases that result.
 */
#include "medialib/codec_options.h"

#include "medialib/av_error.h"

const AVOption* FindOption(void* Obj, const char* Name, const char* Unit, int OptFlags,
                           int SearchFlags) {
  const AVOption* O = AV.av_opt_find(Obj, Name, Unit, OptFlags, SearchFlags);
  if (O && O->flags == 0) return nullptr;
  return O;
}

namespace {

// Searches a class's own option table (no children) without an instance.
bool ClassHasOption(const AVClass* Class, const char* Name, int Flags) {
  // With AV_OPT_SEARCH_FAKE_OBJ the library expects the address of a class pointer, so the
  // parameter's own address is passed.
  return AV.av_opt_find(&Class, Name, nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

AVDictionary* FilterCodecOptions(AVDictionary* Options, AVCodecID CodecId, bool Encoder) {
  const AVCodec* Codec;
  int Flags;
  if (Encoder) {
    Codec = AV.avcodec_find_encoder(CodecId);
    Flags = AV_OPT_FLAG_ENCODING_PARAM;
  } else {
    Codec = AV.avcodec_find_decoder(CodecId);
    Flags = AV_OPT_FLAG_DECODING_PARAM;
  }
  if (!Codec) return nullptr;

  const AVClass* Class = AV.avcodec_get_class();
  // 0: the codec's media type has no letter of its own.
  char Prefix = 0;
  switch (Codec->type) {
    case AVMEDIA_TYPE_VIDEO:
      Prefix = 'v';
      Flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      Prefix = 'a';
      Flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      Prefix = 's';
      Flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }

  AVDictionary* Result = nullptr;
  const AVDictionaryEntry* Entry = nullptr;
  while ((Entry = AV.av_dict_get(Options, "", Entry, AV_DICT_IGNORE_SUFFIX))) {
    const char* Key = Entry->key;
    if (ClassHasOption(Class, Key, Flags) ||
        (Codec->priv_class && ClassHasOption(Codec->priv_class, Key, Flags))) {
      AV.av_dict_set(&Result, Key, Entry->value, 0);
    } else if (Prefix != 0 && Key[0] == Prefix && ClassHasOption(Class, Key + 1, Flags)) {
      // For a video encoder "vb" is stored as "b". If both keys are given they share one slot, and
      // the later entry in Options overwrites the earlier. The private class is not searched for
      // prefixed keys.
      AV.av_dict_set(&Result, Key + 1, Entry->value, 0);
    }
  }
  return Result;
}

AVDictionary** StreamInfoOptions(AVFormatContext* Context, AVDictionary* CodecOptions) {
  const unsigned N = Context->nb_streams;
  if (N == 0) return nullptr;
  // Zeroed memory keeps the slots not yet filled null.
  auto Opts = static_cast<AVDictionary**>(AV.av_mallocz(size_t(N) * sizeof(AVDictionary*)));
  if (!Opts) throw EAVError("Could not alloc memory for stream options.");
  for (unsigned i = 0; i < N; ++i)
    Opts[i] = FilterCodecOptions(CodecOptions, Context->streams[i]->codecpar->codec_id, false);
  return Opts;
}

void FreeStreamInfoOptions(AVDictionary** Opts, unsigned Count) {
  if (!Opts) return;
  for (unsigned i = 0; i < Count; ++i) AV.av_dict_free(&Opts[i]);
  AV.av_free(Opts);
}
