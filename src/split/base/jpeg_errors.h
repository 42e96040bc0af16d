#pragma once

// libjpeg reports errors by calling a function that must not return; ours
// jumps back to the call that started the work. Every function that calls
// into libjpeg sets the jump point itself and holds no object with a
// destructor across it.

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared before it

#include <jpeglib.h>

namespace kantorel::jpeg {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

inline void Install(ErrorManager* err, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = OnError;
  err->message[0] = '\0';
}

// Runs `work`, which calls into libjpeg, with the jump point set here: true
// when it ran through, false when libjpeg reported an error (its message is
// in err.message). `work` holds no object with a destructor across a call
// into libjpeg.
template <class Work>
bool Guarded(ErrorManager& err, Work&& work) {
  if (setjmp(err.jump))
    return false;
  work();
  return true;
}

}  // namespace kantorel::jpeg
