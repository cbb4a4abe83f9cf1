// Keeps libCommon non-empty while its parts are added.
extern "C" const char *mtCommonName() { return "Common"; }
