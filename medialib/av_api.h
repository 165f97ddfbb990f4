// The process-wide table of media-library entry points.
//
// The seven FFmpeg libraries are never linked: they are opened at run time
// (av_loader.h) and every function the program calls is looked up by name and
// stored here. Each slot is typed from the library's own header with
// decltype, so a call with a wrong signature does not compile. Code calls the
// libraries only through `AV`, for example `AV.av_packet_unref(pkt)`.
//
// Per library there are two lists, bound in this order:
//   *_ENTRIES    the names the player has always bound;
//   *_SUCCESSORS the functions of this library generation that take over from
//                names it retired (see av_retired.h), plus version queries.
// Every name in both lists is required: a missing one stops the load.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/aes.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/threadmessage.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Lists library functions as macros that apply their parameter X to each name, and builds from
// them one struct of function pointers, shared by the whole program as AV. A name added to a list
// gains its slot without further edits, and the same list can be expanded with another X for other
// work on the names. Slots start null, so the table has to be filled before the first call through
// it. Inline helpers such as av_q2d are called directly, since they are compiled into the caller
// and not exported.
#define QUILLON_AVUTIL_ENTRIES(X) \
  X(av_get_channel_layout_string) X(av_aes_alloc) X(av_aes_init) X(av_aes_crypt) \
  X(av_int_list_length_for_size) X(av_display_rotation_get) X(av_malloc) X(av_realloc) \
  X(av_realloc_f) X(av_realloc_array) X(av_free) X(av_mallocz) \
  X(av_strdup) X(av_freep) X(av_fast_malloc) X(av_fifo_alloc) \
  X(av_fifo_free) X(av_fifo_reset) X(av_fifo_size) X(av_fifo_space) \
  X(av_fifo_generic_read) X(av_fifo_generic_write) X(av_fifo_realloc2) X(av_rescale) \
  X(av_rescale_q) X(av_compare_ts) X(av_rescale_delta) X(av_reduce) \
  X(av_find_nearest_q_idx) X(av_log_set_callback) X(av_log) X(av_default_item_name) \
  X(av_log_set_flags) X(av_opt_set_dict) X(av_opt_find) X(av_opt_find2) \
  X(av_opt_next) X(av_opt_set) X(av_opt_set_int) X(av_opt_set_double) \
  X(av_opt_set_bin) X(av_opt_get) X(av_opt_get_int) X(av_opt_get_double) \
  X(av_opt_ptr) X(av_image_copy) X(av_image_get_buffer_size) X(av_image_check_size) \
  X(av_dict_get) X(av_dict_set) X(av_dict_set_int) X(av_dict_copy) \
  X(av_dict_free) X(av_get_bytes_per_sample) X(av_get_sample_fmt_name) X(av_get_packed_sample_fmt) \
  X(av_sample_fmt_is_planar) X(av_samples_get_buffer_size) X(av_samples_fill_arrays) X(av_get_pix_fmt) \
  X(av_get_pix_fmt_name) X(av_pix_fmt_desc_get) X(av_get_channel_layout_nb_channels) X(av_get_default_channel_layout) \
  X(av_image_alloc) X(av_gettime) X(av_gettime_relative) X(av_usleep) \
  X(av_parse_video_rate) X(av_frame_alloc) X(av_frame_free) X(av_frame_ref) \
  X(av_frame_unref) X(av_frame_move_ref) X(av_frame_clone) X(av_buffer_create) \
  X(av_buffer_default_free) X(av_buffer_ref) X(av_thread_message_queue_alloc) X(av_thread_message_queue_free) \
  X(av_thread_message_queue_send) X(av_thread_message_queue_recv) X(av_thread_message_queue_set_err_send) X(av_thread_message_queue_set_err_recv)

// The av_channel_layout functions work on AVChannelLayout structs, while the channel layout names
// in the list above work on 64-bit masks. A copied layout can own memory, so it is released with
// av_channel_layout_uninit.
#define QUILLON_AVUTIL_SUCCESSORS(X) \
  X(avutil_version) X(av_version_info) X(av_channel_layout_default) X(av_channel_layout_copy) \
  X(av_channel_layout_uninit) X(av_channel_layout_compare) X(av_channel_layout_describe) X(av_image_fill_arrays) \
  X(av_pix_fmt_get_chroma_sub_sample) X(av_frame_get_buffer) X(av_strerror) X(av_log_get_level) \
  X(av_log_set_level) X(av_get_media_type_string) X(av_frame_make_writable)

// A resampler is set up with swr_alloc_set_opts and must pass swr_init before swr_convert.
// swr_free takes the address of the pointer and sets it to null.
#define QUILLON_SWRESAMPLE_ENTRIES(X) \
  X(swr_init) X(swr_alloc_set_opts) X(swr_free) X(swr_convert) \
  X(swr_set_compensation)

