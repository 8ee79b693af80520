#ifndef AURALIS_H
#define AURALIS_H
/* auralis: records a learner saying a prompt, finds the speech in it,
 * recognises it against the prompt and draws its waveform and pitch.
 *
 * Strings are UTF-16 code units (auralis_char16: char16_t in C++, uint16_t in C;
 * the same 2-byte unit either way), NUL-terminated; not wchar_t, which is 4 bytes
 * on Linux. Every output buffer must hold 260 units including the terminator,
 * and inputs keep at most 259 units. The header is C99 and C++.
 * Unless said otherwise a result of 1 means success and 0 failure.
 *
 * Threads: call every export from one thread (the host's). Recognition runs on
 * a worker thread of the library, but its completion is delivered on the
 * host's thread: the library queues its notifications and handles the pending
 * ones at the start of every export, on the calling thread, so nothing runs
 * concurrently with an export and the host needs no message loop for it. A
 * result therefore becomes visible only through a call: a host that waits for
 * one polls asrGetResult, which handles what is pending before it looks. */
/* Diagnostics: an export that fails answers 0; the reason is written when
 * the environment variable AURALIS_LOG is set ("1" or "stderr": standard error,
 * any other value: a file the lines are appended to), one line per failed
 * step naming the step, the object and the cause, for example
 *   asrInit: /opt/data/: data folder does not end with /
 * Unset, the library writes nothing. The variable is read at each failure. */
#include <stdint.h>

#ifdef __cplusplus
typedef char16_t auralis_char16;
#else
typedef uint16_t auralis_char16;
#endif

#if defined(__GNUC__)
#define AURALIS_API __attribute__((visibility("default")))
#else
#define AURALIS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up recognizer, grammars and the capture graph; dataFolder ends with '/'. */
AURALIS_API int32_t asrInit(const auralis_char16* dataFolder);
/* Releases everything and deletes the working files and this process's working folder
 * (made again by the next init); nonzero when an image was deleted. */
AURALIS_API int32_t asrReset(void);
/* Copies the current recognition language code (e.g. "409"). */
AURALIS_API int32_t asrGetLanguage(auralis_char16* language);
/* Switches recognizer and grammars to another language; 0 for the one in use. */
AURALIS_API int32_t asrSetLanguage(const auralis_char16* language);
/* Whether a recognizer for the language is installed. */
AURALIS_API int32_t asrIsLanguage(const auralis_char16* language);
/* Starts a take of the learner saying the prompt; 0 only for a null prompt. */
AURALIS_API int32_t asrRecord(const auralis_char16* prompt);
/* Ends the take (recognition starts) or, when not recording, stops playback. */
AURALIS_API int32_t asrStop(void);
/* Hands over the last result once: text (260 units), score 0..100, match flag;
 * 0 while none has arrived and after it has been handed over.
 * Some takes never give a result, and asrGetResult keeps answering 0 however
 * long the host polls: no recognizer is set up (asrInit failed), the prompt
 * is phonetic ("/.../"), the difficulty is none of 0, 1, 2, the prompt has no
 * words at difficulty 0 (".." or only spaces), or the take holds no audio (a
 * full disk, a capture device lost or a sound server gone before any audio
 * came). asrStop then writes "asrStop: result: none will come: <cause>" on the
 * diagnostic channel (below). */
AURALIS_API int32_t asrGetResult(auralis_char16* text, int16_t* score, int32_t* match);
/* Plays the take inside its speech window. */
AURALIS_API int32_t asrPlay(void);
/* Pauses playback. */
AURALIS_API int32_t asrPause(void);
/* Moves the playback position 10 ms forward inside the window. */
AURALIS_API int32_t asrNext(void);
/* Moves the playback position 10 ms back inside the window. */
AURALIS_API int32_t asrPrevious(void);
/* Seeks to ms after the window start; returns the seek's result code (0 success). */
AURALIS_API int32_t asrSetMediaPosition(int32_t positionMs);
/* Playback position in ms after the window start. */
AURALIS_API int32_t asrGetMediaPosition(void);
/* Length of the speech window in ms; 0 without a take. */
AURALIS_API int32_t asrGetMediaDuration(void);
/* Playback state: 0 idle, 1 loaded, 2 stopped, 3 paused, 4 running. */
AURALIS_API int32_t asrGetMediaState(void);
/* 1 (and cleared) when the end of the utterance has been detected, else 0; raised again
 * every 20 ms until asrStop, so a host polling no faster than that keeps seeing 1. */
AURALIS_API int32_t asrGetEndpointerState(void);
/* Copies the waveform image's path (its real path in this process's working
 * folder, <private folder>/PID-RANDOM/); returns 1 when the image of this take exists. */
AURALIS_API int32_t asrGetWaveformImageFileName(auralis_char16* fileName);
/* The difficulty used by the next asrStop. */
AURALIS_API int32_t asrGetDifficulty(void);
/* Stores the difficulty for the next asrStop: 0 the prompt only, 1 the prompt
 * against free dictation, 2 free dictation only; other values recognise nothing.
 * asrInit leaves the dictation model out; the first 1 or 2 builds it here (some
 * 0.4 s, once per recognizer), so that the next take does not wait for it. */
AURALIS_API void asrSetDifficulty(int32_t difficulty);
/* Shows the modal "Audio Setup" dialog (microphone, recording level, live
 * scope) on the calling thread, transient for the host's active GTK window, and
 * returns once it has closed. A take in progress is abandoned (nothing is
 * recorded, drawn or recognised); the capture graph is rebuilt afterwards from
 * the settings, which only OK changes (a level moved in the dialog stays on the
 * device either way). 1 when the capture graph was rebuilt, else 0 (also
 * before asrInit); the result does not tell OK from Cancel.
 *
 * The dialog lives in the GTK 3 module libauralis-setup.so beside this library
 * (or at $AURALIS_SETUP_MODULE), loaded on the first call; the library itself
 * links no toolkit. GTK is initialised on the calling thread if the host has
 * not done so. Where the dialog cannot be shown the call acts as Cancel and
 * returns at once: no DISPLAY or WAYLAND_DISPLAY, the display cannot be
 * opened, the module or GTK 3 is not installed, or GTK 4 (or 2) is already
 * loaded in the process (GTK 3 cannot share a process with them; the module is
 * then not loaded at all). Do not load GTK 4 into a process after the dialog
 * has been shown. */
AURALIS_API int32_t asrAudioSettings(void);

#ifdef __cplusplus
}
#endif
#endif
