#ifndef VOCALIS_H
#define VOCALIS_H
/* vocalis: speaks the model word a learner imitates, keeps its phoneme
 * timeline, plays it, steps through it phoneme by phoneme and draws it.
 *
 * Strings are UTF-16 code units (vocalis_char16: char16_t in C++, uint16_t in C;
 * the same 2-byte unit either way), NUL-terminated; not wchar_t, which is 4 bytes
 * on Linux. Every output buffer must hold 260 units including the terminator,
 * and inputs keep at most 259 units. The header is C99 and C++.
 * Unless said otherwise a result of 1 means success and 0 failure.
 *
 * Threads: call every export from one thread (the host's). Voice notifications
 * are handled at the start of every export, on that thread. */
/* Diagnostics: an export that fails answers 0; the reason is written when
 * the environment variable VOCALIS_LOG is set ("1" or "stderr": standard error,
 * any other value: a file the lines are appended to), one line per failed
 * step naming the step, the object and the cause, for example
 *   ttsInit: /opt/data/: data folder does not exist
 * Unset, the library writes nothing. The variable is read at each failure. */
#include <stdint.h>

#ifdef __cplusplus
typedef char16_t vocalis_char16;
#else
typedef uint16_t vocalis_char16;
#endif

#if defined(__GNUC__)
#define VOCALIS_API __attribute__((visibility("default")))
#else
#define VOCALIS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the voice and chooses the first US English one; dataFolder ends with '/'. */
VOCALIS_API int32_t ttsInit(const vocalis_char16* dataFolder);
/* Releases everything and deletes the working files and this process's working folder
 * (made again by the next init); nonzero when an image was deleted. The synthesiser
 * itself stays started until the library unloads (it can be shut down only once). */
VOCALIS_API int32_t ttsReset(void);
/* Copies the description of the current voice. */
VOCALIS_API int32_t ttsGetVoice(vocalis_char16* description);
/* Chooses the first voice whose description contains the text. */
VOCALIS_API int32_t ttsSetVoice(const vocalis_char16* description);
/* Copies the description of installed voice number index of the current language. */
VOCALIS_API int32_t ttsGetInstalledVoice(vocalis_char16* description, int32_t index);
/* Makes the model of a word, or of a transcription between slashes, and its picture.
 * What the voice cannot read (letters of other scripts, control and private-use
 * characters, unpaired surrogates, symbols) is spoken as a pause. */
VOCALIS_API int32_t ttsRecord(const vocalis_char16* text);
/* Plays the model inside its window. */
VOCALIS_API int32_t ttsPlay(void);
/* Pauses playback. */
VOCALIS_API int32_t ttsPause(void);
/* Stops playback and rewinds to the window start. */
VOCALIS_API int32_t ttsStop(void);
/* Steps to the next phoneme and plays it on its own. */
VOCALIS_API int32_t ttsNext(void);
/* Steps to the previous phoneme and plays it on its own. */
VOCALIS_API int32_t ttsPrevious(void);
/* Seeks to ms after the window start; returns the seek's result code (0 success). */
VOCALIS_API int32_t ttsSetMediaPosition(int32_t positionMs);
/* Playback position in ms after the window start. */
VOCALIS_API int32_t ttsGetMediaPosition(void);
/* Length of the play window in ms. */
VOCALIS_API int32_t ttsGetMediaDuration(void);
/* Playback state: 0 idle, 1 loaded, 2 stopped, 3 paused, 4 running. */
VOCALIS_API int32_t ttsGetMediaState(void);
/* Timeline entry at a position: phoneme id in bits 0-15, duration ms in bits 16-31. */
VOCALIS_API uint32_t ttsGetPhonemeFromMediaPosition(int32_t positionMs);
/* The speaking rate, -10..10. */
VOCALIS_API int32_t ttsGetSpeechRate(void);
/* Sets the speaking rate, -10..10; stored even before ttsInit. */
VOCALIS_API int32_t ttsSetSpeechRate(int32_t rate);
/* Copies the waveform image's path (its real path in this process's working
 * folder, <private folder>/PID-RANDOM/); returns 1 when the image of this model exists. */
VOCALIS_API int32_t ttsGetWaveformImageFileName(vocalis_char16* fileName);

#ifdef __cplusplus
}
#endif
#endif
