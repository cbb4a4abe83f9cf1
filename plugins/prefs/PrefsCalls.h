#pragma once
// The module calls the option dialogs make by registered name; every failure is dropped
// (the called module may not be loaded).
#include "Public/frame/uIntFunct.h"

namespace mt::prefs {

// The folder tree rebuilds itself (accounts changed).
inline void ReloadMainTree()
{
    CallFormDropped<IBoxTree>(QStringLiteral("FolderGrove"), [](IBoxTree *t) { t->GetList(); });
}

// The workspace rebuilds its per-account receive menu.
inline void RefreshReceiveMenu()
{
    CallFormDropped<IHelm>(QStringLiteral("Helm"), [](IHelm *h) { h->GetPopBtn(); });
}

// The folder tree reloads its label nodes.
inline void ReloadBoxLabels()
{
    CallFormDropped<IBoxTree>(QStringLiteral("FolderGrove"), [](IBoxTree *t) { t->GetLabUpdate(); });
}

// This program's reception run is stopped (and waited for) at once; a reception in another
// program (ReceiveMail) sees the deletion mark and stops by itself, and the deletion waits
// for the account's reception lock before it removes anything. Other accounts lose nothing:
// what was not fetched stays new on the server.
inline void StopReception()
{
    CallFormDropped<IPReceive>(QStringLiteral("popreceive"), [](IPReceive *r) {
        if (r->GetRecWorkCount() != 0)
            r->Stoppop();
    });
}

} // namespace mt::prefs
