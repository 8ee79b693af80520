#pragma once
// The waveform-and-pitch picture of a loaded take, written as a PNG file.
//
// Threading: call on the thread that owns the session (the host's thread).
#include <cstdint>

#include "mediacore/image/waveform_plot.h"
#include "mediacore/platform/draw/bitmap.h"
#include "mediacore/platform/draw/encoders.h"
#include "mediacore/session/media_session.h"

namespace mediacore {

// Draws the picture of session's channel 0 over window.windowStartMs ..
// window.windowEndMs (a window whose end is not after its start shows the
// whole take) and saves it to window.imageFileName. Returns 1 when the file was
// written, and 0 when nothing was drawn or the save failed (a full disk, a
// missing folder: no file is left behind). Does not touch window.imageReady:
// the caller sets it from the result.
int RenderWaveformImage(MediaSession& session, const PlayWindow& window,
                        const PlotColours& colours);

// Writes bitmap to path as PNG, replacing an existing file. 1 when written.
int SavePng(const Bitmap& bitmap, const char16_t* path);

// Index of the encoder for mimeType (compared exactly) and its class
// identifier in *classId, or -1.
int FindEncoder(const char16_t* mimeType, ClassId* classId);

}  // namespace mediacore
