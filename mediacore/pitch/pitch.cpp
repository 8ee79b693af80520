#include "mediacore/pitch/pitch.h"

namespace mediacore {

// Placeholder until the tracker lands: no track.
int trackPitch(PitchRequest&) { return 0; }

}  // namespace mediacore
