// Sorting of user codec options per codec and per stream, checked against the
// libraries' real option tables.
#include "medialib/av_loader.h"
#include "medialib/codec_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

struct TDictFree {
  void operator()(AVDictionary* d) const { AV.av_dict_free(&d); }
};
using TDictPtr = std::unique_ptr<AVDictionary, TDictFree>;

struct TFormatFree {
  void operator()(AVFormatContext* c) const { AV.avformat_free_context(c); }
};
using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatFree>;

TDictPtr MakeDict(const TEntries& Entries) {
  AVDictionary* d = nullptr;
  for (const auto& [k, v] : Entries) AV.av_dict_set(&d, k.c_str(), v.c_str(), 0);
  return TDictPtr(d);
}

// The entries in dictionary order.
TEntries ReadDict(const AVDictionary* d) {
  TEntries r;
  const AVDictionaryEntry* e = nullptr;
  while ((e = AV.av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) r.emplace_back(e->key, e->value);
  return r;
}

class CodecOptionsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }
};

// A class of our own, so that an option with no flags exists for sure.
const AVOption TestOptions[] = {
    {"usable", "", 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 10, AV_OPT_FLAG_DECODING_PARAM, "mode"},
    {"nowhere", "", 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 10, 0, nullptr},
    {"fast", "", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, "mode"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

const AVClass TestClass = [] {
  AVClass c{};
  c.class_name = "QuillonTest";
  c.option = TestOptions;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}();

TEST_F(CodecOptionsTest, FindOptionHidesOptionsWithoutFlags) {
  const AVClass* cls = &TestClass;
  void* obj = &cls;
  const int fake = AV_OPT_SEARCH_FAKE_OBJ;

  const AVOption* usable = FindOption(obj, "usable", nullptr, 0, fake);
  ASSERT_NE(usable, nullptr);
  EXPECT_STREQ(usable->name, "usable");
  // The library finds the flagless option; FindOption does not.
  ASSERT_NE(AV.av_opt_find(obj, "nowhere", nullptr, 0, fake), nullptr);
  EXPECT_EQ(FindOption(obj, "nowhere", nullptr, 0, fake), nullptr);
  EXPECT_EQ(FindOption(obj, "missing", nullptr, 0, fake), nullptr);
  // The flags asked for must all be present.
  EXPECT_EQ(FindOption(obj, "usable", nullptr, AV_OPT_FLAG_ENCODING_PARAM, fake), nullptr);
  // Constants are found through their unit only.
  EXPECT_EQ(FindOption(obj, "fast", nullptr, 0, fake), nullptr);
  const AVOption* fast = FindOption(obj, "fast", "mode", 0, fake);
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(fast->type, AV_OPT_TYPE_CONST);
}

TEST_F(CodecOptionsTest, FindOptionOnRealCodecClass) {
  const AVClass* cls = AV.avcodec_get_class();
  const AVOption* o = FindOption(&cls, "skip_frame", nullptr, AV_OPT_FLAG_DECODING_PARAM,
                                 AV_OPT_SEARCH_FAKE_OBJ);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->name, "skip_frame");
  EXPECT_EQ(FindOption(&cls, "b", nullptr, AV_OPT_FLAG_DECODING_PARAM, AV_OPT_SEARCH_FAKE_OBJ),
            nullptr);
}

struct TFilterCase {
  const char* Name;
  AVCodecID CodecId;
  bool Encoder;
  TEntries Input;
  TEntries Expected;  // in dictionary order
};

void PrintTo(const TFilterCase& c, std::ostream* os) { *os << c.Name; }

// One input per codec kind; every entry's fate is checked at once.
const TFilterCase FilterCases[] = {
    {"H264Decoder",
     AV_CODEC_ID_H264,
     false,
     {
         {"threads", "2"},          // generic, decoding + video: kept
         {"vskip_frame", "nokey"},  // letter of the type + generic option: renamed
         {"askip_loop_filter", "all"},  // letter of another type: dropped
         {"b", "1000"},             // encoding only: dropped
         {"g", "25"},               // encoding only: dropped
         {"ar", "44100"},           // audio only: dropped
         {"enable_er", "1"},        // private option of the decoder: kept
         {"venable_er", "1"},       // private options have no lettered form
         {"skip_idct:v", "all"},    // keys are whole, no stream specifier
         {"no_such_option", "1"},   // unknown: dropped
         {"sub_charenc", "cp1251"},  // subtitle only: dropped
     },
     {{"threads", "2"}, {"skip_frame", "nokey"}, {"enable_er", "1"}}},
    {"AacDecoder",
     AV_CODEC_ID_AAC,
     false,
     {
         {"ar", "48000"},
         {"athreads", "3"},
         {"vthreads", "4"},
         {"skip_frame", "nokey"},
         {"dual_mono_mode", "main"},
         {"request_sample_fmt", "s16"},
     },
     {{"ar", "48000"}, {"threads", "3"}, {"dual_mono_mode", "main"},
      {"request_sample_fmt", "s16"}}},
    {"SubripDecoder",
     AV_CODEC_ID_SUBRIP,
     false,
     {
         {"ssub_charenc_mode", "ignore"},
         {"sub_charenc", "cp1251"},
         {"threads", "2"},
         {"skip_frame", "nokey"},
     },
     {{"sub_charenc_mode", "ignore"}, {"sub_charenc", "cp1251"}}},
    {"Mpeg4Encoder",
     AV_CODEC_ID_MPEG4,
     true,
     {
         {"b", "1000000"},
         {"vg", "25"},
         {"skip_frame", "nokey"},
         {"data_partitioning", "1"},
         {"ab", "128000"},
         {"threads", "2"},
     },
     {{"b", "1000000"}, {"g", "25"}, {"data_partitioning", "1"}, {"threads", "2"}}},
};

class FilterCodecOptionsTest : public CodecOptionsTest,
                               public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(FilterCodecOptionsTest, KeepsWhatTheCodecUnderstands) {
  const TFilterCase& c = GetParam();
  ASSERT_NE(c.Encoder ? AV.avcodec_find_encoder(c.CodecId) : AV.avcodec_find_decoder(c.CodecId),
            nullptr)
      << "codec not in this library build";
  TDictPtr in = MakeDict(c.Input);
  TDictPtr out(FilterCodecOptions(in.get(), c.CodecId, c.Encoder));
  EXPECT_EQ(ReadDict(out.get()), c.Expected);
  // The input is left as it was.
  EXPECT_EQ(ReadDict(in.get()), c.Input);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FilterCodecOptionsTest, ::testing::ValuesIn(FilterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CodecOptionsTest, FilterCodecOptionsGivesNullWhenNothingApplies) {
  TDictPtr in = MakeDict({{"threads", "2"}, {"b", "1000"}});
  // No codec for the identifier: none at all, and a font attachment.
  EXPECT_EQ(FilterCodecOptions(in.get(), AV_CODEC_ID_NONE, false), nullptr);
  EXPECT_EQ(FilterCodecOptions(in.get(), AV_CODEC_ID_TTF, false), nullptr);
  // A codec, but no entry that it takes.
  TDictPtr encodeOnly = MakeDict({{"b", "1000"}, {"g", "12"}});
  EXPECT_EQ(FilterCodecOptions(encodeOnly.get(), AV_CODEC_ID_H264, false), nullptr);
  // No options at all.
  EXPECT_EQ(FilterCodecOptions(nullptr, AV_CODEC_ID_H264, false), nullptr);
}

TEST_F(CodecOptionsTest, StreamInfoOptionsWithoutStreamsIsNull) {
  TFormatPtr ctx(AV.avformat_alloc_context());
  ASSERT_NE(ctx, nullptr);
  TDictPtr opts = MakeDict({{"threads", "2"}});
  EXPECT_EQ(StreamInfoOptions(ctx.get(), opts.get()), nullptr);
  FreeStreamInfoOptions(nullptr, 0);  // null-safe
}

TEST_F(CodecOptionsTest, StreamInfoOptionsFiltersPerStreamDecoder) {
  TFormatPtr ctx(AV.avformat_alloc_context());
  ASSERT_NE(ctx, nullptr);
  const AVCodecID ids[] = {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_SUBRIP,
                           AV_CODEC_ID_TTF, AV_CODEC_ID_NONE};
  for (AVCodecID id : ids) {
    AVStream* st = AV.avformat_new_stream(ctx.get(), nullptr);
    ASSERT_NE(st, nullptr);
    st->codecpar->codec_id = id;
  }
  TDictPtr opts = MakeDict({{"threads", "2"},
                            {"vskip_frame", "nokey"},
                            {"ar", "44100"},
                            {"sub_charenc", "cp1251"},
                            {"b", "1000"}});

  auto del = [n = ctx->nb_streams](AVDictionary** a) { FreeStreamInfoOptions(a, n); };
  std::unique_ptr<AVDictionary*[], decltype(del)> per(StreamInfoOptions(ctx.get(), opts.get()),
                                                      del);
  ASSERT_NE(per, nullptr);
  // Streams are filtered for their decoder, never for an encoder.
  EXPECT_EQ(ReadDict(per[0]), (TEntries{{"threads", "2"}, {"skip_frame", "nokey"}}));
  EXPECT_EQ(ReadDict(per[1]), (TEntries{{"threads", "2"}, {"ar", "44100"}}));
  EXPECT_EQ(ReadDict(per[2]), (TEntries{{"sub_charenc", "cp1251"}}));
  // No decoder for the stream: no dictionary.
  EXPECT_EQ(per[3], nullptr);
  EXPECT_EQ(per[4], nullptr);
}

}  // namespace
