#pragma once
// Preparing the capture graph for the next take. Host thread only.

namespace auralis {

// Copies audioSettings into captureSession (buffers always 20 ms), builds the
// capture graph, applies the input level and creates a fresh utterance
// detector for the capture rate. false when the build fails.
bool PrepareCapture();

}  // namespace auralis
