#pragma once
// Where this library's recognizers and the user's recognition profiles are:
// read here and handed to the speech layer's token store.
#include <string>

namespace auralis {

// Where installed recognizer descriptors are looked for, first match wins:
//  1. $AURALIS_RECOGNIZERS (a folder of *.recognizer files; tests use it);
//  2. data/recognizers next to the loaded library or program, or one or two
//     folders above it (the build tree keeps them in build/data/recognizers);
//  3. the installed data folder's recognizers, found from the installed
//     library (PREFIX/lib -> PREFIX/share/speech-engine/recognizers);
//  4. /usr/local/share/auralis/recognizers, /usr/share/auralis/recognizers.
// Empty when none exists.
std::string RecognizersFolder();

// Registers our recognizers (read from RecognizersFolder() at every
// enumeration) and names the profiles' folder ($XDG_DATA_HOME/auralis-speech).
// Called before any recognizer or profile is looked up.
void HandDownTokenSettings();

}  // namespace auralis