// Types come from the headers at compile time but addresses from the library found at run time;
// the number returned here, shifted right by 16, is the major version actually loaded.
#define QUILLON_SWRESAMPLE_SUCCESSORS(X) \
  X(swresample_version)

// sws_getCachedContext either returns the context it was given or frees it and makes another, so
// the caller must keep the returned pointer and drop the old one. sws_freeContext takes the
// pointer itself and cannot clear the caller's variable.
#define QUILLON_SWSCALE_ENTRIES(X) \
  X(sws_freeContext) X(sws_getContext) X(sws_scale) X(sws_getCachedContext)

// sws_getCoefficients returns a table owned by the library, in the form sws_setColorspaceDetails
// expects; it is not to be freed.
#define QUILLON_SWSCALE_SUCCESSORS(X) \
  X(swscale_version) X(sws_setColorspaceDetails) X(sws_getCoefficients)

// Audio and video decode in two steps, avcodec_send_packet and then avcodec_receive_frame until it
// asks for more input. Subtitles still use the single call avcodec_decode_subtitle2, whose result
// is released with avsubtitle_free. After a seek, avcodec_flush_buffers drops the pictures and
// references of the old position.
#define QUILLON_AVCODEC_ENTRIES(X) \
  X(av_init_packet) X(av_new_packet) X(av_packet_alloc) X(av_packet_clone) \
  X(av_packet_free) X(av_packet_new_side_data) X(av_packet_get_side_data) X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) X(av_packet_unref) X(av_packet_move_ref) X(av_packet_rescale_ts) \
  X(avcodec_find_decoder) X(avcodec_find_decoder_by_name) X(avcodec_default_get_buffer2) X(avcodec_get_class) \
  X(avcodec_get_frame_class) X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_align_dimensions) \
  X(avcodec_align_dimensions2) X(avcodec_parameters_to_context) X(avcodec_open2) X(avcodec_decode_subtitle2) \
  X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_send_frame) X(avcodec_receive_packet) \
  X(avsubtitle_free) X(avcodec_encode_subtitle) X(avcodec_close) X(avcodec_default_get_format) \
  X(avcodec_fill_audio_frame) X(avcodec_flush_buffers) X(av_get_bits_per_sample) X(av_get_exact_bits_per_sample) \
  X(av_get_audio_frame_duration) X(av_parser_init) X(av_parser_close) X(avcodec_is_open) \
  X(avcodec_descriptor_get) X(avcodec_descriptor_next)

// A bitstream filter is allocated, given its input parameters, initialised, and then fed and
// drained like a decoder: one packet in may give several out. av_packet_ref adds a reference,
// which needs its own av_packet_unref.
#define QUILLON_AVCODEC_SUCCESSORS(X) \
  X(avcodec_version) X(av_packet_ref) X(av_packet_copy_props) X(avcodec_find_best_pix_fmt_of_list) \
  X(avcodec_parameters_from_context) X(avcodec_get_name) X(av_bsf_get_by_name) X(av_bsf_alloc) \
  X(av_bsf_init) X(av_bsf_send_packet) X(av_bsf_receive_packet) X(av_bsf_free)

// An input opened with avformat_open_input is ended with avformat_close_input, which also frees
// the context; avformat_free_context is for contexts that were not opened as input. avio_closep
// clears the caller's pointer, avio_close does not.
#define QUILLON_AVFORMAT_ENTRIES(X) \
  X(avformat_network_init) X(avformat_network_deinit) X(av_guess_format) X(av_guess_codec) \
  X(av_format_inject_global_side_data) X(av_stream_get_end_pts) X(av_stream_get_parser) X(av_codec_get_id) \
  X(av_codec_get_tag) X(av_codec_get_tag2) X(av_find_input_format) X(avformat_open_input) \
  X(avformat_alloc_context) X(avformat_alloc_output_context2) X(avformat_find_stream_info) X(av_find_best_stream) \
  X(av_read_frame) X(av_seek_frame) X(avformat_seek_file) X(av_read_play) \
  X(av_read_pause) X(avformat_close_input) X(avformat_free_context) X(avformat_get_class) \
  X(avformat_new_stream) X(av_stream_get_side_data) X(avformat_write_header) X(av_interleaved_write_frame) \
  X(av_write_trailer) X(av_filename_number_test) X(avformat_query_codec) X(av_guess_sample_aspect_ratio) \
  X(av_guess_frame_rate) X(avformat_match_stream_specifier) X(avio_w8) X(avio_wb32) \
  X(avio_seek) X(avio_size) X(avio_feof) X(avio_printf) \
  X(avio_open) X(avio_open2) X(avio_find_protocol_name) X(avio_alloc_context) \
  X(avio_close) X(avio_closep) X(avio_open_dyn_buf) X(avio_close_dyn_buf)

