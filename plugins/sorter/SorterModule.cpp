// The Sorter module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/sorter/PlaceholderForms.h"

MT_PLEXOR_MODULE("Sorter")

static TIntfFactory TClassifyModeFactory(QStringLiteral(IClassify_iid), [] { return static_cast<QObject *>(new TClassifyMode()); });
