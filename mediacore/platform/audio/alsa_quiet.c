/* The thread's own ALSA error handler. Compiled as C: the library's header
 * declares this one function outside its C-linkage block, so C++ cannot
 * call it directly. */
#include <alsa/asoundlib.h>

snd_local_error_handler_t EngineAlsaSetLocalErrorHandler(snd_local_error_handler_t handler) {
  return snd_lib_error_set_local(handler);
}
