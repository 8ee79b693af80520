#pragma once
// The files of a language's audio folder (prepared models and phoneme
// recordings) are found as the platform that language data is authored on
// finds them: without regard to the case of A-Z.
#include <string>

namespace vocalis {

// The path of `fileName` in `folder` (which ends without a separator), or
// empty when no regular file there has that name. An exact match is taken
// first; among names that differ from it only in the case of A-Z, the first
// in byte order, so that the choice does not depend on the directory's order.
std::u16string FindAudioFile(const std::u16string& folder, const std::u16string& fileName);

}  // namespace vocalis
