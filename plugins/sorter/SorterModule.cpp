// The Sorter module: registers the classification service with the framework.
#include "Public/frame/uPlexorModule.h"
#include "plugins/sorter/TClassifyMode.h"

MT_PLEXOR_MODULE("Sorter")

static TIntfFactory TClassifyModeFactory(QStringLiteral(IClassify_iid), [] { return static_cast<QObject *>(new TClassifyMode()); });
