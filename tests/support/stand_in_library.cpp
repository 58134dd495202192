// A shared library with nothing in it. tests/CMakeLists.txt puts it under the file name of each
// library that quorvex-cli opens only when a run needs it: first in LD_LIBRARY_PATH, it is found
// instead of the real one, so that a run that uses such a library fails as with a wrong library
// ("undefined symbol: ..."), and a run that succeeds shows that it never needed one.
