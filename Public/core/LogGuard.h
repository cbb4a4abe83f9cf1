#pragma once
// The handlers' error rule: run the step; an exception it raises is written to the monthly
// log as "Class.Method --message" and goes no further.
#include "Public/core/uQvunit.h"

#include <exception>

template <class Fn>
void LogGuarded(const char *cls, const char *where, Fn &&fn) noexcept
{
    try {
        fn();
    } catch (const std::exception &e) {
        wLog(QLatin1String(cls) + QLatin1Char('.') + QLatin1String(where) + QStringLiteral(" --") + QString::fromUtf8(e.what()));
    } catch (...) {
        wLog(QLatin1String(cls) + QLatin1Char('.') + QLatin1String(where) + QStringLiteral(" --unknown error"));
    }
}
