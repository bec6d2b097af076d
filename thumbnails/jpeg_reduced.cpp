#include "thumbnails/jpeg_reduced.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace mirovane::thumbnails {

namespace {

// The library reports errors by calling error_exit, which must not return: it jumps back to
// decode() with the message code. Warnings are counted where they mean lost picture data.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool truncated;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Level -1 is a warning. The end of the data inside the picture, or a marker where scan data
  // should be, leaves part of it grey. Other warnings (stray bytes between markers) do not.
  if (level < 0 &&
      (errors->base.msg_code == JWRN_JPEG_EOF || errors->base.msg_code == JWRN_HIT_MARKER))
    errors->truncated = true;
}

void onOutput(j_common_ptr) {}  // nothing is printed

// The smallest n/8 scale at which the longer side still reaches minEdge.
unsigned scaleEighths(unsigned longer, int minEdge) {
  for (unsigned n = 1; n < 8; ++n) {
    if (longer * n / 8 >= static_cast<unsigned>(minEdge))
      return n;
  }
  return 8;
}

// Only plain locals between setjmp and the library calls, so the jump skips no destructor:
// out (and its vector) belongs to the caller.
JpegResult decode(jpeg_decompress_struct& cinfo, ErrorManager& errors, const std::uint8_t* data,
                  std::size_t size, const JpegLimits& limits, ReducedJpeg& out) {
  volatile bool headerRead = false;
  if (setjmp(errors.jump) != 0) {
    const int code = errors.base.msg_code;
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY)
      return JpegResult::TooLarge;
    if (code == JERR_CONVERSION_NOTIMPL)
      return JpegResult::Unsupported;
    return headerRead || code != JERR_NO_SOI ? JpegResult::Corrupt : JpegResult::NotJpeg;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = limits.maxDecoderBytes;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || errors.truncated)
    return JpegResult::Corrupt;
  headerRead = true;
  out.sourceWidth = static_cast<int>(cinfo.image_width);
  out.sourceHeight = static_cast<int>(cinfo.image_height);
  if (static_cast<std::int64_t>(cinfo.image_width) * cinfo.image_height > limits.maxSourcePixels)
    return JpegResult::TooLarge;
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
    return JpegResult::Unsupported;
  cinfo.out_color_space = JCS_EXT_BGRX;
  cinfo.scale_num = scaleEighths(std::max(cinfo.image_width, cinfo.image_height), limits.minEdge);
  cinfo.scale_denom = 8;
  // Faster, and at thumbnail size no different to the eye.
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
  out.pixels.resize(stride * static_cast<std::size_t>(out.height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (errors.truncated)
      return JpegResult::Corrupt;
  }
  jpeg_finish_decompress(&cinfo);
  return errors.truncated ? JpegResult::Corrupt : JpegResult::Decoded;
}

}  // namespace

JpegResult decodeJpegReduced(const std::uint8_t* data, std::size_t size, const JpegLimits& limits,
                             ReducedJpeg& out) {
  out = ReducedJpeg{};
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
    return JpegResult::NotJpeg;
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.emit_message = onMessage;
  errors.base.output_message = onOutput;
  const JpegResult result = decode(cinfo, errors, data, size, limits, out);
  jpeg_destroy_decompress(&cinfo);
  if (result != JpegResult::Decoded)
    out.pixels.clear();
  return result;
}

}  // namespace mirovane::thumbnails
