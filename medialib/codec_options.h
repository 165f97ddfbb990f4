// Sorting user-given codec options (a dictionary of name and value texts) by
// the codec and stream they apply to, by asking the libraries' option tables.
#pragma once

#include "medialib/av_api.h"

// av_opt_find, except that an option whose flags are 0 (usable nowhere)
// counts as not found. Obj is an object whose first field is its class, or
// the address of a class pointer (with AV_OPT_SEARCH_FAKE_OBJ in SearchFlags).
const AVOption* FindOption(void* Obj, const char* Name, const char* Unit, int OptFlags,
                           int SearchFlags);

// The entries of Options that the encoder or decoder of CodecId understands:
// options of the generic codec class or of the codec's private class (for
// decoding or encoding, and for the codec's media type) keep their key; a key
// made of the media type's letter ("v", "a", "s") and a generic option name
// is stored under the option name. Keys are taken whole (no ":" stream
// specifiers). Returns a new dictionary that the caller frees with
// av_dict_free, or null when the codec is unknown or nothing matched.
AVDictionary* FilterCodecOptions(AVDictionary* Options, AVCodecID CodecId, bool Encoder);

// One dictionary per stream of Context, filtered for the stream's decoder,
// for avformat_find_stream_info. Null when the context has no streams; a
// slot is null when its stream gets no options. The caller frees the result
// with FreeStreamInfoOptions(result, Context->nb_streams). Raises EAVError
// when the array cannot be allocated.
AVDictionary** StreamInfoOptions(AVFormatContext* Context, AVDictionary* CodecOptions);

// Frees the Count dictionaries of Opts and the array itself. Null-safe.
void FreeStreamInfoOptions(AVDictionary** Opts, unsigned Count);
