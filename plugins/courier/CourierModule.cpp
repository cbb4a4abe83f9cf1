// The Courier module: registers its forms with the host and its factory services.
#include "Public/uPlexorModule.h"
#include "plugins/courier/PlaceholderForms.h"

MT_PLEXOR_MODULE("Courier",
    {QStringLiteral("courier"), &TFCourier::staticMetaObject})

static TIntfFactory TReadReceiptToFactory(QStringLiteral(IReadReceiptTo_iid), [] { return static_cast<QObject *>(new TReadReceiptTo()); });
