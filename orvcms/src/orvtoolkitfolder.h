// Where the files that belong to the running toolkit library are: the validation plug-in and
// the network module sit in the plug-in folder under the library's own folder when installed
// (<prefix>/lib/orvcms/ beside <prefix>/lib/liborvcms.so), and beside the library in a build
// tree. Found from the loaded library itself, never from the environment or the working
// directory, so no other code is loaded in their place.
#pragma once

#include <array>
#include <string>

// The two places a file of the toolkit may be, in the order to try them: the plug-in folder,
// then the library's own folder. Both empty when the library's folder cannot be found.
std::array<std::string, 2> orvToolkitFileCandidates(const char* fileName);
