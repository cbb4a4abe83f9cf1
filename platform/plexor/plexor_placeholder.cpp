// Exports, with C linkage, a function returning the fixed string "Plexor".
extern "C" const char *mtPlexorName() { return "Plexor"; }