// avio_context_free releases a context made by avio_alloc_context but not its buffer, which has to
// be freed separately through the context, as the library may have replaced it.
#define QUILLON_AVFORMAT_SUCCESSORS(X) \
  X(avformat_version) X(av_demuxer_iterate) X(avio_enum_protocols) X(avio_read) \
  X(avio_context_free)

// Filters belong to their graph: avfilter_graph_free frees them too, and pointers such as filt_src
// and filt_out are then dangling. av_buffersrc_add_frame takes over the frame's references, while
// av_buffersrc_write_frame leaves the caller's frame intact.
#define QUILLON_AVFILTER_ENTRIES(X) \
  X(avfilter_graph_alloc) X(avfilter_graph_create_filter) X(avfilter_graph_config) X(avfilter_graph_free) \
  X(avfilter_pad_get_name) X(avfilter_pad_get_type) X(avfilter_link) X(avfilter_get_by_name) \
  X(avfilter_free) X(avfilter_graph_parse_ptr) X(avfilter_inout_alloc) X(avfilter_inout_free) \
  X(av_abuffersink_params_alloc) X(av_buffersink_set_frame_size) X(av_buffersink_get_time_base) X(av_buffersink_params_alloc) \
  X(av_buffersink_get_frame_rate) X(av_buffersink_get_frame) X(av_buffersrc_parameters_set) X(av_buffersrc_parameters_alloc) \
  X(av_buffersrc_add_frame) X(av_buffersrc_add_frame_flags) X(avfilter_graph_parse2) X(avfilter_graph_request_oldest) \
  X(av_buffersink_get_frame_flags) X(av_buffersrc_get_nb_failed_requests) X(av_buffersrc_write_frame)

// avfilter_graph_alloc_filter and avfilter_init_str split what avfilter_graph_create_filter does
// at once, so options can be set before initialisation. The sink getters give negotiated values,
// valid only after avfilter_graph_config.
#define QUILLON_AVFILTER_SUCCESSORS(X) \
  X(avfilter_version) X(av_filter_iterate) X(avfilter_graph_alloc_filter) X(avfilter_init_str) \
  X(av_buffersink_get_w) X(av_buffersink_get_h) X(av_buffersink_get_format) X(av_buffersink_get_sample_aspect_ratio) \
  X(av_buffersink_get_sample_rate) X(av_buffersink_get_ch_layout)

// Registration makes capture devices known to av_find_input_format; before it, a device name finds
// nothing.
#define QUILLON_AVDEVICE_ENTRIES(X) \
  X(avdevice_register_all)

// Nothing else of this library is bound, since registered devices are opened through the avformat
// functions.
#define QUILLON_AVDEVICE_SUCCESSORS(X) \
  X(avdevice_version)

// Some bound names are marked deprecated in this generation's headers; taking
// their type is not a call, so the warning is silenced for the table only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct TAVEntryPoints {
// The leading :: names the library's function and not the member being declared. For av_free the
// slot becomes a void (*)(void*) set to null. decltype does not evaluate its operand, so no
// reference to the symbol reaches the linker.
#define QUILLON_AV_SLOT(name) decltype(&::name) name = nullptr;
  // The lists share one struct, so a name may stand in only one of them; a repeat is a duplicate
  // member and does not compile. A new list must be added here as well, or its names get no slot.
  QUILLON_AVUTIL_ENTRIES(QUILLON_AV_SLOT) QUILLON_AVUTIL_SUCCESSORS(QUILLON_AV_SLOT)
  QUILLON_SWRESAMPLE_ENTRIES(QUILLON_AV_SLOT) QUILLON_SWRESAMPLE_SUCCESSORS(QUILLON_AV_SLOT)
  QUILLON_SWSCALE_ENTRIES(QUILLON_AV_SLOT) QUILLON_SWSCALE_SUCCESSORS(QUILLON_AV_SLOT)
  QUILLON_AVCODEC_ENTRIES(QUILLON_AV_SLOT) QUILLON_AVCODEC_SUCCESSORS(QUILLON_AV_SLOT)
  QUILLON_AVFORMAT_ENTRIES(QUILLON_AV_SLOT) QUILLON_AVFORMAT_SUCCESSORS(QUILLON_AV_SLOT)
  QUILLON_AVFILTER_ENTRIES(QUILLON_AV_SLOT) QUILLON_AVFILTER_SUCCESSORS(QUILLON_AV_SLOT)
  QUILLON_AVDEVICE_ENTRIES(QUILLON_AV_SLOT) QUILLON_AVDEVICE_SUCCESSORS(QUILLON_AV_SLOT)
#undef QUILLON_AV_SLOT
};
#pragma GCC diagnostic pop

// Written only by the loader on the main thread; read from every thread once
// loaded.
extern TAVEntryPoints AV;
