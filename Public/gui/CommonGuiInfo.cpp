// Reports this library's fixed name through an unmangled C symbol.
extern "C" const char *mtCommonGuiName() { return "CommonGui"; }
