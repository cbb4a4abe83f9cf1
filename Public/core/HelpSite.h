#pragma once
// The help site's pages, under one setting for every page that offers 帮助.
#include <QString>

// A page of the help site: Option/Listlayout.ini [OthSet] HelpSite (an http(s) address)
// with page ("help/kehu.html") resolved under it. Empty when the site is not set or not a
// web address.
QString HelpPageUrl(const QString &page);
