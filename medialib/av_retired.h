// Entry points that the player's API generation offered and that FFmpeg 5.1
// no longer exports (or exports only for its own use, outside the public
// headers). None of them is bound; each row says what takes over, so that the
// code that would have called the old name calls the successor instead.
#pragma once

#include <array>
#include <string_view>

// One row of the table, made of views on string literals, so a row owns nothing and can be copied
// freely. Library is the short name without prefix or version, as in "avcodec", and Name is the
// bare symbol. Successor is text for a reader and not a symbol to look up: it may be a function, a
// structure field written with "::", several calls joined by " + " in the order they are made, or
// "nothing:" followed by the reason why the call can simply be dropped. Code that processes rows
// must not pass Successor to a symbol lookup.
struct TRetiredEntryPoint {
  std::string_view Library;
  std::string_view Name;
  std::string_view Successor;
};

// The count is part of the type and must change with the rows. One row too many does not compile,
// but one too few compiles and leaves a last row of three empty views. Rows are grouped by
// library: avutil, avcodec, avformat, avfilter. Successors repeat, so the table cannot be searched
// backwards for one old name: av_dup_packet and av_copy_packet both lead to av_packet_ref. A
// successor may also need a different call pattern. Where avcodec_decode_video2 was one call,
// avcodec_send_packet is followed by avcodec_receive_frame until it reports that it needs more
// input, since one packet can yield several frames or none.
inline constexpr std::array<TRetiredEntryPoint, 52> RetiredEntryPoints{{
  {"avutil", "av_frame_get_best_effort_timestamp", "AVFrame::best_effort_timestamp"},
  {"avutil", "av_frame_get_pkt_duration", "AVFrame::pkt_duration"},
  {"avutil", "av_frame_get_pkt_pos", "AVFrame::pkt_pos"},
  {"avutil", "av_frame_set_pkt_duration", "AVFrame::pkt_duration"},
  {"avutil", "av_frame_get_channels", "AVFrame::ch_layout.nb_channels"},
  {"avcodec", "av_dup_packet", "av_packet_ref"},
  {"avcodec", "av_copy_packet", "av_packet_ref"},
  {"avcodec", "av_copy_packet_side_data", "av_packet_copy_props"},
  {"avcodec", "av_free_packet", "av_packet_unref"},
  {"avcodec", "avpicture_alloc", "av_image_alloc"},
  {"avcodec", "avpicture_fill", "av_image_fill_arrays"},
  {"avcodec", "avpicture_get_size", "av_image_get_buffer_size"},
  {"avcodec", "avcodec_get_chroma_sub_sample", "av_pix_fmt_get_chroma_sub_sample"},
  {"avcodec", "av_packet_split_side_data", "nothing: side data arrives split"},
  {"avcodec", "avcodec_get_context_defaults3", "avcodec_alloc_context3"},
  {"avcodec", "avcodec_copy_context", "avcodec_parameters_from_context + avcodec_parameters_to_context"},
  {"avcodec", "avcodec_decode_audio4", "avcodec_send_packet + avcodec_receive_frame"},
  {"avcodec", "avcodec_decode_video2", "avcodec_send_packet + avcodec_receive_frame"},
  {"avcodec", "avcodec_encode_audio2", "avcodec_send_frame + avcodec_receive_packet"},
  {"avcodec", "avcodec_encode_video2", "avcodec_send_frame + avcodec_receive_packet"},
  {"avcodec", "avcodec_register", "nothing: codecs are registered by the library"},
  {"avcodec", "av_codec_set_pkt_timebase", "AVCodecContext::pkt_timebase"},
  {"avcodec", "av_codec_get_pkt_timebase", "AVCodecContext::pkt_timebase"},
  {"avcodec", "avcodec_register_all", "nothing: codecs are registered by the library"},
  {"avcodec", "avcodec_find_best_pix_fmt2", "avcodec_find_best_pix_fmt_of_list"},
  {"avcodec", "av_parser_change", "nothing: parsers hand out whole packets"},
  {"avcodec", "av_bitstream_filter_init", "av_bsf_get_by_name + av_bsf_alloc + av_bsf_init"},
  {"avcodec", "av_bitstream_filter_filter", "av_bsf_send_packet + av_bsf_receive_packet"},
  {"avcodec", "av_bitstream_filter_close", "av_bsf_free"},
  {"avcodec", "av_picture_copy", "av_image_copy"},
  {"avcodec", "av_picture_crop", "av_image_copy from offset plane pointers"},
  {"avcodec", "av_picture_pad", "av_image_copy into a larger picture"},
  {"avcodec", "av_lockmgr_register", "nothing: the libraries lock for themselves"},
  {"avcodec", "ff_set_dimensions", "AVCodecContext::width/height after av_image_check_size"},
  {"avcodec", "ff_get_buffer", "av_frame_get_buffer"},
  {"avformat", "av_register_input_format", "the player's own registry (protocols/media_registry.h)"},
  {"avformat", "av_register_output_format", "the player's own registry (protocols/media_registry.h)"},
  {"avformat", "av_iformat_next", "av_demuxer_iterate"},
  {"avformat", "av_register_all", "nothing: formats are registered by the library"},
  {"avformat", "avpriv_set_pts_info", "AVStream::time_base and AVStream::pts_wrap_bits"},
  {"avformat", "av_apply_bitstream_filters", "av_bsf_send_packet + av_bsf_receive_packet"},
  {"avformat", "ffurl_protocol_next", "avio_enum_protocols"},
  {"avformat", "ffurl_open", "avio_open2"},
  {"avformat", "ffurl_open_whitelist", "avio_open2 with a protocol_whitelist option"},
  {"avformat", "ffurl_read", "avio_read"},
  {"avformat", "ffurl_seek", "avio_seek"},
  {"avformat", "ffurl_register_protocol", "the player's own registry (protocols/media_registry.h)"},
  {"avformat", "ffurl_close", "avio_closep"},
  {"avfilter", "avfilter_link_get_channels", "AVFilterLink::ch_layout.nb_channels"},
  {"avfilter", "avfilter_register_all", "nothing: filters are registered by the library"},
  {"avfilter", "avfilter_register", "nothing: filters are registered by the library"},
  {"avfilter", "avfilter_next", "av_filter_iterate"},
}};
