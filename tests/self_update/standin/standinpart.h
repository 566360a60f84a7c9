#pragma once

// A library of the stand-in bundle, in its Contents/Frameworks beside the program, which finds it
// through its run path ($ORIGIN/../Frameworks): what a self-update has to replace besides the
// program, as the launcher's own bundle carries its libraries.

extern "C" const char* quenholtStandinPartVersion();
