#pragma once
// libjpeg's error exit, turned into a jump back to the caller's setjmp: the
// library cannot unwind through C++ frames, so its errors come back this way.
// Include after <jpeglib.h>.
#include <csetjmp>

namespace ql::media {

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] inline void jump_to_caller(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// libjpeg's standard handlers with the exit replaced; the result goes into cinfo.err.
inline jpeg_error_mgr* jump_on_error(JpegErrorManager& errors) {
  jpeg_error_mgr* base = jpeg_std_error(&errors.base);
  base->error_exit = jump_to_caller;
  return base;
}

}  // namespace ql::media
