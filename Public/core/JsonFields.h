#pragma once
// Lenient readers for JSON written by other modules and older versions: a member may
// hold a number, a numeric text or a boolean; a missing member reads as "" or 0.
#include <QString>
#include <nlohmann/json.hpp>

namespace mt::json {

template <typename Json>
QString text(const Json &obj, const char *key)
{
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->template get<std::string>());
    if (it->is_boolean())
        return it->template get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    if (it->is_number_integer())
        return QString::number(it->template get<long long>());
    if (it->is_number_float())
        return QString::number(it->template get<double>());
    return QString::fromStdString(it->dump());
}

template <typename Json>
qint64 integer(const Json &obj, const char *key, qint64 def = 0)
{
    if (!obj.is_object())
        return def;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return def;
    if (it->is_number_integer())
        return it->template get<long long>();
    if (it->is_number_float())
        return static_cast<qint64>(it->template get<double>());
    if (it->is_boolean())
        return it->template get<bool>() ? 1 : 0;
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->template get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? v : def;
    }
    return def;
}

// One line, members in insertion order, every non-ASCII character as \uXXXX.
template <typename Json>
QByteArray dumpAscii(const Json &obj)
{
    const std::string s = obj.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace mt::json
