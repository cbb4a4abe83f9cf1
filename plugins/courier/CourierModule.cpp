// The Courier module: registers the sending window with the host and the read-receipt service.
#include "Public/frame/uPlexorModule.h"
#include "plugins/courier/TFCourier.h"
#include "plugins/courier/TReadReceiptTo.h"

MT_PLEXOR_MODULE("Courier",
    {QStringLiteral("courier"), &TFCourier::staticMetaObject})

static TIntfFactory TReadReceiptToFactory(QStringLiteral(IReadReceiptTo_iid), [] { return static_cast<QObject *>(new TReadReceiptTo()); });
